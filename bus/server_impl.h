#pragma once
// The inside of bus::Server, shared by the files of its serving core; not part of the public interface.
// server.cpp: set-up, tear-down and the public members; server_pump.cpp: the event loop's turn of input,
// output and serving; server_listening.cpp: the direct socket and taking its connections (over
// bus/direct_listener); server_direct.cpp: the direct connections once taken (over bus/direct_connection,
// bus/poll_set); server_peers.cpp: the peer checks and departures; server_callbacks.cpp: the vtables and
// the sd-bus callbacks; server_controls.cpp: control objects and events; server_serving.cpp: serving a
// queued dispatch call, and server_invoke.cpp an Invoke among them; server_replies.cpp: their error
// replies.

#include "bus/call_queue.h"
#include "bus/direct_connection.h"
#include "bus/direct_limits.h"
#include "bus/direct_listener.h"
#include "bus/handle.h"
#include "bus/object_table.h"
#include "bus/poll_set.h"
#include "bus/server.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace bus {

namespace serving {

// Answers, on the bus only, where the direct socket is.
inline constexpr const char* kDirectInterface = "org.drawlink.Direct1";
// The bus daemon's own name: the sender of its signals and replies.
inline constexpr const char* kBusDaemonName = "org.freedesktop.DBus";

// n of "/org/drawlink/obj/<n>", or 0 when the path is not of that form (no leading zeros, no sign).
std::uint64_t objectIdFromPath(const char* path);
std::string pathOfId(std::uint64_t id);

// The CLOCK_MONOTONIC time in microseconds, as Server::timeout() tells it.
std::uint64_t monotonicMicroseconds();

// The interfaces every connection of the server carries (server_callbacks.cpp).
extern const sd_bus_vtable kDispatchVtable[];
extern const sd_bus_vtable kRunningVtable[];
extern const sd_bus_vtable kDirectVtable[];

// An error reply of this wire's own (`name` one of kErrorStatus, kErrorBadValue) to `call`.
int replyStatusError(sd_bus_message* call, const char* name, ole::Status status, const std::string& message,
                     std::uint32_t argumentError);
// A host exception with every field of `info` (server_replies.cpp), and one that says only `description`.
int replyException(sd_bus_message* call, const ole::ExcepInfo& info);
int replyExceptionText(sd_bus_message* call, const std::string& description);

} // namespace serving

class Server::Impl {
public:
    explicit Impl(sd_bus* bus) : m_bus(SharedBus::share(bus)), m_uid(::geteuid()) {}
    ~Impl();

    ole::Status setUp();

    // What the server knows of a peer besides its references (those are in the object table).
    struct Peer {
        bool allowed = false;
        bool called = false;
    };
    struct Control {
        Impl* impl = nullptr;
        std::string path;
        std::string interfaceName;
        std::vector<ControlMethod> methods;
        std::vector<std::string> signatures;
        std::vector<sd_bus_vtable> vtable;
        Slot slot;
    };

    // What a peer's credentials say of it; kUnknown when they could not be read (no descriptor free,
    // the daemon busy): asked again at its next message, never taken as a refusal.
    enum class PeerCheck { kAllowed, kRefused, kUnknown };

    // Peers.
    PeerCheck checkPeer(const char* sender);
    void peerGone(const std::string& name);
    // Who sent `m`: the sender the daemon wrote, or the name a direct connection was given when it
    // was accepted (a client writes the sender field of its own messages there, so it is never read).
    const char* peerOf(sd_bus_message* m) const;

