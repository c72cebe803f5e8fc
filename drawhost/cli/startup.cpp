/*
 * Prepares and serves one drawhost run: reads the script, sets the read limit, loads the first
 * drawing, saves the last one and appends to the trace. Failures are told through say and returned
 * as false or nullopt, and DxfError stops here. applyReadLimit has to come before loadStartDrawing
 * for the limit to cover the --open file.
 */
#include "drawhost/cli/startup.h"

#include "drawhost/io/dxf.h"
#include "drawhost/io/sample.h"

#include <filesystem>
#include <fstream>

// TraceFile::open is each edition's own (drawhost/cli/linux/trace_file.cpp,
// drawhost/cli/win32/trace_file.cpp).

namespace drawhost::app {

void say(const std::string& line) { std::fprintf(stderr, "drawhost: %s\n", line.c_str()); }

bool readScript(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        say("cannot read the script " + path);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so a line ending in "\r\n" still carries its "\r" here; an empty
        // line is kept as an empty string.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // getline stops alike at the end of the file and at a read error; bad() tells them apart.
    // Lines read before the error stay in the vector.
    if (in.bad()) {
        say("cannot read the script " + path);
        return false;
    }
    return true;
}

void applyReadLimit(const Options& options) {
    if (options.maxFileSize) {
        io::setMaxFileSize(*options.maxFileSize);
    }
}

std::optional<StartDrawing> loadStartDrawing(const Options& options) {
    if (!options.open) {
        return StartDrawing{io::sampleDrawing(), "sample.dxf", {}, {}};
    }
    try {
        io::ReadResult read = io::readDxf(*options.open);
        for (const std::string& line : read.report) {
            say(*options.open + ": " + line);
        }
        return StartDrawing{std::move(read.drawing), std::filesystem::path(*options.open).filename().string(),
                            std::move(read.lostOnSave), std::move(read.report)};
    } catch (const io::DxfError& e) {
        say("cannot open " + *options.open + ": " + e.what());
        return std::nullopt;
    }
}

bool saveDrawing(const model::Drawing& drawing, const std::string& path) {
    try {
        io::writeDxf(drawing, path);
        return true;
    } catch (const io::DxfError& e) {
        say("cannot save " + path + ": " + e.what());
        return false;
    }
}

TraceFile::~TraceFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void TraceFile::write(const objects::CallRecord& record) {
    if (m_file == nullptr) {
        return;
    }
    if (std::fputs(record.json.c_str(), m_file) < 0 || std::fputc('\n', m_file) < 0 || std::fflush(m_file) != 0) {
        say("the trace cannot be written any more");
        std::fclose(m_file);
        // The null pointer makes later writes return at once and keeps the destructor from closing
        // the file twice.
        m_file = nullptr;
    }
}

} // namespace drawhost::app
