#include "ole/live.h"
#include "ole/string.h"

#include <new>

#include <windows.h>

#include <ole2.h>

namespace ole {

// The system's strings have the same memory form; allocating them there lets a string cross the dispatch
// interface as it is. The counter still counts only what this program makes and frees.
AutoString allocString(std::u16string_view text) {
    if (text.size() > 0x7FFFFFFFu / sizeof(OleChar)) {
        throw std::bad_alloc();
    }
    static_assert(sizeof(OLECHAR) == sizeof(OleChar));
    BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (s == nullptr) {
        throw std::bad_alloc();
    }
    detail::countString(+1);
    return reinterpret_cast<AutoString>(s);
}

void freeString(AutoString s) {
    if (s == nullptr) {
        return;
    }
    SysFreeString(reinterpret_cast<BSTR>(s));
    detail::countString(-1);
}

std::uint32_t stringLength(const OleChar* s) {
    return s == nullptr ? 0 : SysStringLen(reinterpret_cast<BSTR>(const_cast<OleChar*>(s)));
}

} // namespace ole
