/*
 * Lets the program call a system IDispatch as if it were one of its own dispatch objects. Name
 * lookups pass straight through, while invoke builds a system copy of the arguments, makes the
 * call, and then converts the result and the by-reference values back. SystemArguments owns those
 * copies for the length of one call, so an early return frees them. The functions at the end
 * create a proxy or recover the system object behind one, which the conversion code uses to avoid
 * double wrapping.
 */
#include "com/proxy.h"

#include "com/convert.h"
#include "ole/object.h"
#include "ole/safearray.h"

#include <windows.h>

#include <ole2.h>

#include <cstring>
#include <vector>

namespace com {

namespace {

namespace vt = ole::vt;

class Proxy final : public ole::RefCounted<ole::Dispatch> {
public:
    // The proxy adds a reference of its own and drops it in its destructor, so the creator still
    // has to release the one it holds. The pointer must not be null; wrapSystemDispatch filters
    // that out.
    explicit Proxy(IDispatch* object) : m_object(object) { m_object->AddRef(); }

    IDispatch* target() const { return m_object; }

    ole::Status getIDsOfNames(const ole::Guid& /*iid*/, const ole::OleChar* const* names, std::uint32_t count,
                              ole::LocaleId locale, ole::DispId* ids) override {
        // The id array is handed over by a pointer cast, so the system writes its DISPIDs straight
        // into the caller's memory and the element sizes must agree.
        static_assert(sizeof(DISPID) == sizeof(ole::DispId));
        return static_cast<ole::Status>(
            m_object->GetIDsOfNames(IID_NULL, reinterpret_cast<LPOLESTR*>(const_cast<ole::OleChar**>(names)), count,
                                    locale, reinterpret_cast<DISPID*>(ids)));
    }

    ole::Status invoke(ole::DispId member, const ole::Guid& iid, ole::LocaleId locale, std::uint16_t flags,
                       ole::DispParams& params, ole::Variant* result, ole::ExcepInfo* exception,
                       std::uint32_t* argumentError) override;

private:
    ~Proxy() override { m_object->Release(); }

    IDispatch* m_object;
};

// The argument list in the system's form: by-value entries own their copies; a by-reference entry points
// at a system variable of its own (`referenced`), which holds a copy of the caller's variable.
class SystemArguments {
public:
    // Both vectors get their final size here and must not grow later: entries of m_args hold
    // addresses inside m_referenced, which a reallocation would leave dangling.
    explicit SystemArguments(std::uint32_t count) : m_args(count), m_referenced(count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            VariantInit(&m_args[i]);
            VariantInit(&m_referenced[i]);
        }
    }
    ~SystemArguments() {
        for (std::size_t i = 0; i < m_args.size(); ++i) {
            // VariantClear does not free what a VT_BYREF entry points at, so the referenced
            // variables are cleared separately and nothing is freed twice.
            VariantClear(&m_args[i]);
            VariantClear(&m_referenced[i]);
        }
    }
    SystemArguments(const SystemArguments&) = delete;
    SystemArguments& operator=(const SystemArguments&) = delete;

    ole::Status set(std::uint32_t i, const ole::Variant& arg) {
        if ((arg.vt & vt::kByRef) == 0) {
            return detail::toSystem(arg, m_args[i]);
        }
        const ole::VarType base = arg.vt & ~vt::kByRef;
        ole::Status converted;
        if (base == vt::kVariant) {
            if (arg.pvar == nullptr) {
                return ole::status::kPointer;
            }
            converted = detail::toSystem(*arg.pvar, m_referenced[i]);
        } else {
            ole::Variant view;
            // The view shares the caller's payload and is not cleared here; toSystem copies from
            // it, and the caller's variable keeps what it owns.
            if (!ole::viewReferenced(arg, view)) {
                return ole::status::kBadVarType;
            }
            converted = detail::toSystem(view, m_referenced[i]);
        }
        if (ole::failed(converted)) {
            return converted;
        }
        if (base == vt::kVariant) {
            m_args[i].vt = VT_BYREF | VT_VARIANT;
            m_args[i].pvarVal = &m_referenced[i];
        } else {
            // Every payload of a VARIANT starts at the same place.
            m_args[i].vt = arg.vt;
            // For a by-reference string, 0x4008, m_referenced[i] holds a VT_BSTR and byref points
            // at its bstrVal. The server replaces the string there while the tag beside it stays
            // VT_BSTR, which writeBack relies on.
            m_args[i].byref = &m_referenced[i].llVal;
        }
        return ole::status::kOk;
    }

    // Writes what the server left in a by-reference entry into the caller's variable.
    ole::Status writeBack(std::uint32_t i, ole::Variant& arg) {
        if ((arg.vt & vt::kByRef) == 0) {
            return ole::status::kOk;
        }
        const ole::VarType base = arg.vt & ~vt::kByRef;
        ole::Variant fresh;
        ole::variantInit(fresh);
        // The new value is converted before the caller's variable is touched, so a failure leaves
        // the old value in place.
        const ole::Status converted = detail::toProgram(m_referenced[i], fresh);
        if (ole::failed(converted)) {
            return converted;
        }
        if (base == vt::kVariant) {
            ole::variantClear(*arg.pvar);
            *arg.pvar = fresh;
            return ole::status::kOk;
        }
        // A typed variable carries no tag of its own, so a payload of another kind would be
        // misread later. A by-reference Variant takes over the new tag along with the payload and
        // needs no such test.
        if (fresh.vt != base) {
            ole::variantClear(fresh);
            return ole::status::kTypeMismatch;
        }
        // The caller's typed variable: release what it held, then take the new payload.
        ole::Variant old;
        if (ole::viewReferenced(arg, old)) {
            ole::variantClear(old);
        }
        if ((base & vt::kArray) != 0) {
            *arg.parray = fresh.array;
        } else {
            // Copies only the width of the kind: the variable behind an I2 reference may be just
            // two bytes long, and writing all eight would overrun it. Ownership of a string or
            // object moves with the pointer, so fresh is not cleared.
            std::memcpy(arg.byref, &fresh.i8, ole::arrayElementSize(base));
        }
        return ole::status::kOk;
    }

