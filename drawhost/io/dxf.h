#pragma once
// DXF files: read into a Drawing, write a Drawing.
//
// Reading keeps LINE, ARC, CIRCLE, LWPOLYLINE (with bulges), POINT and TEXT of the model space, their
// handles, layers and colour numbers, and the layer table's colours. Other entity kinds are counted and
// reported, not a failure. A malformed file (truncated, a bad number, an impossible count) throws
// DxfError with the line number; since the result is a new Drawing, nothing already in memory changes.
// Numbers are parsed independently of the process locale.
//
// Writing produces an AutoCAD 2007 (AC1021) text file, UTF-8. It goes to a temporary file beside the target,
// which is renamed into place only when complete, so a failed write leaves the old file as it was.

#include "drawhost/model/drawing.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace drawhost::io {

class DxfError : public std::runtime_error {
public:
    enum class Kind {
        Open,      // the file cannot be opened or read
        Malformed, // the content is not a DXF file we can read
        Write,     // the file cannot be written or renamed into place
    };
    // line: 1-based line of the offending text, 0 when no line applies. what() is message, preceded by
    // "line N: " when there is a line.
    DxfError(Kind kind, std::filesystem::path path, std::size_t line, const std::string& message);

    Kind kind() const { return m_kind; }
    const std::filesystem::path& path() const { return m_path; }
    std::size_t line() const { return m_line; }

private:
    Kind m_kind;
    std::filesystem::path m_path;
    std::size_t m_line;
};

struct ReadResult {
    model::Drawing drawing;
    // What could not be read, one line of text each, e.g.
    //   "line 812: 3 HATCH entities skipped (not supported)"
    std::vector<std::string> report;
};

ReadResult readDxf(const std::filesystem::path& path);

void writeDxf(const model::Drawing& drawing, const std::filesystem::path& path);

} // namespace drawhost::io
