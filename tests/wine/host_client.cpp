// host_client.exe: a small 32-bit client of drawhost.exe for the Wine suite. It attaches by name the way
// drawlink.exe does and sends its calls through the client's own call layer (automation/, host/), so
// the host side is tested across processes and word sizes without the window.
//
//   host_client attach      the attach alone: "ok" or "error: <status> <the system's text>"
//   host_client get-point   the calls of the GetPoint button, in its order: two points, then AddLine
//   host_client name        the application's Name, one call: "ok <name>"
//   host_client type-info   the application's type information through ITypeInfo: "ok <functions> <id of
//                           ActiveDocument>" (the same id as GetIDsOfNames gives)
//   host_client events      a sink advised on the application's connection point, then GetPoint twice
//                           and AddLine, then what arrives until a command of drawhost's ends (30 s
//                           at most): "ok <the line's handle> <events, ';' between>"
//   host_client add-set N   SelectionSets.Add with a name of N characters, sent through the system's
//                           IDispatch as a client that is not ours sends it: "ok" or "error: <status>"
//
// Prints one line, "ok ..." or "error: ..."; exit code 0 or 1.

#include "automation/errors.h"
#include "automation/invoke.h"
#include "automation/value.h"
#include "com/attach.h"
#include "com/convert.h"
#include "com/services.h"
#include "host/call_sites.h"
#include "ole/classes.h"
#include "ole/status.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ocidl.h>

namespace {

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;

constexpr automation::CallDescriptor kName{automation::CallKind::Method, "Name"};
constexpr automation::CallDescriptor kFullName{automation::CallKind::Method, "FullName"};
constexpr automation::CallDescriptor kQuit{automation::CallKind::Method, "Quit"};
constexpr automation::ArgumentKind kOneText[] = {automation::ArgumentKind::Text};
constexpr automation::CallDescriptor kSendCommand{automation::CallKind::Method, "SendCommand", kOneText};

AutomationValue read(const AutomationValue& target, const automation::CallDescriptor& descriptor) {
    AutomationValue out;
    InvokeByName(&out, target, descriptor);
    return out;
}

// Each step starts again at the application object, as the handlers do.
AutomationValue requestPoint(const AutomationValue& app, const automation::CallDescriptor& descriptor,
                             std::initializer_list<CallArgument> arguments) {
    AutomationValue point;
    InvokeByName(&point, read(read(app, calls::kActiveDocument), calls::kUtility), descriptor, arguments);
    return point;
}

std::string statusText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    return code;
}

// The set's name goes straight to drawhost.exe: this program's own proxy would refuse a name past the
// bus's limit before sending it.
std::string addSet(const AutomationValue& app, std::size_t units) {
    const AutomationValue sets = read(read(app, calls::kActiveDocument), calls::kSelectionSets);
    IDispatch* system = com::detail::proxyTarget(sets.variant().dispatch);
    if (system == nullptr) {
        return "error: SelectionSets is not a system object";
    }
    OLECHAR addName[] = L"Add";
    LPOLESTR names[] = {addName};
    DISPID add = 0;
    HRESULT hr = system->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &add);
    if (FAILED(hr)) {
        return "error: " + statusText(hr);
    }
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (name.bstrVal == nullptr) {
        return "error: no memory for the name";
    }
    std::fill_n(name.bstrVal, units, L'x');
    DISPPARAMS params{&name, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    hr = system->Invoke(add, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&name);
    VariantClear(&result);
    return SUCCEEDED(hr) ? "ok" : "error: " + statusText(hr);
}

