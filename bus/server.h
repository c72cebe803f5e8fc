#pragma once
// The server side: exports local dispatch objects to other processes over the session bus.
//
// Dispatch calls (GetIDsOfNames, Invoke) are never handled inside sd-bus callbacks: each one is kept
// (its message referenced) in a queue in arrival order and answered later, when the host's event loop
// asks the server to serve it. One call is served at a time. A served call may take as long as it
// likes: the host may run a nested input loop inside Dispatch::invoke and keep calling processIo()
// there, which queues further dispatch calls (none is rejected) and serves control objects,
// introspection, Release and the running-object table at once.
//
// Typical integration (the host uses a socket notifier and a timer; this class stays toolkit-free):
//
//   bus::startServices();
//   std::unique_ptr<bus::Server> server;
//   bus::Server::create(bus::servicesBus(), &server);
//   server->registerActiveObject(bus::kDrawhostClassId, application);
//   // watch server->fd() for server->events(); arm a timer for server->timeout();
//   // on either: server->pump();   then re-read events() and timeout()
//   // in a nested input loop: server->processIo() only.
//
// Every incoming call is checked first: its sender must run as this process's effective user (the
// sender's credentials are asked of the bus once per peer), else it gets AccessDenied.
//
// Direct connections: once it has a running object, the server also listens on a socket of its own in
// a mode-0700 folder under $XDG_RUNTIME_DIR; org.drawlink.Direct1.Address() at /org/drawlink/running
// (on the bus) tells where. A connection is accepted only from a process of this user (the kernel's
// peer credentials) and carries the same objects and interfaces. A connection from a process that
// asked for the address on the bus takes that peer's bus name, so its references and calls are that
// peer's; closing it gives back what came over it (the references given there and not released there,
// its waiting calls) and leaves the peer on the bus with the rest. A connection of a process that
// never asked is a peer of its own: closing it is leaving. How many connections it takes, and how
// many messages one has handled in a turn, is in bus/direct_limits.h.
//
// References: every object path in a reply counts one reference for the calling peer, Release drops
// one, and when a peer leaves the bus all its references are dropped, its queued calls discarded and
// the peer-gone handler told. An object stays exported (at the same path) while any peer holds a
// reference or it is the registered running object; the server holds one local reference meanwhile.
//
// Single-threaded: use a server only on the thread that owns its connection.

#include "ole/dispatch.h"
#include "ole/guid.h"
#include "ole/status.h"
#include "ole/type_info.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sd_bus;

namespace bus {

// What a control method answers: a string (when it has one) or a D-Bus error.
struct ControlResult {
    std::string value;
    std::string errorName; // non-empty: reply with this error and errorMessage instead
    std::string errorMessage;

    static ControlResult ok(std::string value = {}) { return {std::move(value), {}, {}}; }
    static ControlResult error(std::string name, std::string message) {
        return {{}, std::move(name), std::move(message)};
    }
};

// A method of a control object: `inputs` string arguments in, one string out when `returnsString`.
// Handlers run inside the bus's dispatch (at once, also during a served call): they must not call
// processIo(), pump() or serveNext(), and should only record what the host is to do.
struct ControlMethod {
    enum class Returns { kNothing, kString };
    std::string name;
    unsigned inputs = 0;
    Returns returns = Returns::kNothing;
    std::function<ControlResult(const std::vector<std::string>& arguments)> handler;
};

class Server {
public:
    // Makes a server on `bus` (not owned; a reference is kept). kNotInitialized for a null bus;
    // another failing status when the bus refuses the registrations.
    static ole::Status create(sd_bus* bus, std::unique_ptr<Server>* out);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Names. requestName fails with kAccessDenied when another connection owns the name.
    ole::Status requestName(std::string_view name);
    ole::Status releaseName(std::string_view name);

    // Running-object table: exports `object`, keeps it exported until revoked, answers
    // Running1.GetObject for the class and owns runningObjectName(classId).
    ole::Status registerActiveObject(const ole::Guid& classId, ole::Dispatch* object);
    ole::Status revokeActiveObject(const ole::Guid& classId);

