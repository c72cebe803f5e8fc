/*
 * Serves the program's objects to COM clients. A Stub wraps one object and translates calls,
 * arguments, results and exceptions; serveObject finds or creates it, and RunningObject, Factory
 * and the registry entries of registerClass let a client reach the first object. EventPoint
 * carries calls the other way, from an object to the sinks that clients have connected. The stub
 * maps, the event point map, the type information and the lock count share g_stubsMutex, which is
 * not recursive, so a stub is deleted and the unused callback is run after the mutex has been
 * released.
 */
#include "com/server.h"

#include "com/convert.h"
#include "ole/guid.h"
#include "ole/object.h"
#include "ole/safearray.h"
#include "ole/string.h"
#include "ole/type_info.h"

#include <windows.h>

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace com {

namespace {

namespace vt = ole::vt;

class Stub;

// The stubs alive in this process, by the system pointer they hand out and by the object they serve: an
// object keeps one stub (one identity for COM) while that stub lives, and an object coming back from a
// client is recognised because COM hands the server its own pointer back.
std::mutex g_stubsMutex;
// Neither map owns its stubs: the constructor enters a stub in both, and Stub::Release takes it
// out of both before deleting it. Read and change them with g_stubsMutex held.
std::unordered_map<IUnknown*, Stub*>& stubsByPointer() {
    static std::unordered_map<IUnknown*, Stub*> map;
    return map;
}
std::unordered_map<ole::Dispatch*, Stub*>& stubsByObject() {
    static std::unordered_map<ole::Dispatch*, Stub*> map;
    return map;
}

// Where each served object's member table comes from (setTypeSource), and the system's type
// information made from each table once: the tables are fixed for the process's life.
std::function<const ole::TypeDescription*(ole::Dispatch*)> g_typeSource;
// A finished entry keeps the reference it was made with and is not removed again; GetTypeInfo adds
// a further reference for the client.
std::map<const ole::TypeDescription*, ITypeInfo*> g_typeInfos;

std::wstring wide(std::string_view utf8) {
    const std::u16string text = ole::utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// One entry per invoke kind a member accepts: a property with a get and a put is two functions of the
// same id, as a type library describes it; a put takes the value as its last parameter.
HRESULT makeTypeInfo(const ole::TypeDescription& type, ITypeInfo** out) {
    // Owns the strings and parameter entries that METHODDATA merely points at, so `functions` has
    // to stay alive until CreateDispTypeInfo has returned.
    struct Function {
        std::wstring name;
        std::vector<std::wstring> paramNames;
        std::vector<PARAMDATA> params;
        METHODDATA method{};
    };
    std::vector<Function> functions;
    for (const ole::MemberDescription& member : type.members) {
        for (const WORD kind : {WORD{DISPATCH_METHOD}, WORD{DISPATCH_PROPERTYGET}, WORD{DISPATCH_PROPERTYPUT},
                                WORD{DISPATCH_PROPERTYPUTREF}}) {
            if ((member.kinds & kind) == 0) {
                continue;
            }
            Function f;
            f.name = wide(member.name);
            for (const ole::ParamDescription& p : member.params) {
                f.paramNames.push_back(wide(p.name));
                f.params.push_back({nullptr, p.type});
            }
            // For example, a property of type R8 without parameters that accepts get and put
            // yields two entries with one id: the get has no arguments and returns VT_R8, the put
            // has one VT_R8 argument named value and returns VT_VOID.
            const bool put = kind == DISPATCH_PROPERTYPUT || kind == DISPATCH_PROPERTYPUTREF;
            if (put) {
                f.paramNames.push_back(L"value");
                f.params.push_back({nullptr, member.result});
            }
            f.method.dispid = member.id;
            f.method.cc = CC_STDCALL;
            f.method.wFlags = kind;
            f.method.vtReturn = put ? VARTYPE{VT_VOID} : member.result;
            functions.push_back(std::move(f));
        }
    }
    std::vector<METHODDATA> methods;
    // The pointers are filled in now that `functions` no longer grows. A growing vector moves its
    // elements, and a short string keeps its characters inside the element, so a pointer taken in
    // the first loop could dangle.
    for (std::size_t i = 0; i < functions.size(); ++i) {
        Function& f = functions[i];
        for (std::size_t p = 0; p < f.params.size(); ++p) {
            f.params[p].szName = f.paramNames[p].data();
        }
        f.method.szName = f.name.data();
        f.method.ppdata = f.params.empty() ? nullptr : f.params.data();
        f.method.cArgs = static_cast<UINT>(f.params.size());
        f.method.iMeth = static_cast<UINT>(i);
        methods.push_back(f.method);
    }
    INTERFACEDATA data{methods.data(), static_cast<UINT>(methods.size())};
    // What CreateDispTypeInfo returns is a class whose one interface holds the functions; a client's
    // GetTypeInfo wants that interface.
    ITypeInfo* coclass = nullptr;
    HRESULT hr = CreateDispTypeInfo(&data, LOCALE_NEUTRAL, &coclass);
    if (FAILED(hr)) {
        return hr;
    }
    HREFTYPE interfaceRef = 0;
    hr = coclass->GetRefTypeOfImplType(0, &interfaceRef);
    if (SUCCEEDED(hr)) {
        hr = coclass->GetRefTypeInfo(interfaceRef, out);
    }
    coclass->Release();
    return hr;
}

// Told when the last stub goes and no client holds a lock on the server (notifyWhenUnused).
std::function<void()> g_whenUnused;
// Raised and lowered by Factory::LockServer under g_stubsMutex. While it is above 0, the end of
// the last stub does not count as unused.
long g_serverLocks = 0;

// Called with g_stubsMutex held; the caller runs what it returns once the mutex is released.
std::function<void()> unusedCallback() {
    // An empty function means there is nothing to run, either because a stub or a lock remains or
    // because no callback was set. The caller gets a copy, so a later notifyWhenUnused cannot
    // replace the function while it runs.
    return stubsByPointer().empty() && g_serverLocks == 0 ? g_whenUnused : std::function<void()>();
}

ole::AutoString programString(const OLECHAR* s, std::size_t length) {
    return ole::allocString(std::u16string_view(reinterpret_cast<const char16_t*>(s), length));
}

BSTR systemString(const ole::OleChar* s) {
    if (s == nullptr) {
        return nullptr;
    }
    const std::u16string_view text = ole::stringView(s);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
}

// The connection points of served objects, by object (EventPoint).
std::unordered_map<ole::Dispatch*, EventPoint::Point*>& eventPoints() {
    // The map does not own its points: EventPoint's constructor enters one and its destructor
    // removes it, both under g_stubsMutex.
    static std::unordered_map<ole::Dispatch*, EventPoint::Point*> map;
    return map;
}

// One program object as COM sees it. The count starts at 1, which belongs to the caller of
// serveObject, and the stub holds one reference to the object for its whole life. Two base
// interfaces mean two addresses, so identity rests on one of them: IUnknown and IDispatch are both
// answered with the IDispatch address, which is also the key in stubsByPointer.
class Stub final : public IDispatch, public IConnectionPointContainer {
public:
    // Called with g_stubsMutex held.
    explicit Stub(ole::Dispatch* object) : m_object(ole::Ref<ole::Dispatch>::share(object)) {
        // Registered while serveObject still holds the mutex, so a second caller with the same
        // object finds this stub instead of making another.
        stubsByPointer()[pointer()] = this;
        stubsByObject()[object] = this;
    }

    IUnknown* pointer() { return static_cast<IDispatch*>(this); }

    ole::Dispatch* object() const { return m_object.get(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        // hasEvents takes g_stubsMutex, so QueryInterface must not be called with that mutex held:
        // the thread would lock it twice.
        if (IsEqualIID(iid, IID_IConnectionPointContainer) && hasEvents()) {
            *out = static_cast<IConnectionPointContainer*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        std::unique_lock lock(g_stubsMutex);
        // The count falls under the mutex because serveObject looks a stub up and adds its
        // reference under the same mutex: it cannot find a stub whose count has already reached 0.
        const ULONG left = --m_refs;
        if (left == 0) {
            stubsByPointer().erase(pointer());
            stubsByObject().erase(m_object.get());
            // Asked after the two erases, so that the last stub to go finds the map empty.
            const std::function<void()> unused = unusedCallback();
            // Deleting the stub may end the served object, and both that and the callback can lead
            // back to functions that take the mutex, such as ~EventPoint or serveObject. Neither
            // may run under it.
            lock.unlock();
            delete this;
            if (unused) {
                unused();
            }
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = typeOf() != nullptr ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (info == nullptr) {
            return E_POINTER;
        }
        *info = nullptr;
        const ole::TypeDescription* type = typeOf();
        if (index != 0 || type == nullptr) {
            return DISP_E_BADINDEX;
        }
        // typeOf has already given the mutex back, so it can be taken again here. It stays held
        // while the type information is built, so two threads do not build it twice for one table.
        std::lock_guard lock(g_stubsMutex);
        // A reference into the map: makeTypeInfo fills the entry directly, and a failure resets it
        // to null so that the next call tries again.
        ITypeInfo*& made = g_typeInfos[type];
        if (made == nullptr) {
            const HRESULT hr = makeTypeInfo(*type, &made);
            if (FAILED(hr)) {
                made = nullptr;
                return hr;
            }
        }
        made->AddRef();
        *info = made;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        if (count > 0 && (names == nullptr || ids == nullptr)) {
            return E_POINTER;
        }
        // The program's objects read names as automation strings.
        std::vector<ole::AutoString> copies;
        copies.reserve(count);
        for (UINT i = 0; i < count; ++i) {
            // A null name goes on as zero characters, because wcslen must not be given a null
            // pointer. The copies belong to this call and are freed below whatever the status.
            copies.push_back(programString(names[i], names[i] == nullptr ? 0 : std::wcslen(names[i])));
        }
        const ole::Status status =
            m_object->getIDsOfNames(ole::kNullId, copies.data(), count, locale, reinterpret_cast<ole::DispId*>(ids));
        for (auto s : copies) {
            ole::freeString(s);
        }
        return static_cast<HRESULT>(status);
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

private:
    ~Stub() = default;

    bool hasEvents() const {
        std::lock_guard lock(g_stubsMutex);
        return eventPoints().count(m_object.get()) != 0;
    }

    const ole::TypeDescription* typeOf() const {
        std::lock_guard lock(g_stubsMutex);
        // The source runs with g_stubsMutex held, so it must not call serveObject, servedObjectOf
        // or other functions here that take the mutex. Without a source there is no type
        // information, and GetTypeInfoCount answers 0.
        return g_typeSource ? g_typeSource(m_object.get()) : nullptr;
    }

    std::atomic<ULONG> m_refs{1};
    ole::Ref<ole::Dispatch> m_object;
};

// Two null arrays match; a null and a real one do not. The bounds themselves have to agree, not
// just the counts: 0 to 2 and 1 to 3 both hold 3 elements but do not match. Equal element sizes do
// not prove equal kinds (I4 and R4 both take 4 bytes), which is why writeThrough compares the
// kinds first.
bool sameShape(SAFEARRAY* a, SAFEARRAY* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    const UINT dimensions = SafeArrayGetDim(a);
    if (dimensions != SafeArrayGetDim(b) || SafeArrayGetElemsize(a) != SafeArrayGetElemsize(b)) {
        return false;
    }
    for (UINT d = 1; d <= dimensions; ++d) {
        LONG lowA = 0, highA = 0, lowB = 0, highB = 0;
        if (FAILED(SafeArrayGetLBound(a, d, &lowA)) || FAILED(SafeArrayGetUBound(a, d, &highA)) ||
            FAILED(SafeArrayGetLBound(b, d, &lowB)) || FAILED(SafeArrayGetUBound(b, d, &highB)) || lowA != lowB ||
            highA != highB) {
            return false;
        }
    }
    return true;
}

// Copies every element of `from` over the one of `to` (same shape), releasing what `to` held.
HRESULT copyElements(VARTYPE element, SAFEARRAY* from, SAFEARRAY* to) {
    void* source = nullptr;
    void* target = nullptr;
    if (FAILED(SafeArrayAccessData(from, &source))) {
        return E_FAIL;
    }
    if (FAILED(SafeArrayAccessData(to, &target))) {
        SafeArrayUnaccessData(from);
        return E_FAIL;
    }
    // The struct stores its dimensions in reverse order, which does not matter for a product: 3 by
    // 4 gives 12 either way.
    ULONG count = 1;
    for (UINT d = 0; d < SafeArrayGetDim(to); ++d) {
        count *= to->rgsabound[d].cElements;
    }
    HRESULT hr = S_OK;
    if (element == VT_VARIANT) {
        auto* in = static_cast<VARIANT*>(source);
        auto* out = static_cast<VARIANT*>(target);
        for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
            // VariantCopy clears the target element and then copies deeply, so `from` keeps its
            // own values and is still cleared by writeThrough afterwards.
            hr = VariantCopy(&out[i], &in[i]);
        }
    } else if (element == VT_BSTR || element == VT_DISPATCH || element == VT_UNKNOWN) {
        hr = DISP_E_TYPEMISMATCH; // no client sends those by reference into its own fixed storage
    } else {
        std::memcpy(target, source, count * SafeArrayGetElemsize(to));
    }
    SafeArrayUnaccessData(to);
    SafeArrayUnaccessData(from);
    return hr;
}

// The bytes a value of kind `base` takes in the client's storage. An array is a single pointer
// there, whatever its elements are.
std::uint32_t referencedSize(VARTYPE base) {
    return (base & VT_ARRAY) != 0 ? sizeof(SAFEARRAY*) : ole::arrayElementSize(base);
}

// The value a by-reference VARIANT (not VT_BYREF|VT_VARIANT) refers to, as a by-value VARIANT that
// borrows it (nothing to clear).
HRESULT viewThrough(const VARIANT& reference, VARIANT& view) {
    VariantInit(&view);
    const VARTYPE base = reference.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // A reference to a variable that itself refers on: one level is what a client sends.
        return DISP_E_BADVARTYPE;
    }
    const std::uint32_t size = referencedSize(base);
    // A view has room for the 8 bytes at llVal, so larger kinds are refused. For 0x4008, a
    // reference to a string, the BSTR pointer is copied and the view becomes kind 8, sharing the
    // client's string.
    if (size == 0 || size > sizeof(LONGLONG) || reference.byref == nullptr) {
        return DISP_E_BADVARTYPE;
    }
    view.vt = base;
    std::memcpy(&view.llVal, reference.byref, size);
    return S_OK;
}

// Puts `fresh` (owned; consumed) where a by-reference VARIANT refers. An array goes into the client's
// own array element by element, since that array may be one the client cannot let go of (a script
// engine's fixed-size array): same element kind, same bounds, or a type mismatch.
HRESULT writeThrough(const VARIANT& reference, VARIANT& fresh) {
    const VARTYPE base = reference.vt & ~VT_BYREF;
    // Storage behind a reference has a fixed kind, and the value has to keep it: where 0x600C
    // refers to an array of variants (0x200C), an I4 (3) left there by the object is refused.
    // `fresh` is cleared here because its ownership came with the call.
    if (fresh.vt != base || reference.byref == nullptr) {
        VariantClear(&fresh);
        return DISP_E_TYPEMISMATCH;
    }
    if ((base & VT_ARRAY) == 0) {
        // `old` takes over the bits of the client's previous value, so clearing it frees that
        // string or object reference. The bits of `fresh` then move in together with their
        // ownership, which is why `fresh` is not cleared on this path.
        VARIANT old;
        VariantInit(&old);
        old.vt = base;
        const std::uint32_t size = referencedSize(base);
        std::memcpy(&old.llVal, reference.byref, size);
        VariantClear(&old);
        std::memcpy(reference.byref, &fresh.llVal, size);
        return S_OK;
    }
    SAFEARRAY* to = *reference.pparray;
    SAFEARRAY* from = fresh.parray;
    HRESULT hr = sameShape(to, from) ? S_OK : DISP_E_TYPEMISMATCH;
    if (SUCCEEDED(hr) && to != nullptr) {
        hr = copyElements(base & ~VT_ARRAY, from, to);
    }
    // The elements were copied, not moved, so the new array is released on success and failure
    // alike.
    VariantClear(&fresh);
    return hr;
}

// The argument list in the program's form: by-value entries own their copies; a by-reference entry points
// at a program variable of its own, which holds a copy of the client's variable and is written back.
class ProgramArguments {
public:
    // Both vectors get their final size here: set() stores pointers into m_referenced, and growing
    // it later would leave them dangling.
    explicit ProgramArguments(UINT count) : m_args(count), m_referenced(count) {
        for (UINT i = 0; i < count; ++i) {
            ole::variantInit(m_args[i]);
            ole::variantInit(m_referenced[i]);
        }
    }
    ~ProgramArguments() {
        for (std::size_t i = 0; i < m_args.size(); ++i) {
            // A by-reference entry owns nothing; its value sits in m_referenced, which is cleared
            // either way.
            if ((m_args[i].vt & vt::kByRef) == 0) {
                ole::variantClear(m_args[i]);
            }
            ole::variantClear(m_referenced[i]);
        }
    }
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    // `i` is the client's index, last argument first, and stays the same on the program's side. On
    // failure the entry stays empty, so the destructor can run over a half-filled list.
    HRESULT set(UINT i, const VARIANT& arg) {
        if ((arg.vt & VT_BYREF) == 0) {
            return static_cast<HRESULT>(detail::toProgram(arg, m_args[i]));
        }
        if (arg.byref == nullptr) {
            return E_POINTER;
        }
        const VARTYPE base = arg.vt & ~VT_BYREF;
        ole::Status converted;
        if (base == VT_VARIANT && arg.pvarVal != nullptr && (arg.pvarVal->vt & VT_BYREF) != 0) {
            // The client's variable refers on to its own storage, as a script engine's array variable
            // does (VBScript: 0x400C holding 0x600C): the value is read through that reference.
            VARIANT view;
            // For 0x600C the view becomes 0x200C with the client's SAFEARRAY pointer in it, and
            // toProgram then copies that array.
            const HRESULT hr = viewThrough(*arg.pvarVal, view);
            if (FAILED(hr)) {
                return hr;
            }
            converted = detail::toProgram(view, m_referenced[i]);
        } else if (base == VT_VARIANT) {
            converted = detail::toProgram(*arg.pvarVal, m_referenced[i]);
        } else {
            VARIANT view;
            const HRESULT hr = viewThrough(arg, view);
            if (FAILED(hr)) {
                return hr;
            }
            converted = detail::toProgram(view, m_referenced[i]);
        }
        if (ole::failed(converted)) {
            return static_cast<HRESULT>(converted);
        }
        m_args[i].vt = arg.vt;
        // For 0x400C the object gets the address of a whole variant and may change its kind. For a
        // typed reference such as 0x4003 it gets the address of the payload alone, while
        // m_referenced[i].vt keeps the kind (3) by which writeBack reads the value again.
        m_args[i].byref = base == VT_VARIANT ? static_cast<void*>(&m_referenced[i]) : &m_referenced[i].i8;
        return S_OK;
    }

    // What the program object left in a by-reference variable goes back into the client's variable,
    // releasing what that held.
    HRESULT writeBack(UINT i, VARIANT& arg) {
        if ((arg.vt & VT_BYREF) == 0) {
            return S_OK;
        }
        const VARTYPE base = arg.vt & ~VT_BYREF;
        VARIANT fresh;
        VariantInit(&fresh);
        const ole::Status converted = detail::toSystem(m_referenced[i], fresh);
        if (ole::failed(converted)) {
            return static_cast<HRESULT>(converted);
        }
        if (base == VT_VARIANT && (arg.pvarVal->vt & VT_BYREF) != 0) {
            return writeThrough(*arg.pvarVal, fresh);
        }
        if (base == VT_VARIANT) {
            // The old value is released first, then the struct is copied together with its
            // ownership, so `fresh` must not be cleared after this.
            VariantClear(arg.pvarVal);
            *arg.pvarVal = fresh;
            return S_OK;
        }
        return writeThrough(arg, fresh);
    }

    ole::Variant* data() { return m_args.data(); }

private:
    std::vector<ole::Variant> m_args;
    std::vector<ole::Variant> m_referenced;
};

// Works in four steps: copy the arguments in, call the object with the program's values, write the
// by-reference variables back, then convert the result or the exception. The argument list and the
// program's result live on this stack frame, so the object must not keep pointers to them after it
// returns.
HRESULT Stub::Invoke(DISPID member, REFIID, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* exception, UINT* argumentError) {
    static DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (params == nullptr) {
        params = &none;
    }
    if (params->cArgs > 0 && params->rgvarg == nullptr) {
        return E_INVALIDARG;
    }
    ProgramArguments args(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
        const HRESULT hr = args.set(i, params->rgvarg[i]);
        // The object has not been called yet, so an argument that cannot be converted has no
        // effect on it; the destructor of `args` frees what was converted before.
        if (FAILED(hr)) {
            return hr;
        }
    }
    ole::DispParams programParams{args.data(), reinterpret_cast<ole::DispId*>(params->rgdispidNamedArgs), params->cArgs,
                                  params->cNamedArgs};
    ole::Variant programResult;
    ole::variantInit(programResult);
    ole::ExcepInfo programException;
    std::uint32_t programArgumentError = 0;
    const ole::Status status = m_object->invoke(
        member, ole::kNullId, locale, flags, programParams, result != nullptr ? &programResult : nullptr,
        exception != nullptr ? &programException : nullptr, argumentError != nullptr ? &programArgumentError : nullptr);
    if (argumentError != nullptr) {
        *argumentError = programArgumentError;
    }
    HRESULT hr = static_cast<HRESULT>(status);
    for (UINT i = 0; i < params->cArgs; ++i) {
        const HRESULT written = args.writeBack(i, params->rgvarg[i]);
        // The object's own failure takes precedence: a failed write-back replaces hr while that is
        // still a success, so the first one is reported. The arguments after it are still written.
        if (SUCCEEDED(hr) && FAILED(written)) {
            hr = written;
        }
    }
    if (result != nullptr && ole::succeeded(status)) {
        const ole::Status delivered = detail::toSystem(programResult, *result);
        if (ole::failed(delivered) && SUCCEEDED(hr)) {
            hr = static_cast<HRESULT>(delivered);
        }
    }
    ole::variantClear(programResult);
    if (exception != nullptr && status == ole::status::kException) {
        *exception = EXCEPINFO{};
        // The strings below are new BSTRs that pass to the client, while clearExcepInfo frees the
        // program's own. Zeroing the record first also leaves the deferred fill-in pointer null,
        // so the client takes the fields as they are.
        exception->wCode = programException.code;
        exception->bstrSource = systemString(programException.source);
        exception->bstrDescription = systemString(programException.description);
        exception->bstrHelpFile = systemString(programException.helpFile);
        exception->dwHelpContext = programException.helpContext;
        exception->scode = static_cast<SCODE>(programException.scode);
    }
    ole::clearExcepInfo(programException);
    return hr;
}

} // namespace

// One served object's connection point. The EventPoint owns one reference and cuts the link to
// itself when it goes; clients may hold the point longer.
struct EventPoint::Point final : public IConnectionPoint {
    // `object` is a plain pointer without a reference, so a point held by a client does not keep
    // the object alive. ~EventPoint sets it to null, and the methods that need the object check
    // for that.
    Point(ole::Dispatch* served, const ole::Guid& events) : object(served), iid(detail::toSystemGuid(events)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(wanted, IID_IUnknown) || IsEqualIID(wanted, IID_IConnectionPoint)) {
            *out = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = iid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (object == nullptr) {
            return E_UNEXPECTED;
        }
        // serveObject gives the existing stub or a new one. QueryInterface adds the reference that
        // goes to the client, so the temporary one is dropped whether it succeeded or not.
        IDispatch* served = serveObject(object);
        const HRESULT hr = served->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(out));
        served->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (sink == nullptr || cookie == nullptr) {
            return E_POINTER;
        }
        *cookie = 0;
        if (object == nullptr) {
            return E_UNEXPECTED;
        }
        // The events interface is a dispatch interface: its sink is reached through IDispatch.
        IDispatch* dispatch = nullptr;
        if (FAILED(sink->QueryInterface(iid, reinterpret_cast<void**>(&dispatch))) &&
            FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        *cookie = ++lastCookie;
        // The reference from QueryInterface stays in the map until Unadvise or releaseSinks gives
        // it back. Cookies count up from 1, so the 0 written above can stand for no connection.
        sinks[*cookie] = dispatch;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        const auto found = sinks.find(cookie);
        if (found == sinks.end()) {
            return CONNECT_E_NOCONNECTION;
        }
        IDispatch* sink = found->second;
        // Taken out of the map before the release, since releasing runs the client's code, which
        // may call back into this point.
        sinks.erase(found);
        sink->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }

    // Clearing the map makes a second run do nothing, which matters because ~EventPoint calls this
    // and the point's own destructor calls it again.
    void releaseSinks() {
        for (auto& [cookie, sink] : sinks) {
            sink->Release();
        }
        sinks.clear();
    }

    std::atomic<ULONG> refs{1};
    ole::Dispatch* object; // null once the EventPoint is gone
    IID iid;
    std::map<DWORD, IDispatch*> sinks;
    DWORD lastCookie = 0;

private:
    ~Point() { releaseSinks(); }
};

namespace {

HRESULT STDMETHODCALLTYPE Stub::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    std::lock_guard lock(g_stubsMutex);
    const auto found = eventPoints().find(m_object.get());
    if (found == eventPoints().end() || !IsEqualIID(iid, found->second->iid)) {
        return CONNECT_E_NOCONNECTION;
    }
    // The reference is added while the mutex is held: ~EventPoint takes the same mutex to remove
    // the point before it drops its own reference, so the point cannot vanish between the lookup
    // and this line.
    found->second->AddRef();
    *out = found->second;
    return S_OK;
}

// Hands out the running object to CoCreateInstance / CoGetClassObject callers.
class Factory final : public IClassFactory {
public:
    explicit Factory(ole::Dispatch* object) : m_object(ole::Ref<ole::Dispatch>::share(object)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // Nothing is created: serveObject gives the shared stub of the one object, and `iid` picks
        // the interface. m_object is not null, because publish refuses a null object.
        IDispatch* served = serveObject(m_object.get());
        const HRESULT hr = served->QueryInterface(iid, out);
        served->Release();
        return hr;
    }
    // A client's lock keeps a server started by the system running while it holds no object.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        std::unique_lock guard(g_stubsMutex);
        g_serverLocks += lock ? 1 : -1;
        // Giving back the last lock with no stub alive reports the server as unused, just as the
        // last Stub::Release does. The callback is picked under the mutex and run after the
        // unlock, so it may call functions that take the mutex.
        const std::function<void()> unused = lock ? std::function<void()>() : unusedCallback();
        guard.unlock();
        if (unused) {
            unused();
        }
        return S_OK;
    }

private:
    ~Factory() = default;
    std::atomic<ULONG> m_refs{1};
    ole::Ref<ole::Dispatch> m_object;
};

std::wstring classKeyName(const ole::Guid& classId) {
    return L"Software\\Classes\\CLSID\\" + wide(ole::toString(classId));
}

LSTATUS setDefault(HKEY root, const std::wstring& key, REGSAM view, std::wstring_view value) {
    HKEY handle = nullptr;
    LSTATUS rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The null name selects the key's default value. The size is in bytes and includes the
    // terminator: 10 characters take (10 + 1) * 2 = 22 bytes. So `value` has to view a
    // zero-terminated string, as the std::wstring values passed by registerClass are.
    rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc;
}

LSTATUS deleteTree(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY handle = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | view, &handle);
    // A key that is not there counts as deleted, so unregistering a second time succeeds.
    if (rc == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // With a null subkey this empties the key but leaves the key itself, which RegDeleteKeyExW
    // removes after the handle is closed. That call needs the view again, or it could address the
    // key of the other view.
    rc = RegDeleteTreeW(handle, nullptr);
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = RegDeleteKeyExW(root, key.c_str(), view, 0);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

bool keyExists(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

} // namespace

IDispatch* serveObject(ole::Dispatch* object) {
    if (object == nullptr) {
        return nullptr;
    }
    // A proxy gets no stub: the system object behind it is handed out, so the client talks to the
    // original directly.
    if (IDispatch* target = detail::proxyTarget(object)) {
        target->AddRef();
        return target;
    }
    // Lookup and creation share one lock, which keeps it to one stub per object. A found stub
    // needs the AddRef, while a new one already counts 1 for the caller.
    std::lock_guard lock(g_stubsMutex);
    const auto found = stubsByObject().find(object);
    if (found != stubsByObject().end()) {
        found->second->AddRef();
        return found->second;
    }
    return new Stub(object);
}

ole::Dispatch* servedObjectOf(IUnknown* object) {
    std::lock_guard lock(g_stubsMutex);
    // The address is compared and nothing is called through it, so a pointer to a foreign object
    // can be asked about too. The result is borrowed; oleDispatchFor adds a reference of its own.
    const auto found = stubsByPointer().find(object);
    return found == stubsByPointer().end() ? nullptr : found->second->object();
}

namespace detail {
IDispatch* makeStub(ole::Dispatch* object) { return serveObject(object); }
ole::Dispatch* stubTarget(IUnknown* object) { return servedObjectOf(object); }
} // namespace detail

EventPoint::EventPoint(ole::Dispatch* object, const ole::Guid& eventsIid)
    : m_object(object), m_point(new Point(object, eventsIid)) {
    std::lock_guard lock(g_stubsMutex);
    eventPoints()[object] = m_point;
}

EventPoint::~EventPoint() {
    {
        std::lock_guard lock(g_stubsMutex);
        // Unregistered first, so that no further client can find the point while it is being taken
        // down.
        eventPoints().erase(m_object);
    }
    m_point->object = nullptr;
    m_point->releaseSinks();
    m_point->Release();
}

bool EventPoint::hasSinks() const { return !m_point->sinks.empty(); }

void EventPoint::fire(ole::DispId id, const std::vector<ole::Variant>& args) {
    // The system's arguments go last first; each sink gets its own copies.
    std::vector<IDispatch*> sinks;
    // The sinks are copied out with a reference each, because Invoke runs client code that may
    // call Advise or Unadvise and so change the map. The sending loop works on these copies alone.
    for (const auto& [cookie, sink] : m_point->sinks) {
        sink->AddRef();
        sinks.push_back(sink);
    }
    for (IDispatch* sink : sinks) {
        std::vector<VARIANT> system(args.size());
        bool converted = true;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // With 3 arguments, args[0] goes to system[2] and args[2] to system[0]. VariantInit
            // runs even after a failed conversion, because the loop below clears all entries.
            VariantInit(&system[args.size() - 1 - i]);
            converted = converted && ole::succeeded(detail::toSystem(args[i], system[args.size() - 1 - i]));
        }
        if (converted) {
            DISPPARAMS params{system.data(), nullptr, static_cast<UINT>(system.size()), 0};
            // A sink that fails, or whose client has gone, misses this event only.
            sink->Invoke(static_cast<DISPID>(id), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                         nullptr, nullptr);
        }
        for (VARIANT& v : system) {
            VariantClear(&v);
        }
        sink->Release();
    }
}

void setTypeSource(std::function<const ole::TypeDescription*(ole::Dispatch*)> typeOf) {
    std::lock_guard lock(g_stubsMutex);
    g_typeSource = std::move(typeOf);
}

void notifyWhenUnused(std::function<void()> callback) {
    std::lock_guard lock(g_stubsMutex);
    // Stores the callback without calling it, even if nothing is being served at this moment: it
    // waits for a stub or a lock to go.
    g_whenUnused = std::move(callback);
}

ole::Status RunningObject::publish(const ole::Guid& classId, ole::Dispatch* object, std::unique_ptr<RunningObject>* out,
                                   Publish how) {
    if (object == nullptr || out == nullptr) {
        return ole::status::kPointer;
    }
    // Owned from the start, so an early return destroys it and its destructor revokes what was
    // registered up to then, for example the table entry when registering the class object fails.
    std::unique_ptr<RunningObject> running(new RunningObject);
    const CLSID id = detail::toSystemGuid(classId);
    // The class object alone serves no stub until a client asks: a stub made and dropped here would
    // count as the last client gone.
    IDispatch* served = how == Publish::TableAndClass ? serveObject(object) : nullptr;
    HRESULT hr = S_OK;
    if (served != nullptr) {
        // ACTIVEOBJECT_STRONG makes the table hold a reference, so the stub survives the release
        // below and the server does not count as unused while the entry stands.
        hr = RegisterActiveObject(served, id, ACTIVEOBJECT_STRONG, &running->m_tableCookie);
        running->m_inTable = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        auto* factory = new Factory(object);
        hr = CoRegisterClassObject(id, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &running->m_factoryCookie);
        // COM keeps its own reference after a successful registration; after a failed one this
        // release deletes the factory.
        factory->Release();
        running->m_factory = SUCCEEDED(hr);
    }
    if (served != nullptr) {
        served->Release();
    }
    if (FAILED(hr)) {
        return static_cast<ole::Status>(hr);
    }
    *out = std::move(running);
    return ole::status::kOk;
}

RunningObject::~RunningObject() {
    // The class object goes first, so no new client comes in through it. Revoking the table entry
    // then drops the table's reference, and if that was the last one, the unused callback runs
    // from within this destructor.
    if (m_factory) {
        CoRevokeClassObject(m_factoryCookie);
    }
    if (m_inTable) {
        RevokeActiveObject(m_tableCookie, nullptr);
    }
}

ole::Status registerClass(std::string_view progId, const ole::Guid& classId, std::u16string_view serverCommand,
                          ClassRoots* written) {
    unsigned roots = 0;
    const std::wstring progKey = L"Software\\Classes\\" + wide(progId);
    const std::wstring idText = wide(ole::toString(classId));
    const std::wstring command(serverCommand.begin(), serverCommand.end());
    const std::wstring progIdText = wide(progId);
    // Writes five default values for one root and view and stops at the first failure: they lead
    // from the ProgID to the class id, from the class id back to the ProgID, and to the command
    // line with which COM starts the server.
    const auto write = [&](HKEY root, REGSAM view) -> LSTATUS {
        for (const auto& [key, value] :
             {std::pair{progKey, progIdText}, std::pair{progKey + L"\\CLSID", idText},
              std::pair{classKeyName(classId), progIdText}, std::pair{classKeyName(classId) + L"\\ProgID", progIdText},
              std::pair{classKeyName(classId) + L"\\LocalServer32", command}}) {
            if (const LSTATUS rc = setDefault(root, key, view, value); rc != ERROR_SUCCESS) {
                return rc;
            }
        }
        return ERROR_SUCCESS;
    };
    // An installer's machine entry leaves the machine's classes alone in both views: Wine shows a 64-bit
    // program the 32-bit view of an installed ProgID inconsistently (not there for opening, there for
    // deleting).
    const bool installed = keyExists(HKEY_LOCAL_MACHINE, progKey + L"\\CLSID", KEY_WOW64_64KEY) ||
                           keyExists(HKEY_LOCAL_MACHINE, progKey + L"\\CLSID", KEY_WOW64_32KEY);
    // `installed` is settled before this loop because the loop may write machine entries itself,
    // and the second view could then take them for an installer's.
    for (REGSAM view : kViews) {
        LSTATUS rc = write(HKEY_CURRENT_USER, view);
        // Marked even when the write failed, since some of its keys may already be in place.
        roots |= static_cast<unsigned>(ClassRoots::User);
        // Windows merges the user's classes into HKEY_CLASSES_ROOT, where CLSIDFromProgID looks; Wine
        // reads only the machine's. Where the user's entry does not show there, it goes there too.
        if (rc == ERROR_SUCCESS && !installed && !keyExists(HKEY_CLASSES_ROOT, wide(progId) + L"\\CLSID", view)) {
            rc = write(HKEY_LOCAL_MACHINE, view);
            roots |= static_cast<unsigned>(view == KEY_WOW64_64KEY ? ClassRoots::Machine64 : ClassRoots::Machine32);
        }
        // Reported after each view and before the failure check, so a caller can pass the value to
        // unregisterClass and undo a registration that stopped half way.
        if (written != nullptr) {
            *written = static_cast<ClassRoots>(roots);
        }
        if (rc != ERROR_SUCCESS) {
            // Registry errors are plain Windows codes and have to be turned into a status: access
            // denied, 5, becomes 0x80070005.
            return static_cast<ole::Status>(HRESULT_FROM_WIN32(rc));
        }
    }
    return ole::status::kOk;
}

ole::Status unregisterClass(std::string_view progId, const ole::Guid& classId, ClassRoots roots) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (REGSAM view : kViews) {
            // The user's classes have one flag for both views, the machine's one flag per view.
            // With User and Machine64 set, three of the four combinations are cleaned and the
            // machine's 32-bit view is skipped.
            const ClassRoots place = root == HKEY_CURRENT_USER ? ClassRoots::User
                                     : view == KEY_WOW64_64KEY ? ClassRoots::Machine64
                                                               : ClassRoots::Machine32;
            if ((static_cast<unsigned>(roots) & static_cast<unsigned>(place)) == 0) {
                continue;
            }
            for (const auto& key : {L"Software\\Classes\\" + wide(progId), classKeyName(classId)}) {
                const LSTATUS rc = deleteTree(root, key, view);
                // The first failure ends the run and leaves the remaining keys in place. A later
                // call can finish the work, because deleteTree accepts keys that are already gone.
                if (rc != ERROR_SUCCESS) {
                    return static_cast<ole::Status>(HRESULT_FROM_WIN32(rc));
                }
            }
        }
    }
    return ole::status::kOk;
}

} // namespace com