// The type information of the application object, read through the system's ITypeInfo: "ok N id",
// the number of its functions and the id it gives ActiveDocument, which must be the one that
// GetIDsOfNames gives ("error: ..." when they differ).
std::string typeInfo(const AutomationValue& app) {
    IDispatch* system = com::detail::proxyTarget(app.variant().dispatch);
    if (system == nullptr) {
        return "error: the application is not a system object";
    }
    UINT count = 0;
    HRESULT hr = system->GetTypeInfoCount(&count);
    if (FAILED(hr) || count != 1) {
        return "error: GetTypeInfoCount " + statusText(hr) + " gave " + std::to_string(count);
    }
    ITypeInfo* info = nullptr;
    hr = system->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
    if (FAILED(hr) || info == nullptr) {
        return "error: GetTypeInfo " + statusText(hr);
    }
    TYPEATTR* attributes = nullptr;
    hr = info->GetTypeAttr(&attributes);
    const UINT functions = SUCCEEDED(hr) ? attributes->cFuncs : 0;
    if (SUCCEEDED(hr)) {
        info->ReleaseTypeAttr(attributes);
    }
    // ITypeInfo::GetIDsOfNames is not remotable: the functions are walked by their names instead.
    MEMBERID fromType = 0;
    HRESULT typed = DISP_E_UNKNOWNNAME;
    for (UINT f = 0; f < functions && FAILED(typed); ++f) {
        FUNCDESC* description = nullptr;
        if (FAILED(info->GetFuncDesc(f, &description))) {
            continue;
        }
        BSTR name = nullptr;
        UINT got = 0;
        if (SUCCEEDED(info->GetNames(description->memid, &name, 1, &got)) && got == 1 &&
            std::wstring(name) == L"ActiveDocument") {
            fromType = description->memid;
            typed = S_OK;
        }
        SysFreeString(name);
        info->ReleaseFuncDesc(description);
    }
    info->Release();
    OLECHAR memberName[] = L"ActiveDocument";
    LPOLESTR names[] = {memberName};
    DISPID fromObject = 0;
    const HRESULT looked = system->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &fromObject);
    if (FAILED(hr) || FAILED(typed) || FAILED(looked) || fromType != fromObject) {
        return "error: ActiveDocument is " + std::to_string(fromType) + " in the type information, " +
               std::to_string(fromObject) + " by name";
    }
    return "ok " + std::to_string(functions) + " " + std::to_string(fromType);
}

// A sink of the application's events: what arrives, as "Name:arg" lines (handles joined by ',').
class EventSink final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; } // lives on main's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        static const char* const names[] = {"EntityAdded",  "EntityModified", "EntityErased",  "CommandStarted",
                                            "CommandEnded", "DocumentOpened", "DocumentSaved", "DocumentClosed"};
        std::string line = id >= 1 && id <= 8 ? names[id - 1] : "id " + std::to_string(id);
        line += ":";
        if (params != nullptr && params->cArgs == 1) {
            const VARIANT& arg = params->rgvarg[0];
            if (arg.vt == (VT_ARRAY | VT_BSTR) && arg.parray != nullptr) {
                BSTR* items = nullptr;
                if (SUCCEEDED(SafeArrayAccessData(arg.parray, reinterpret_cast<void**>(&items)))) {
                    for (ULONG i = 0; i < arg.parray->rgsabound[0].cElements; ++i) {
                        line += (i == 0 ? "" : ",") + narrow(items[i]);
                    }
                    SafeArrayUnaccessData(arg.parray);
                }
            } else if (arg.vt == VT_BSTR) {
                line += narrow(arg.bstrVal);
            } else {
                line += "type " + std::to_string(arg.vt);
            }
        }
        received.push_back(line);
        return S_OK;
    }
    std::vector<std::string> received;

private:
    static std::string narrow(BSTR s) {
        std::string out;
        for (UINT i = 0; s != nullptr && i < SysStringLen(s); ++i) {
            out += static_cast<char>(s[i] < 128 ? s[i] : '?');
        }
        return out;
    }
    ULONG m_refs = 1;
};

