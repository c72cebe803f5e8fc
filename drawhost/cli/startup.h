#pragma once
// What both drawhost programs (the Linux one over the session bus, the Windows one over the system's
// automation services) do the same way before and while they serve: messages, the script, the drawing
// to start with, and the trace file. No Qt and no transport here.

#include "drawhost/cli/options.h"
#include "drawhost/model/drawing.h"
#include "drawhost/objects/call_log.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace drawhost::app {

// One message line on standard error: "drawhost: <line>".
void say(const std::string& line);

// The lines of a --script file (a final "\r" of each line dropped); false, said why, when it cannot be read.
bool readScript(const std::string& path, std::vector<std::string>& lines);

struct StartDrawing {
    model::Drawing drawing;
    std::string documentName;            // the file name without its folder; "sample.dxf" for the built-in sample
    std::vector<std::string> lostOnSave; // what a save would not write back of the --open file
    std::vector<std::string> report;     // what its read reported (said already), for a window's messages
};
// --max-file-size: the largest DXF file any later read takes (the window's, a client's Open, --open's).
void applyReadLimit(const Options& options);

// The drawing of --open, or the built-in sample; nullopt, said why, when the file cannot be read. What
// the reader skipped is said line by line.
std::optional<StartDrawing> loadStartDrawing(const Options& options);

// --save-on-exit: writes the drawing; false, said why, when it cannot.
bool saveDrawing(const model::Drawing& drawing, const std::string& path);

// The --trace file: one JSON line per request, written and flushed as each request ends.
class TraceFile {
public:
    TraceFile() = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile();
    // False, said why, when the file cannot be made.
    bool open(const std::string& path);
    // After a failed write the trace says so once and stops.
    void write(const objects::CallRecord& record);

private:
    std::FILE* m_file = nullptr;
};

} // namespace drawhost::app