    // The direct connections.
    void startListening();
    void stopListening();
    void acceptPeers();
    // Whether the connection `fd` of process `pid` may be taken; logs the first refusal in a row.
    bool admit(pid_t pid);
    // No descriptor for another connection: the listener is left unwatched (so a connection waiting
    // in its backlog cannot wake the loop over and over) until a connection closes or a second passes.
    void pauseListener(int error);
    void resumeListener();
    // 0, or the errno of what failed (the connection is closed then).
    int addDirect(int fd, const std::string& name, pid_t pid, bool busPeersName);
    // Handles at most `messages` messages of a connection; true when it had more.
    bool takeTurn(DirectConnection& direct, unsigned messages);
    // Whether the client of `direct` may send a message of `size` now (bus/direct_limits.h), and whether
    // one that waits unread for want of room now fits.
    bool admitMessage(const DirectConnection& direct, std::size_t size) const;
    bool admissibleNow(const DirectConnection& direct) const;
    // Whether the calls of `sender` may be served now: not while its direct connection's output is full.
    bool mayServe(const std::string& sender) const;
    void log(const std::string& line) const;
    // Handles what a peer's direct connection holds: what it wrote there before a message on the bus
    // comes first (a Release there, then a question on the bus about its references).
    void drainDirectOf(const char* name);
    void reapDirect();
    // The direct connection `m` came over; nullptr for the bus (or a connection let go meanwhile).
    DirectConnection* directOf(sd_bus_message* m) const;
    // One reference more of `peer` to `id`, given in a reply to `m`.
    void giveReference(const std::string& peer, std::uint64_t id, sd_bus_message* m);
    // The end of a connection named after a bus peer that is still there: what came over it goes (the
    // references it took and kept, its queued calls); the peer keeps the rest.
    void dropWhatItTook(const DirectConnection& direct);
    bool insideCallback() const;
    void refreshWatches();
    bool outputWaiting() const;

    // Serving.
    void serve(QueuedCall& call);
    void serveGetIDsOfNames(QueuedCall& call, ole::Dispatch* target);
    void serveInvoke(QueuedCall& call, ole::Dispatch* target);

    // sd-bus callbacks.
    static int onFilter(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int findObject(sd_bus* bus, const char* path, const char* interface, void* userdata, void** found,
                          sd_bus_error* error);
    static int enumerateObjects(sd_bus* bus, const char* prefix, void* userdata, char*** nodes, sd_bus_error* error);
    static int onQueued(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onRelease(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onGetTypeInfo(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onGetObject(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onControl(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onAddress(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onSubscribe(sd_bus_message* m, void* userdata, sd_bus_error* error);

    // Events.
    bool addEventsTo(sd_bus* bus, Slot& slot);
    // The objects of the bus on a direct connection: dispatch, the running object, events if exported.
    bool addObjectsTo(DirectConnection& direct);
    void sendEvent(std::string_view member, char type, const std::vector<std::string>& values);

    SharedBus m_bus;
    uid_t m_uid;
    // The slots go before the tables they reach (members are destroyed last first).
    std::unordered_map<std::string, Peer> m_peers;
    ObjectTable m_table;
    CallQueue m_queue;
    std::map<std::string, std::uint64_t> m_running; // class id "{...}" -> object
    std::vector<std::unique_ptr<Control>> m_controls;
    Slot m_filterSlot;
    Slot m_objectSlot;
    Slot m_enumeratorSlot;
    Slot m_matchSlot;
    Slot m_runningSlot;
    bool m_serving = false;
    std::string m_currentCaller;
    std::function<void(const std::string&)> m_peerGoneHandler;
    std::function<std::string()> m_exclusiveCaller;
    std::function<std::string(ole::Dispatch*)> m_kindOf;
    std::function<const ole::TypeDescription*(ole::Dispatch*)> m_typeOf;
    // The poll set behind fd(): the bus, the listening socket and every direct connection.
    PollSet m_poll;
    std::unique_ptr<DirectListener> m_listener;
    DirectLimits m_limits;
    std::size_t m_connectionsAllowed = 0;
    bool m_listenerPaused = false;
    std::uint64_t m_listenerResumeAt = 0;
    bool m_refusing = false; // a refusal was logged and no connection was taken since
    bool m_busMore = false;  // the bus's turn ended with messages left
    std::function<void(const std::string&)> m_log;
    Slot m_addressSlot;
    sd_id128_t m_serverId{};
    std::vector<std::unique_ptr<DirectConnection>> m_direct;
    std::unordered_map<sd_bus*, DirectConnection*> m_directByBus;
    // The process of each bus peer that asked for the socket: its direct connection takes that
    // peer's name, so both of its connections hold one set of references.
    std::unordered_map<pid_t, std::string> m_askedBy;
    std::uint64_t m_nextAnonymous = 1;
    // Events: exported once asked; the bus peers that subscribed there (direct ones are marked on
    // their connection).
    bool m_eventsExported = false;
    Slot m_eventsSlot;
    std::set<std::string, std::less<>> m_eventSubscribers;
};

} // namespace bus
