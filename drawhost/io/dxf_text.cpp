/*
 * Turns the raw bytes of a DXF value into UTF-8 and back, so that the rest of the program handles
 * one encoding only. Reading goes through decodeText, which settles the bytes first and replaces
 * escapes last. Writing goes through encodeText, which encodes, then checks whether the reader
 * would mistake the result for UTF-8, and if so encodes again. Both directions share decodeUtf8,
 * escapeAt and the code page tables, so a change to any of these must keep the two in step. There
 * is no state between calls.
 */
#include "drawhost/io/dxf_text.h"

#include "unicode/utf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace drawhost::io::detail {

namespace {

// Bytes 0x80..0xFF of the two Windows code pages that drawings of our users carry.
constexpr std::array<char16_t, 128> kCp1251{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// Indexed by byte minus 0x80, like the table above. 0xFFFD fills the bytes that have no character,
// so a U+FFFD in a text is written as the first such byte (0x81 here) and reads back as U+FFFD.
constexpr std::array<char16_t, 128> kCp1252{
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

using unicode::appendUtf8;

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 if it is not valid UTF-8.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& c) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t n = 0;
    // The smallest code point that needs this many bytes; the last check uses it to refuse
    // overlong forms.
    char32_t min = 0;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2;
        c = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        c = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; without this test the loop below would
    // read past it.
    if (i + n > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // C0 AF would give 0x2F, below the two-byte minimum of 0x80, and ED A0 80 would give the
    // surrogate 0xD800: neither is valid UTF-8.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// True for empty and pure ASCII texts too, so a caller that wants to tell UTF-8 from a code page
// has to rule out ASCII separately.
bool isValidUtf8(std::string_view s) {
    char32_t c;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = decodeUtf8(s, i, c);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// The 16-bit unit of a \U+XXXX escape at s[i], if one begins there.
std::optional<char32_t> escapeAt(std::string_view s, std::size_t i) {
    if (s[i] != '\\' || i + 7 > s.size() || (s[i + 1] != 'U' && s[i + 1] != 'u') || s[i + 2] != '+') {
        return std::nullopt;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data() + i + 3, s.data() + i + 7, value, 16);
    // from_chars stops at the first character that is not a hex digit and still reports success,
    // so the end is compared as well: all four digits must be there.
    if (ec != std::errc{} || end != s.data() + i + 7) {
        return std::nullopt;
    }
    return static_cast<char32_t>(value);
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Replaces the \U+XXXX escapes that DXF files before 2007 use for characters outside their code page; a
// character beyond 16 bits is two escapes, its UTF-16 surrogates. A lone surrogate stays as written.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (auto unit = escapeAt(s, i)) {
            if (isHighSurrogate(*unit)) {
                auto low = escapeAt(s, i + 7);
                if (low && isLowSurrogate(*low)) {
                    // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
                    i += 14;
                    continue;
                }
            } else if (!isLowSurrogate(*unit)) {
                appendUtf8(out, *unit);
                i += 7;
                continue;
            }
        }
        // Also reached by a surrogate without its partner. Only its backslash is copied here; the
        // rest follows as plain characters, and an escape right after it is still examined on its
        // own.
        out += s[i++];
    }
    return out;
}

void appendEscape(std::string& out, char32_t unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\U+";
    // Four digits from the highest down, zeros included: 0x0A becomes \U+000A. Bits above 16 would
    // be lost, so callers split larger characters first.
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(unit >> shift) & 0xF];
    }
}

// Every character as an escape (or ASCII): what a code page value becomes when its bytes would read as
// UTF-8 (the reader takes such a value for UTF-8, whatever the code page).
enum class NonAscii { InCodePage, Escaped };

std::string encode(std::string_view utf8, TextEncoding target, NonAscii nonAscii) {
    std::string out;
    out.reserve(utf8.size());
    char32_t c;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = decodeUtf8(utf8, i, c);
        if (n == 0) {
            out += '?';
            // One '?' for each bad byte, resuming at the next one, so valid characters after the
            // damage survive.
            ++i;
            continue;
        }
        // A line break would end the value, and a backslash before "U+XXXX" would read as an escape: as
        // escapes, both read back as written.
        if (c < 0x20 || c == 0x7F || (c == '\\' && escapeAt(utf8, i))) {
            // The text \U+0041 comes out as \U+005CU+0041. The reader turns the first seven bytes
            // into a backslash and goes on behind them, so the remaining U+0041 stays text.
            appendEscape(out, c);
        } else if (c < 0x80 || target == TextEncoding::Utf8) {
            out.append(utf8.substr(i, n));
        } else if (c > 0xFFFF) {
            // The reverse of the sum in unescape: 0x1F600 less 0x10000 is 0xF600, giving D83D and
            // DE00.
            appendEscape(out, 0xD800 + ((c - 0x10000) >> 10));
            appendEscape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            const auto& table = target == TextEncoding::Cp1251 ? kCp1251 : kCp1252;
            std::size_t at = 0;
            // With Escaped the search is skipped, and the test below then sends the character to
            // appendEscape.
            while (nonAscii == NonAscii::InCodePage && at < table.size() && table[at] != c) {
                ++at;
            }
            if (nonAscii == NonAscii::InCodePage && at < table.size()) {
                // In Cp1251, U+0410 stands at index 64 and becomes byte 0xC0.
                out += static_cast<char>(0x80 + at);
            } else {
                appendEscape(out, c); // outside the code page: the escape files before 2007 use
            }
        }
        i += n;
    }
    return out;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

} // namespace

std::string decodeText(std::string_view raw, TextEncoding encoding) {
    bool ascii = true;
    for (char ch : raw) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string text;
    // The value is judged as a whole: a single invalid sequence sends all of it through the code
    // page table.
    if (ascii || (encoding != TextEncoding::Utf8 && isValidUtf8(raw))) {
        text.assign(raw);
    } else if (encoding == TextEncoding::Utf8) {
        text.reserve(raw.size());
        char32_t c;
        for (std::size_t i = 0; i < raw.size();) {
            std::size_t n = decodeUtf8(raw, i, c);
            if (n == 0) {
                appendUtf8(text, 0xFFFD);
                ++i;
            } else {
                text.append(raw.substr(i, n));
                i += n;
            }
        }
    } else {
        const auto& table = encoding == TextEncoding::Cp1251 ? kCp1251 : kCp1252;
        text.reserve(raw.size() * 2);
        for (char ch : raw) {
            auto b = static_cast<unsigned char>(ch);
            appendUtf8(text, b < 0x80 ? b : table[b - 0x80]);
        }
    }
    // Escapes are replaced in every encoding, and only after decoding. A byte search for the
    // backslash is enough, since UTF-8 uses no ASCII byte inside a longer character.
    return text.find('\\') == std::string::npos ? text : unescape(text);
}

std::string encodeText(std::string_view utf8, TextEncoding target) {
    std::string out = encode(utf8, target, NonAscii::InCodePage);
    // In Cp1251, U+0420 U+0452 encodes to D0 90, which decodeText would read as the single
    // character U+0410. The second pass writes \U+0420\U+0452 instead, which is pure ASCII and
    // needs no further check.
    if (target != TextEncoding::Utf8 && !isAscii(out) && isValidUtf8(out)) {
        return encode(utf8, target, NonAscii::Escaped);
    }
    return out;
}

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (char ch : utf8) {
        // Counts the bytes that are not continuation bytes (10xxxxxx): C3 A9 counts once, for C3.
        // The result never exceeds the byte length, which lets checkNames pass short names without
        // counting.
        count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }
    return count;
}

} // namespace drawhost::io::detail