// Advises a sink on the application's connection point, adds a line and reads its handle, then
// unadvises: "ok <line's handle> <events received, ';' between>".
std::string events(const AutomationValue& app) {
    IDispatch* system = com::detail::proxyTarget(app.variant().dispatch);
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = system == nullptr
                     ? E_POINTER
                     : system->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) {
        return "error: no connection points " + statusText(hr);
    }
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(com::detail::toSystemGuid(ole::kDrawhostEventsId), &point);
    container->Release();
    if (FAILED(hr)) {
        return "error: no events point " + statusText(hr);
    }
    EventSink sink;
    DWORD cookie = 0;
    hr = point->Advise(&sink, &cookie);
    if (FAILED(hr)) {
        point->Release();
        return "error: Advise " + statusText(hr);
    }
    static constexpr automation::CallDescriptor kHandle{automation::CallKind::Method, "Handle"};
    AutomationValue first = requestPoint(app, calls::kGetPointMissingBase, {"Pick the first point: "});
    AutomationValue second = requestPoint(app, calls::kGetPointWithBase, {CallArgument::byRef(first), "Pick: "});
    AutomationValue line;
    InvokeByName(&line, read(read(app, calls::kActiveDocument), calls::kModelSpace), calls::kAddLine,
                 {CallArgument::byRef(first), CallArgument::byRef(second)});
    const std::string handle = read(line, kHandle).toText();
    // The events come as calls into this apartment. The test then has a person run a command at
    // drawhost's console: this waits for its end (at most 30 s).
    const ULONGLONG until = GetTickCount64() + 30000;
    const auto commandEnded = [&sink] {
        return std::any_of(sink.received.begin(), sink.received.end(),
                           [](const std::string& e) { return e.rfind("CommandEnded:", 0) == 0; });
    };
    while (GetTickCount64() < until && !commandEnded()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
    point->Unadvise(cookie);
    point->Release();
    std::string joined;
    for (const std::string& e : sink.received) {
        joined += (joined.empty() ? "" : ";") + e;
    }
    return "ok " + handle + " " + joined;
}

std::string run(const std::string& what, const AutomationValue& app) {
    if (what == "attach") {
        return "ok";
    }
    if (what == "name") {
        return "ok " + read(app, kName).toText();
    }
    if (what == "get-point") {
        AutomationValue first = requestPoint(app, calls::kGetPointMissingBase, {"Укажите первую точку: "});
        AutomationValue second =
            requestPoint(app, calls::kGetPointWithBase, {CallArgument::byRef(first), "Укажите вторую точку: "});
        InvokeByName(nullptr, read(read(app, calls::kActiveDocument), calls::kModelSpace), calls::kAddLine,
                     {CallArgument::byRef(first), CallArgument::byRef(second)});
        return "ok";
    }
    if (what == "full-name") {
        return "ok " + read(app, kFullName).toText();
    }
    if (what == "quit") {
        InvokeByName(nullptr, app, kQuit);
        return "ok";
    }
    if (what == "send-command") {
        // A command with its answers, as a script sends it; the call returns once the circle is drawn.
        InvokeByName(nullptr, read(app, calls::kActiveDocument), kSendCommand, {"CIRCLE\n7,8\n2"});
        return "ok";
    }
    if (what == "events") {
        return events(app);
    }
    if (what == "type-info") {
        return typeInfo(app);
    }
    if (what.rfind("add-set ", 0) == 0) {
        return addSet(app, std::strtoul(what.c_str() + 8, nullptr, 10));
    }
    return "error: unknown step \"" + what +
           "\"; the steps are attach, get-point, name, full-name, quit, send-command, type-info, events and add-set N";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs(
            "usage: host_client attach | get-point | name | full-name | quit | send-command | type-info | events | "
            "add-set N\n",
            stderr);
        return 2;
    }
    std::string answer;
    const ole::Status started = com::startServices();
    {
        ole::Dispatch* object = nullptr;
        const ole::Status s = com::attachRunningObject(ole::kHostProgId, &object);
        if (ole::failed(s)) {
            char code[16];
            std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(s));
            answer = std::string("error: ") + code + " " + ole::statusMessage(s);
        } else {
            const AutomationValue app = AutomationValue::fromObject(object);
            object->release();
            try {
                answer = run(argc == 3 ? std::string(argv[1]) + " " + argv[2] : std::string(argv[1]), app);
            } catch (const automation::Error& e) {
                answer = std::string("error: ") + e.what();
            }
        }
    }
    if (!ole::failed(started)) {
        com::stopServices();
    }
    std::printf("%s\n", answer.c_str());
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}
