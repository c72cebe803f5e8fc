#include "ole/string.h"

// Allocation is each edition's own (ole/linux/string_memory.cpp, ole/win32/string_memory.cpp).

namespace ole {

AutoString allocStringUtf8(std::string_view utf8) { return allocString(utf8ToUtf16(utf8)); }

// The length comes from the prefix, so zeros inside the text are kept. The view borrows the memory
// and must not outlive the string.
std::u16string_view stringView(const OleChar* s) {
    return s == nullptr ? std::u16string_view() : std::u16string_view(s, stringLength(s));
}

// Null stays null, while an empty string that is not null gets an allocation of its own.
AutoString copyString(const OleChar* s) { return s == nullptr ? nullptr : allocString(stringView(s)); }

} // namespace ole
