/*
 * Finds a running automation host by its ProgID and hands it out as one of the program's own
 * dispatch objects; the system references taken on the way are released here, so the caller owns
 * only *out.
 */
#include "com/attach.h"

#include "com/convert.h"
#include "ole/string.h"

#include <windows.h>

#include <ole2.h>

#include <string>

namespace com {

ole::Status attachRunningObject(std::string_view progId, ole::Dispatch** out) {
    if (out == nullptr) {
        return ole::status::kPointer;
    }
    *out = nullptr;
    const std::u16string wide = ole::utf8ToUtf16(progId);
    CLSID classId{};
    HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(wide.c_str()), &classId);
    if (FAILED(hr)) {
        return static_cast<ole::Status>(hr);
    }
    IUnknown* running = nullptr;
    hr = GetActiveObject(classId, nullptr, &running);
    if (FAILED(hr)) {
        return static_cast<ole::Status>(hr);
    }
    IDispatch* dispatch = nullptr;
    hr = running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    running->Release();
    if (FAILED(hr)) {
        return static_cast<ole::Status>(hr);
    }
    ole::Dispatch* object = detail::oleDispatchFor(dispatch);
    // oleDispatchFor has taken whatever reference it needs by now, so the one from the query is
    // dropped whether or not an object came back.
    dispatch->Release();
    if (object == nullptr) {
        return ole::status::kNoInterface;
    }
    *out = object;
    return ole::status::kOk;
}

} // namespace com