    // An object answered at once, never queued: `interfaceName` at `path` with the given methods
    // (introspectable like any other). kInvalidArgument for a bad path, interface or method name.
    ole::Status exportControl(std::string_view path, std::string_view interfaceName,
                              std::vector<ControlMethod> methods);

    // Events: answers Subscribe() and Unsubscribe() of kEventsInterface at kEventsPath, at once (never
    // queued), from any peer of this user on the bus and on its direct connection; emitEvent then sends
    // a signal of that interface from that path to each subscriber where it subscribed: on the bus to
    // its unique name alone (so the daemon writes the sender, which a client checks), on a direct
    // connection over that connection. A peer that leaves is forgotten. A list of handles longer than
    // kEventChunk goes as several signals of the same member, in order.
    static constexpr const char* kEventsPath = "/org/drawlink/events";
    static constexpr const char* kEventsInterface = "org.drawlink.Events1";
    static constexpr std::size_t kEventChunk = 65536;
    ole::Status exportEvents();
    void emitEvent(std::string_view member, const std::vector<std::string>& handles); // signature as
    void emitEvent(std::string_view member, const std::string& text);                 // signature s
    std::size_t eventSubscribers() const;

    // Event-loop integration: one fd that is readable (POLLIN) whenever any of the server's connections
    // (the bus, the direct socket's listener, each direct connection) has something to read or can
    // write what waits; events() (POLLIN, plus POLLOUT while replies wait to be written: re-read it
    // after every processIo() and serveNext()); and the absolute CLOCK_MONOTONIC time in microseconds
    // by which processIo() must run (UINT64_MAX: none).
    int fd() const;
    int events() const;
    std::uint64_t timeout() const;

    // Reads and writes what the socket has, queues dispatch calls, serves everything else. Safe in a
    // nested loop inside a served call; does nothing when called from inside a bus callback.
    // A failing status means the connection is gone.
    ole::Status processIo();
    // Serves the oldest queued dispatch call, unless one is being served already. True when it did.
    bool serveNext();
    // processIo(), then serveNext() until the queue is empty (or one is being served further up).
    ole::Status pump();

    bool serving() const;
    std::size_t queuedCalls() const;
    // The unique bus name of the peer whose call is being served; empty when none is.
    const std::string& currentCaller() const;
    // Called (inside processIo) when a peer that called or held references leaves the bus, after its
    // references were dropped.
    void setPeerGoneHandler(std::function<void(const std::string& uniqueName)> handler);

    // While `holder` names a peer, only that peer's calls are served; the others wait in the queue, in
    // their order (a client's batch is served alone). Empty: every peer takes its turn.
    void setExclusiveCaller(std::function<std::string()> holder);

    // Told, as one line each, what the server refuses or postpones on its own: a direct connection past
    // its limits (bus/direct_limits.h), a listener that cannot take a connection for want of descriptors.
    void setLogHandler(std::function<void(const std::string& line)> handler);

    // Names the kind of an object in Invoke replies (empty: none). Objects of one kind must answer every
    // member name with the same id for the server's whole life: clients keep the ids per kind.
    void setKindSource(std::function<std::string(ole::Dispatch*)> kindOf);
    // What Dispatch1.GetTypeInfo answers for an object (bus/type_info.h): its kind's member table, which
    // must outlive the server; null for an object without one (answered with kNotImplemented).
    void setTypeSource(std::function<const ole::TypeDescription*(ole::Dispatch*)> typeOf);

    // The path `object` is exported at; empty when it is not exported (no peer holds it and it is not
    // a running object).
    std::string pathOf(ole::Dispatch* object) const;
    // Bookkeeping, for tests and diagnostics.
    std::size_t exportedObjects() const;
    std::uint32_t referencesHeldBy(std::string_view peer) const;
    std::size_t knownPeers() const;

    class Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace bus
