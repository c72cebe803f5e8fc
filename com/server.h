#pragma once
// The server side on Windows: serving program objects (ole::Dispatch, e.g. drawhost's object model) to
// other processes through COM.
//
// Typical use in a host program (one thread, a single-threaded apartment):
//
//   com::startServices();
//   com::registerClass(ole::kHostProgId, ole::kDrawhostClassId, L"C:\\...\\drawhost.exe");  // once
//   std::unique_ptr<com::RunningObject> running;
//   com::RunningObject::publish(ole::kDrawhostClassId, application, &running);  // ROT + class factory
//   ... a message loop (GetMessage/DispatchMessage): COM delivers the calls through it ...
//   running.reset();                       // revokes both
//   com::stopServices();
//
// Right after a fresh `wineboot` the first publish can fail with 0x800706BA until the prefix's services
// are up: a host retries for a while and reports when it is registered.
//
// Calls arrive on the apartment's thread, through its message loop; a member may run a nested loop
// (PeekMessage/DispatchMessage) and further calls are then delivered inside it.

#include "ole/dispatch.h"
#include "ole/guid.h"
#include "ole/status.h"
#include "ole/type_info.h"

#include <windows.h>

#include <ole2.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace com {

// A system IDispatch serving `object` (a stub; it holds a reference to the object). The caller owns the
// one reference returned. Objects inside results and by-reference write-backs are served the same way,
// and an object of this process that comes back from a client is handed to `object` as itself.
// A proxy (com/proxy.h) gives back the system object it stands for instead of a stub.
IDispatch* serveObject(ole::Dispatch* object);

// The stub's object when `object` is a stub of this process (no new reference); else nullptr.
ole::Dispatch* servedObjectOf(IUnknown* object);

// Where a running object is published: the running-object table and the class object (a program a
// person started), or the class object alone (a program the system started for a client's
// CoCreateInstance with -Embedding: the table's strong reference would keep it running for ever).
enum class Publish { TableAndClass, ClassOnly };

// `object` as the running object of `classId`: in the running-object table (RegisterActiveObject,
// strong) and as the class object for that class (CoRegisterClassObject, a factory that hands out
// `object`, for CoCreateInstance of a running server). Both are revoked when the RunningObject is
// destroyed.
class RunningObject {
public:
    static ole::Status publish(const ole::Guid& classId, ole::Dispatch* object, std::unique_ptr<RunningObject>* out,
                               Publish how = Publish::TableAndClass);
    ~RunningObject();
    RunningObject(const RunningObject&) = delete;
    RunningObject& operator=(const RunningObject&) = delete;

private:
    RunningObject() = default;
    DWORD m_tableCookie = 0;
    DWORD m_factoryCookie = 0;
    bool m_inTable = false;
    bool m_factory = false;
};

// The events of one served object (drawhost.exe: the application) to the sinks clients advise
// through its connection point: the object's stub answers IConnectionPointContainer, whose
// FindConnectionPoint(eventsIid) gives the point; Advise takes a sink (an IDispatch, the events
// interface's dispatch form) and Unadvise lets it go. One point per object at a time; destroying it
// releases every sink.
class EventPoint {
public:
    EventPoint(ole::Dispatch* object, const ole::Guid& eventsIid);
    ~EventPoint();
    EventPoint(const EventPoint&) = delete;
    EventPoint& operator=(const EventPoint&) = delete;

    bool hasSinks() const;
    // Calls member `id` of every sink with `args` (in call order, converted as results are); a sink
    // that fails or has gone is left out of this call only.
    void fire(ole::DispId id, const std::vector<ole::Variant>& args);

    struct Point; // the system's IConnectionPoint

private:
    ole::Dispatch* m_object;
    Point* m_point;
};

// Where a served object's type information comes from: its kind's member table, or null for an
// object without one (GetTypeInfoCount then says 0). The stubs answer GetTypeInfo with the system's
// type information made from that table (CreateDispTypeInfo: one function per invoke kind of each
// member, a put taking the value last), made once per table. The tables must live as long as the
// process.
void setTypeSource(std::function<const ole::TypeDescription*(ole::Dispatch*)> typeOf);

// Calls `callback` on the thread that made it so, each time the last object this process serves is
// released by its clients while no client holds a lock on the server (IClassFactory::LockServer): a
// server the system started ends then. An empty callback stops the calls.
void notifyWhenUnused(std::function<void()> callback);

// Registers `progId` -> `classId` -> LocalServer32 `serverCommand` for the current user
// (HKEY_CURRENT_USER\Software\Classes), in the 64-bit and the 32-bit registry view, so clients of both
// word sizes find it. Where the system does not show the user's classes in HKEY_CLASSES_ROOT (Wine), the
// same keys go to the machine's classes as well (in that view), unless the machine's classes hold the
// ProgID already (an installer registered it). `written` says where it wrote. unregisterClass removes
// the keys in the places given (by default all); a missing key is not an error. A program that
// registers itself for its run removes only what it wrote, so an installed registration outlives it.
enum class ClassRoots : unsigned { User = 1, Machine64 = 2, Machine32 = 4, All = 7 };
ole::Status registerClass(std::string_view progId, const ole::Guid& classId, std::u16string_view serverCommand,
                          ClassRoots* written = nullptr);
ole::Status unregisterClass(std::string_view progId, const ole::Guid& classId, ClassRoots roots = ClassRoots::All);

} // namespace com
