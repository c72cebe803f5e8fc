#pragma once
// DXF files: read into a Drawing, write a Drawing.
//
// Reading models LINE, ARC, CIRCLE, LWPOLYLINE (with bulges), POINT and TEXT of the model space, their
// handles, layers and colour numbers, and the layer table's colours; everything else of the file (other
// kinds, paper space, tables, blocks, objects, header) is kept with the drawing and written back as read.
// Only regular files of at most maxFileSize() are read; a file that is not DXF fails at its first line. Every
// failure is a DxfError (with the line number where one applies); since the result is a new Drawing,
// nothing already in memory changes. Numbers are parsed independently of the process locale.
//
// Writing a drawing read from a file writes the file's own version back with everything kept; a drawing
// of our own is written as an AutoCAD 2007 (AC1021) text file, UTF-8. The bytes go to a temporary file
// beside the target (through a symbolic link, beside the file it leads to), which is flushed and renamed
// into place only when complete, so a failed write leaves the old file as it was.

#include "drawhost/model/drawing.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::io {

class DxfError : public std::runtime_error {
public:
    enum class Kind {
        Open,      // the file cannot be opened or read
        Malformed, // the content is not a DXF file we can read
        Write,     // the file cannot be written or renamed into place
        Cancelled, // the reader's progress callback asked it to stop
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
    // Carries the file's content beyond the model (Drawing::fileContent), which writeDxf writes back.
    model::Drawing drawing;
    // What is not shown or was repaired, one line of text each, e.g.
    //   "line 812: 3 HATCH entities not shown (not supported; kept as read)"
    std::vector<std::string> report;
    // What a save would not write back as it was read, one line of text each, e.g.
    //   "line 40: LINE: handle 1F (used twice) is saved as a new one"
    // Empty: open + save gives the same drawing.
    std::vector<std::string> lostOnSave;
};

// Told how far a read has come, in bytes of the file's text, now and then (about every MiB, and at the
// start and end of the text); returns false to stop the read, which then throws DxfError of kind
// Cancelled ("the read was cancelled"). Called on the reading thread.
using ReadProgress = std::function<bool(std::size_t done, std::size_t total)>;

// The largest file readDxf reads. A read holds about four times the file's size at its peak (the text,
// the records, the model), so by default it is a sixth of the machine's memory (its physical memory, or
// the process's memory control group limit where that is lower): a larger file is refused before it is
// read, naming its size, the limit and drawhost's option that sets it (kMaxFileSizeOption).
std::uint64_t maxFileSize();
std::uint64_t defaultMaxFileSize();
// Sets the limit for every later read (of any thread); 0 goes back to the default.
void setMaxFileSize(std::uint64_t bytes);
inline constexpr const char* kMaxFileSizeOption = "--max-file-size";

ReadResult readDxf(const std::filesystem::path& path);
ReadResult readDxf(const std::filesystem::path& path, const ReadProgress& progress);

void writeDxf(const model::Drawing& drawing, const std::filesystem::path& path);

// The version writeDxf writes `drawing` in: its file's own, or AC1021 for a drawing of our own. release
// is AutoCAD's name for it ("2007", "R12"); empty for a version text drawhost does not know.
struct SavedVersion {
    std::string acadver;
    std::string release;
};
SavedVersion savedVersion(const model::Drawing& drawing);

// savedVersion(drawing).acadver.
std::string dxfVersionOf(const model::Drawing& drawing);
// Writes the drawing in the version `acadver` names: its own (as writeDxf), or "AC1009" (R12) for a
// drawing of our own without block references, in R12's form (no handles, no subclass markers,
// polylines as POLYLINE and VERTEX, texts in code page 1252). Any other version, or R12 for a drawing
// read from a file (what drawhost keeps of that file as read cannot be converted), is a DxfError of kind
// Write that says so, and nothing is written.
void writeDxf(const model::Drawing& drawing, const std::filesystem::path& path, std::string_view acadver);

namespace detail {
// Reads a DXF text held in memory as readDxf reads a file's; `path` names it in messages.
ReadResult readDxfText(std::string text, const std::filesystem::path& path);
} // namespace detail

} // namespace drawhost::io
