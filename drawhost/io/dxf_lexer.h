#pragma once
// The group code / value pairs of a text DXF file, with line numbers, and number parsing that does not
// depend on the process locale.

#include "drawhost/io/dxf.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace drawhost::io::detail {

// What a group code's value holds, by the DXF group code ranges.
enum class ValueType { String, Real, Int16, Int32, Int64, Bool, Unknown };
ValueType valueTypeOf(int code);

// A table's record count as written: the real number up to 32767, the most a reader of 16-bit values
// takes, and 32767 above it (readers count the records; the count is a hint).
int tableCountToWrite(std::size_t records);

// A value as a finite number / an integer in [min, max]; DxfError naming valueLine otherwise.
double parseReal(std::string_view value, int code, std::size_t valueLine, const std::filesystem::path& path);
std::int64_t parseInteger(std::string_view value, int code, std::int64_t min, std::int64_t max, std::size_t valueLine,
                          const std::filesystem::path& path);

class Lexer {
public:
    Lexer(std::string_view text, const std::filesystem::path& path) : m_text(text), m_path(path) {}

    // Reads the next pair; false when the text is used up exactly at a pair's end. Throws DxfError if the
    // text ends between a group code and its value, or a group code is not an integer.
    bool next() {
        if (m_progress != nullptr && m_pos >= m_nextReport) {
            report();
        }
        return readPair();
    }
    // Tells `progress` how far the text is read about every kProgressStep bytes (from next()); a
    // false answer throws DxfError of kind Cancelled. Null stops.
    static constexpr std::size_t kProgressStep = std::size_t{1} << 20;
    void setProgress(const ReadProgress* progress) {
        m_progress = progress;
        m_nextReport = 0;
    }

    int code() const { return m_code; }
    std::string_view value() const { return m_value; }
    std::size_t line() const { return m_codeLine; } // 1-based line of the group code
    std::size_t valueLine() const { return m_codeLine + 1; }
    std::size_t pairStart() const { return m_pairStart; } // byte offset of the group code's line
    std::size_t offset() const { return m_pos; }          // byte offset after the value's line
    std::size_t lastLine() const { return m_line; }

    // The value as a finite number / an integer in [min, max]; DxfError naming the line otherwise.
    double real() const { return parseReal(m_value, m_code, valueLine(), m_path); }
    std::int64_t integer(std::int64_t min, std::int64_t max) const {
        return parseInteger(m_value, m_code, min, max, valueLine(), m_path);
    }
    // The value checked against its group code's type.
    void checkValue() const;
    // Byte offset of the value's line, and of the end of its text (before the line break).
    std::size_t valueStart() const { return static_cast<std::size_t>(m_value.data() - m_text.data()); }
    std::size_t valueEnd() const { return valueStart() + m_value.size(); }

    [[noreturn]] void fail(std::size_t line, const std::string& message) const;
    const std::filesystem::path& path() const { return m_path; }

private:
    bool readLine(std::string_view& out);
    bool readPair();
    void report();

    std::string_view m_text;
    const std::filesystem::path& m_path;
    std::size_t m_pos = 0;
    std::size_t m_line = 0; // lines read so far
    int m_code = 0;
    std::string_view m_value;
    std::size_t m_codeLine = 0;
    std::size_t m_pairStart = 0;
    const ReadProgress* m_progress = nullptr;
    std::size_t m_nextReport = 0;
};

} // namespace drawhost::io::detail
