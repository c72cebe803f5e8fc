/*
 * Converts identifiers between their binary fields and braced hex text. toString() does the
 * formatting and toHexDigits() filters its output, so both share one digit order. parseGuid() goes
 * the other way: it gathers 16 bytes in text order, then builds the integer fields with the first
 * byte highest, so the result does not depend on the machine's byte order.
 */
#include "ole/guid.h"

#include <cstdio>

namespace ole {

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which parseGuid() tests for.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string toString(const Guid& id) {
    // The text takes 38 characters plus the terminating zero.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2],
                  id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return buffer;
}

std::string toHexDigits(const Guid& id) {
    std::string text;
    for (char c : toString(id)) {
        if (c != '{' && c != '}' && c != '-') {
            text += c;
        }
    }
    return text;
}

std::optional<Guid> parseGuid(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return std::nullopt;
    }
    std::uint8_t bytes[16];
    std::size_t n = 0;
    for (std::size_t i = 1; i + 1 < text.size();) {
        // With the brace at 0, groups of 8, 4, 4 and 4 digits put the dashes at these positions.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || n == 16) {
            return std::nullopt;
        }
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (n != 16) {
        return std::nullopt;
    }
    Guid id;
    id.data1 =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    id.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    id.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        id.data4[i] = bytes[8 + i];
    }
    return id;
}

} // namespace ole
