#pragma once
// The one conversion between the program's values (ole::Variant, ole::SafeArray, ole::Dispatch) and the
// system's (VARIANT, SAFEARRAY, IDispatch), used by the proxies and stubs of com/ only.
//
// Both directions make owning copies: strings and arrays are duplicated, objects get a reference of
// their own. An object crossing from the program becomes a stub (com/server.h), unless it is a proxy,
// which hands over the system object it stands for; an object crossing from the system becomes a
// proxy (com/proxy.h), unless it is one of this process's stubs, which hands over the program's object
// it serves. So an object that goes out and comes back is the same object, never a wrapper of a wrapper.

#include "ole/dispatch.h"
#include "ole/status.h"
#include "ole/variant.h"

#include <windows.h>

#include <ole2.h>

namespace com::detail {

// `dst` must be empty (VariantInit / variantInit). On failure `dst` stays empty and the status says why
// (kBadVarType for a kind the other side has no form for, kInvalidArgument for a text past
// ole::kMaxTextUnits, kOutOfMemory).
ole::Status toSystem(const ole::Variant& src, VARIANT& dst);
ole::Status toProgram(const VARIANT& src, ole::Variant& dst);

// Objects, each returned with a new reference; nullptr for a null object or when the system object
// offers no IDispatch.
IDispatch* systemDispatchFor(ole::Unknown* object);
ole::Dispatch* oleDispatchFor(IUnknown* object);

// Provided by proxy.cpp and server.cpp for the conversion.
ole::Dispatch* makeProxy(IDispatch* object);  // new proxy, holding its own reference
IDispatch* proxyTarget(ole::Unknown* object); // the system object of a proxy (no new reference), else nullptr
IDispatch* makeStub(ole::Dispatch* object);   // new stub, holding its own reference
ole::Dispatch* stubTarget(IUnknown* object);  // the program object of a stub of this process, else nullptr

inline ole::Guid toGuid(const GUID& id) {
    ole::Guid g;
    g.data1 = id.Data1;
    g.data2 = id.Data2;
    g.data3 = id.Data3;
    for (int i = 0; i < 8; ++i) {
        g.data4[i] = id.Data4[i];
    }
    return g;
}

inline GUID toSystemGuid(const ole::Guid& id) {
    GUID g;
    g.Data1 = id.data1;
    g.Data2 = id.data2;
    g.Data3 = id.data3;
    for (int i = 0; i < 8; ++i) {
        g.Data4[i] = id.data4[i];
    }
    return g;
}

} // namespace com::detail
