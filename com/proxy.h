#pragma once
// Client-side proxies on Windows: an ole::Dispatch over a system IDispatch (usually COM's own proxy of an
// object in another process), so automation/ calls it like any other object.
//
// - getIDsOfNames goes straight to the system object; invoke converts the argument list once
//   (com/convert.h), calls IDispatch::Invoke and converts back the result and, after a successful call,
//   every by-reference argument, which is written into the caller's variable (what the variable held
//   before is released). *result is Empty after a failure, and a failed call writes nothing back.
// - A host exception (0x80020009) keeps every field of the system's exception record: code, source,
//   description, help file, help context, status (a deferred fill-in is run first).
// - Statuses are the system's: a server that went away gives what COM gives (e.g. 0x800706BA).
// - The proxy holds one reference to the system object and releases it with its last release().

#include "ole/dispatch.h"

#include <windows.h>

#include <ole2.h>

namespace com {

// A new proxy for `object`, with a reference of its own (the caller keeps its own); nullptr for null.
ole::Dispatch* wrapSystemDispatch(IDispatch* object);

// The system object a proxy stands for (no new reference); nullptr for anything that is not a proxy.
IDispatch* systemDispatchOf(ole::Unknown* object);

} // namespace com
