/*
 * Copies values between the program's variants, strings and arrays and the system's VARIANT, BSTR
 * and SAFEARRAY, along two mirrored paths that start at toSystem and toProgram. Both sort a value
 * by kind: numbers are copied as raw bytes, strings are reallocated, arrays go through
 * arrayToSystem or arrayToProgram, and objects through systemDispatchFor or oleDispatchFor, which
 * unwrap before they wrap. Arrays of variants lead back into the two entry functions, so nested
 * values are converted recursively. Nothing is kept between calls, and a conversion that fails
 * leaves its destination empty.
 */
#include "com/convert.h"

#include "ole/limits.h"
#include "ole/safearray.h"
#include "ole/string.h"

#include <windows.h>

#include <ole2.h>

#include <cstring>
#include <vector>

namespace com::detail {

namespace vt = ole::vt;
using ole::AutoString;
using ole::VarType;

namespace {

// Kinds whose payload is a plain number: copied as its 8 bytes in either direction.
bool isNumber(VarType kind) {
    switch (kind) {
    case vt::kEmpty:
    case vt::kNull:
    case vt::kI1:
    case vt::kUI1:
    case vt::kI2:
    case vt::kUI2:
    case vt::kI4:
    case vt::kUI4:
    case vt::kI8:
    case vt::kUI8:
    case vt::kR4:
    case vt::kR8:
    case vt::kCurrency:
    case vt::kDate:
    case vt::kBool:
    case vt::kError:
        return true;
    default:
        return false;
    }
}

bool isObject(VarType kind) { return kind == vt::kDispatch || kind == vt::kUnknown; }

// A text longer than the bus carries is refused at this edge, in either direction, as the Linux
// edition's wire refuses it: the host then never holds a text (a set's name, say) that the other
// edition could not have been given.
bool fitsText(std::size_t units) { return units <= ole::kMaxTextUnits; }

// A null BSTR gives a null string and success, so null and empty text stay apart. SysStringLen
// reads the stored length instead of searching for a terminator, so zeros inside the text survive.
// The caller owns `out`.
ole::Status programString(BSTR s, AutoString& out) {
    out = nullptr;
    if (s == nullptr) {
        return ole::status::kOk;
    }
    if (!fitsText(SysStringLen(s))) {
        return ole::status::kInvalidArgument;
    }
    out = ole::allocString(std::u16string_view(reinterpret_cast<const char16_t*>(s), SysStringLen(s)));
    return out == nullptr ? ole::status::kOutOfMemory : ole::status::kOk;
}

// Returns null for a null string and for a failed allocation alike, so a caller that must tell
// them apart also looks at the source, as elementToSystem and toSystem do.
BSTR systemString(const ole::OleChar* s) {
    if (s == nullptr) {
        return nullptr;
    }
    const std::u16string_view text = ole::stringView(s);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
}

// One element of each side's array, in the element kind both share.
ole::Status elementToSystem(VarType kind, const void* from, void* to) {
    // Numbers do not come here, since arrayToSystem copies them as one block. SafeArrayCreate
    // hands out zeroed slots, and a string or variant that fails leaves its slot that way, so
    // arrayToSystem can destroy a half-filled array.
    switch (kind) {
    case vt::kString: {
        const auto* s = *static_cast<const ole::AutoString*>(from);
        if (!fitsText(ole::stringLength(s))) {
            return ole::status::kInvalidArgument;
        }
        BSTR copy = systemString(s);
        if (s != nullptr && copy == nullptr) {
            return ole::status::kOutOfMemory;
        }
        *static_cast<BSTR*>(to) = copy;
        return ole::status::kOk;
    }
    case vt::kDispatch:
    case vt::kUnknown:
        *static_cast<IDispatch**>(to) = systemDispatchFor(*static_cast<ole::Unknown* const*>(from));
        return ole::status::kOk;
    case vt::kVariant:
        // A zeroed slot is a VT_EMPTY VARIANT, the empty destination toSystem asks for. The
        // element may itself hold an array, and then the conversion recurses.
        return toSystem(*static_cast<const ole::Variant*>(from), *static_cast<VARIANT*>(to));
    default:
        return ole::status::kBadVarType;
    }
}

ole::Status elementToProgram(VarType kind, const void* from, void* to) {
    switch (kind) {
    case vt::kString:
        return programString(*static_cast<const BSTR*>(from), *static_cast<ole::AutoString*>(to));
    case vt::kDispatch:
    case vt::kUnknown:
        *static_cast<ole::Dispatch**>(to) = oleDispatchFor(*static_cast<IUnknown* const*>(from));
        return ole::status::kOk;
    case vt::kVariant:
        return toProgram(*static_cast<const VARIANT*>(from), *static_cast<ole::Variant*>(to));
    default:
        return ole::status::kBadVarType;
    }
}

ole::Status arrayToSystem(const ole::SafeArray* array, SAFEARRAY** out) {
    *out = nullptr;
    // A null array is a legal value: 0x2008 with a null pointer arrives on the other side as
    // 0x2008 with a null pointer.
    if (array == nullptr) {
        return ole::status::kOk;
    }
    // Both sides give the bounds in natural order and let dimension 1 vary fastest.
    std::vector<SAFEARRAYBOUND> bounds;
    for (const auto& b : array->bounds) {
        bounds.push_back({b.count, b.lowerBound});
    }
    SAFEARRAY* copy = SafeArrayCreate(array->elementKind, static_cast<UINT>(bounds.size()), bounds.data());
    if (copy == nullptr) {
        return ole::status::kOutOfMemory;
    }
    // A 64-bit VARIANT is 24 bytes, the program's variant 16: elements are walked with each side's size.
    const std::size_t systemSize = SafeArrayGetElemsize(copy);
    // The block copy below needs equal element sizes on both sides. For strings, objects and
    // variants they may differ, because the loop steps through each array with that array's own
    // size.
    if (isNumber(array->elementKind) && systemSize != array->elementSize) {
        SafeArrayDestroy(copy);
        return ole::status::kBadVarType;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(copy, &data))) {
        SafeArrayDestroy(copy);
        return ole::status::kFail;
    }
    const std::size_t count = ole::safeArrayElementCount(array);
    ole::Status result = ole::status::kOk;
    if (isNumber(array->elementKind)) {
        std::memcpy(data, array->data, count * array->elementSize);
    } else {
        for (std::size_t i = 0; i < count && ole::succeeded(result); ++i) {
            result = elementToSystem(array->elementKind, static_cast<const char*>(array->data) + i * array->elementSize,
                                     static_cast<char*>(data) + i * systemSize);
        }
    }
    // The lock taken by SafeArrayAccessData has to go first, on failure too: SafeArrayDestroy
    // refuses an array that is still locked.
    SafeArrayUnaccessData(copy);
    if (ole::failed(result)) {
        SafeArrayDestroy(copy);
        return result;
    }
    *out = copy;
    return ole::status::kOk;
}

ole::Status arrayToProgram(VarType elementKind, SAFEARRAY* array, ole::SafeArray** out) {
    *out = nullptr;
    if (array == nullptr) {
        return ole::status::kOk;
    }
    const UINT dimensions = SafeArrayGetDim(array);
    std::vector<ole::SafeArrayBound> bounds;
    for (UINT d = 1; d <= dimensions; ++d) {
        LONG low = 0;
        LONG high = 0;
        if (FAILED(SafeArrayGetLBound(array, d, &low)) || FAILED(SafeArrayGetUBound(array, d, &high))) {
            return ole::status::kBadVarType;
        }
        // Both bounds are inclusive, so 1 to 3 gives 3 elements and an empty dimension, 0 to -1,
        // gives 0. The subtraction is done in 64 bits because a lower bound far below zero could
        // overflow a LONG.
        bounds.push_back({static_cast<std::uint32_t>(std::int64_t{high} - low + 1), low});
    }
    ole::SafeArray* copy = ole::safeArrayCreate(elementKind, bounds);
    if (copy == nullptr) {
        return ole::status::kBadVarType;
    }
    const std::size_t systemSize = SafeArrayGetElemsize(array);
    if (isNumber(elementKind) && systemSize != copy->elementSize) {
        ole::safeArrayDestroy(copy);
        return ole::status::kBadVarType;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        ole::safeArrayDestroy(copy);
        return ole::status::kFail;
    }
    const std::size_t count = ole::safeArrayElementCount(copy);
    ole::Status result = ole::status::kOk;
    if (isNumber(elementKind)) {
        std::memcpy(copy->data, data, count * copy->elementSize);
    } else {
        for (std::size_t i = 0; i < count && ole::succeeded(result); ++i) {
            result = elementToProgram(elementKind, static_cast<const char*>(data) + i * systemSize,
                                      static_cast<char*>(copy->data) + i * copy->elementSize);
        }
    }
    SafeArrayUnaccessData(array);
    if (ole::failed(result)) {
        ole::safeArrayDestroy(copy);
        return result;
    }
    *out = copy;
    return ole::status::kOk;
}

} // namespace