    VARIANT* data() { return m_args.data(); }

private:
    std::vector<VARIANT> m_args;
    std::vector<VARIANT> m_referenced;
};

void takeException(EXCEPINFO& from, ole::ExcepInfo& to) {
    // A server may leave the record to be filled on demand, so this has to run before the strings
    // are read.
    if (from.pfnDeferredFillIn != nullptr) {
        from.pfnDeferredFillIn(&from);
    }
    const auto copy = [](BSTR s) -> ole::AutoString {
        return s == nullptr
                   ? nullptr
                   : ole::allocString(std::u16string_view(reinterpret_cast<const char16_t*>(s), SysStringLen(s)));
    };
    ole::clearExcepInfo(to);
    to.code = from.wCode;
    to.source = copy(from.bstrSource);
    to.description = copy(from.bstrDescription);
    to.helpFile = copy(from.bstrHelpFile);
    to.helpContext = from.dwHelpContext;
    to.scode = static_cast<ole::Status>(from.scode);
    SysFreeString(from.bstrSource);
    SysFreeString(from.bstrDescription);
    SysFreeString(from.bstrHelpFile);
    from = EXCEPINFO{};
}

ole::Status Proxy::invoke(ole::DispId member, const ole::Guid& /*iid*/, ole::LocaleId locale, std::uint16_t flags,
                          ole::DispParams& params, ole::Variant* result, ole::ExcepInfo* exception,
                          std::uint32_t* argumentError) {
    if (result != nullptr) {
        // The result is emptied first, so a failed call leaves no stale value in it and toProgram
        // later gets the empty destination it requires.
        ole::variantClear(*result);
    }
    if (params.argCount > 0 && params.args == nullptr) {
        return ole::status::kInvalidArgument;
    }
    SystemArguments args(params.argCount);
    for (std::uint32_t i = 0; i < params.argCount; ++i) {
        const ole::Status converted = args.set(i, params.args[i]);
        if (ole::failed(converted)) {
            return converted;
        }
    }
    // Entries keep their positions, so an argument index reported by the server means the same
    // entry in the caller's list.
    DISPPARAMS systemParams{args.data(), reinterpret_cast<DISPID*>(params.namedArgs), params.argCount,
                            params.namedCount};
    VARIANT systemResult;
    VariantInit(&systemResult);
    EXCEPINFO systemException{};
    UINT systemArgumentError = 0;
    const HRESULT hr = m_object->Invoke(
        member, IID_NULL, locale, flags, &systemParams, result != nullptr ? &systemResult : nullptr,
        exception != nullptr ? &systemException : nullptr, argumentError != nullptr ? &systemArgumentError : nullptr);
    const auto status = static_cast<ole::Status>(hr);
    // The index is meaningful for these two statuses only; with others the caller's variable is
    // left alone.
    if (argumentError != nullptr && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)) {
        *argumentError = systemArgumentError;
    }
    if (exception != nullptr) {
        if (hr == DISP_E_EXCEPTION) {
            takeException(systemException, *exception);
        } else {
            // Strings the server filled in without reporting an exception are freed here, and the
            // caller's record stays as it was. SysFreeString accepts null.
            SysFreeString(systemException.bstrSource);
            SysFreeString(systemException.bstrDescription);
            SysFreeString(systemException.bstrHelpFile);
        }
    }
    // A failed call writes nothing back, so the caller's by-reference variables keep their values.
    if (FAILED(hr)) {
        VariantClear(&systemResult);
        return status;
    }
    ole::Status delivered = ole::status::kOk;
    if (result != nullptr) {
        delivered = detail::toProgram(systemResult, *result);
        VariantClear(&systemResult);
    }
    for (std::uint32_t i = 0; i < params.argCount; ++i) {
        const ole::Status written = args.writeBack(i, params.args[i]);
        // The first failure is the one reported, but the remaining variables are still written: if
        // the result cannot be converted, the arguments arrive all the same.
        if (ole::succeeded(delivered)) {
            delivered = written;
        }
    }
    // The server's own status is returned when delivery worked, so a success code other than 0,
    // such as S_FALSE, reaches the caller.
    return ole::succeeded(delivered) ? status : delivered;
}

} // namespace

ole::Dispatch* wrapSystemDispatch(IDispatch* object) { return object == nullptr ? nullptr : new Proxy(object); }

IDispatch* systemDispatchOf(ole::Unknown* object) {
    // The cast gives null for a null object and for objects of other classes, so callers can pass
    // in whatever they hold. The pointer returned carries no new reference.
    auto* proxy = dynamic_cast<Proxy*>(object);
    return proxy == nullptr ? nullptr : proxy->target();
}

namespace detail {
ole::Dispatch* makeProxy(IDispatch* object) { return wrapSystemDispatch(object); }
IDispatch* proxyTarget(ole::Unknown* object) { return systemDispatchOf(object); }
} // namespace detail

} // namespace com
