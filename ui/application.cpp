/*
 * Keeps the title and the decimal symbol in one process-wide record and fills each on first
 * request. The title is then fixed, while the symbol can be read again or taken from another
 * source. Both are cut by whole UTF-8 characters, so a multi-byte character is never split.
 */
#include "ui/application.h"

#include <cstddef>
#include <utility>

namespace ui {
namespace {

constexpr std::size_t kMaxTitleLength = 255;

// Separate flags mark what has been read, because an empty title is a valid outcome and must not
// trigger another attempt.
struct ShellSettings {
    bool titleFormed = false;
    std::string title;
    bool symbolRead = false;
    std::string decimalSymbol = ".";
    DecimalSymbolSource source;
};

ShellSettings& settings() {
    static ShellSettings s;
    return s;
}

// The byte length of the well-formed UTF-8 sequence that starts at text[at], or 0 when none does
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    // The second byte's range carries the special cases: after E0 or F0 a higher minimum rules out
    // overlong forms, after ED a lower maximum rules out surrogates, and after F4 it stops at
    // U+10FFFF. Leads C0 and C1 could only start overlong forms and are refused outright. E2 82 AC
    // gives 3; E0 80 80 gives 0.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so that byte(1) is not read past the end of a cut sequence.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// At most `count` characters of `text`; a byte that starts no character counts as one where
// `strayBytesCount`, and ends the text otherwise.
std::string_view firstCharacters(std::string_view text, std::size_t count, bool strayBytesCount) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        const std::size_t length = sequenceLength(text, at);
        if (length == 0 && !strayBytesCount) {
            break;
        }
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

void readDecimalSymbol() {
    auto& s = settings();
    const std::string regional = s.source ? s.source() : detail::regionalDecimalSymbol();
    // Malformed bytes end the text here, so a symbol that starts with one falls back to ".".
    const std::string_view symbol = firstCharacters(regional, 1, false);
    s.decimalSymbol = symbol.empty() ? std::string(".") : std::string(symbol);
    s.symbolRead = true;
}

} // namespace

std::string applicationTitle() {
    auto& s = settings();
    if (!s.titleFormed) {
        s.title = titleFromExecutablePath(detail::executablePath());
        s.titleFormed = true;
    }
    return s.title;
}

std::string titleFromExecutablePath(std::string_view path) {
    if (const auto slash = path.find_last_of(detail::folderSeparators()); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    // The first dot counts, not the last: "/opt/MyTool.v2.bin" becomes "MyTool" here and "Mytool"
    // below. A name that starts with a dot leaves an empty title.
    if (const auto dot = path.find('.'); dot != std::string_view::npos) {
        path = path.substr(0, dot);
    }
    if (path.empty()) {
        return {};
    }
    const std::string_view first = firstCharacters(path, 1, true);
    const std::string title = std::string(first) + detail::toLowerCase(path.substr(first.size()));
    // Cut after the mapping, since lower case may change the number of characters.
    return std::string(firstCharacters(title, kMaxTitleLength, true));
}

std::string decimalSymbol() {
    if (!settings().symbolRead) {
        readDecimalSymbol();
    }
    return settings().decimalSymbol;
}

void rereadDecimalSymbol() { readDecimalSymbol(); }

DecimalSymbolSource setDecimalSymbolSource(DecimalSymbolSource source) {
    auto& s = settings();
    // The new source is in place before the read, so the symbol changes at once; handing the
    // returned source back in undoes it.
    auto previous = std::exchange(s.source, std::move(source));
    readDecimalSymbol();
    return previous;
}

} // namespace ui