ole::Status toSystem(const ole::Variant& src, VARIANT& dst) {
    const VarType kind = src.vt;
    if ((kind & vt::kByRef) != 0) {
        return ole::status::kBadVarType;
    }
    if ((kind & vt::kArray) != 0) {
        SAFEARRAY* array = nullptr;
        const ole::Status converted = arrayToSystem(src.array, &array);
        if (ole::failed(converted)) {
            return converted;
        }
        dst.vt = kind;
        dst.parray = array;
        return ole::status::kOk;
    }
    if (isNumber(kind)) {
        dst.vt = kind;
        // llVal spans the 8 bytes of the payload, so one assignment serves every number kind; for
        // an I4 the upper 4 bytes are merely carried along.
        dst.llVal = src.i8;
        return ole::status::kOk;
    }
    if (kind == vt::kString) {
        if (!fitsText(ole::stringLength(src.str))) {
            return ole::status::kInvalidArgument;
        }
        BSTR copy = systemString(src.str);
        if (src.str != nullptr && copy == nullptr) {
            return ole::status::kOutOfMemory;
        }
        dst.vt = VT_BSTR;
        dst.bstrVal = copy;
        return ole::status::kOk;
    }
    if (isObject(kind)) {
        // The kind is kept: an Unknown also receives an IDispatch pointer, which is a valid
        // IUnknown pointer. If the object cannot be handed over, the kind goes back to VT_EMPTY so
        // that the destination is empty again.
        dst.vt = kind;
        dst.pdispVal = systemDispatchFor(src.unknown);
        if (src.unknown != nullptr && dst.pdispVal == nullptr) {
            dst.vt = VT_EMPTY;
            return ole::status::kNoInterface;
        }
        return ole::status::kOk;
    }
    return ole::status::kBadVarType;
}

