// Automation strings in our own memory: the Linux edition has no system allocator for them.

#include "ole/live.h"
#include "ole/string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ole {

namespace {

// Layout: [uint32 byte length][UTF-16 units][NUL]; the pointer handed out points at the units.
std::uint32_t* prefixOf(const OleChar* s) { return reinterpret_cast<std::uint32_t*>(const_cast<OleChar*>(s)) - 1; }

} // namespace

AutoString allocString(std::u16string_view text) {
    const std::size_t bytes = text.size() * sizeof(OleChar);
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OleChar)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    block[0] = static_cast<std::uint32_t>(bytes);
    auto* chars = reinterpret_cast<OleChar*>(block + 1);
    if (!text.empty()) {
        std::memcpy(chars, text.data(), bytes);
    }
    chars[text.size()] = u'\0';
    detail::countString(+1);
    return chars;
}

void freeString(AutoString s) {
    if (s == nullptr) {
        return;
    }
    std::free(prefixOf(s));
    detail::countString(-1);
}

std::uint32_t stringLength(const OleChar* s) { return s == nullptr ? 0 : *prefixOf(s) / sizeof(OleChar); }

} // namespace ole