ole::Status toProgram(const VARIANT& src, ole::Variant& dst) {
    const VarType kind = src.vt;
    if ((kind & vt::kByRef) != 0) {
        return ole::status::kBadVarType;
    }
    if ((kind & vt::kArray) != 0) {
        ole::SafeArray* array = nullptr;
        // The mask strips the array flag, so 0x2008 asks for an array of strings (8). The element
        // kind comes from the VARIANT, not from the SAFEARRAY.
        const ole::Status converted = arrayToProgram(kind & vt::kTypeMask, src.parray, &array);
        if (ole::failed(converted)) {
            return converted;
        }
        dst.vt = kind;
        dst.array = array;
        return ole::status::kOk;
    }
    if (isNumber(kind)) {
        dst.vt = kind;
        dst.i8 = src.llVal;
        return ole::status::kOk;
    }
    if (kind == VT_BSTR) {
        AutoString copy = nullptr;
        const ole::Status converted = programString(src.bstrVal, copy);
        if (ole::failed(converted)) {
            return converted;
        }
        dst.vt = vt::kString;
        dst.str = copy;
        return ole::status::kOk;
    }
    if (isObject(kind)) {
        ole::Dispatch* object = oleDispatchFor(src.punkVal);
        if (src.punkVal != nullptr && object == nullptr) {
            return ole::status::kNoInterface;
        }
        dst.vt = kind;
        dst.dispatch = object;
        return ole::status::kOk;
    }
    return ole::status::kBadVarType;
}

IDispatch* systemDispatchFor(ole::Unknown* object) {
    if (object == nullptr) {
        return nullptr;
    }
    // A proxy is unwrapped before a stub is considered; without this step an object that came from
    // the system would go back to it as a stub around a proxy.
    if (IDispatch* target = proxyTarget(object)) {
        target->AddRef();
        return target;
    }
    void* dispatch = nullptr;
    if (ole::failed(object->queryInterface(ole::kDispatchInterfaceId, &dispatch)) || dispatch == nullptr) {
        return nullptr;
    }
    IDispatch* stub = makeStub(static_cast<ole::Dispatch*>(dispatch));
    // The stub holds a reference of its own, so the one from queryInterface is given back;
    // otherwise the object would outlive its stub.
    static_cast<ole::Dispatch*>(dispatch)->release();
    return stub;
}

ole::Dispatch* oleDispatchFor(IUnknown* object) {
    if (object == nullptr) {
        return nullptr;
    }
    // stubTarget gives a borrowed pointer, hence the addRef: on both paths the caller owns the
    // reference it gets.
    if (ole::Dispatch* served = stubTarget(object)) {
        served->addRef();
        return served;
    }
    IDispatch* dispatch = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || dispatch == nullptr) {
        return nullptr;
    }
    ole::Dispatch* proxy = makeProxy(dispatch);
    dispatch->Release();
    return proxy;
}

} // namespace com::detail
