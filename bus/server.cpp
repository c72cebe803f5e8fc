#include "bus/server.h"

#include "bus/call_queue.h"
#include "bus/direct_connection.h"
#include "bus/direct_limits.h"
#include "bus/direct_listener.h"
#include "bus/internal.h"
#include "bus/object_table.h"
#include "bus/poll_set.h"
#include "bus/proxy.h"
#include "bus/reply_budget.h"
#include "bus/running.h"
#include "bus/type_info.h"
#include "bus/wire.h"
#include "ole/object.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <poll.h>
#include <set>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace bus {

namespace {

namespace st = ole::status;
namespace vt = ole::vt;

constexpr const char* kObjectPrefixSlash = "/org/drawlink/obj/";
// Answers, on the bus only, where the direct socket is.
constexpr const char* kDirectInterface = "org.drawlink.Direct1";
// The bus daemon's own name: the sender of its signals and replies.
constexpr const char* kBusDaemonName = "org.freedesktop.DBus";
// More arguments than the dispatch interface's callers ever send is a malformed call.
constexpr std::size_t kMaxArguments = 1024;
// n of "/org/drawlink/obj/<n>", or 0 when the path is not of that form (no leading zeros, no sign).
std::uint64_t objectIdFromPath(const char* path) {
    const std::size_t prefix = std::strlen(kObjectPrefixSlash);
    if (path == nullptr || std::strncmp(path, kObjectPrefixSlash, prefix) != 0) {
        return 0;
    }
    const char* digits = path + prefix;
    const char* end = digits + std::strlen(digits);
    if (digits == end || *digits == '0') {
        return 0;
    }
    std::uint64_t id = 0;
    const auto [ptr, ec] = std::from_chars(digits, end, id);
    return ec == std::errc{} && ptr == end ? id : 0;
}

std::string pathOfId(std::uint64_t id) { return kObjectPrefixSlash + std::to_string(id); }

// The values an Invoke writes back: the variable of each by-reference argument.
std::vector<const ole::Variant*> writeBacksOf(const std::vector<ole::Variant>& args,
                                              const std::deque<ole::Variant>& stores) {
    std::vector<const ole::Variant*> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i].vt & vt::kByRef) != 0) {
            values.push_back(&stores[i]);
        }
    }
    return values;
}

int replyStatusError(sd_bus_message* call, const char* name, ole::Status status, const std::string& message,
                     std::uint32_t argumentError) {
    sd_bus_message* raw = nullptr;
    sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name, message.c_str());
    int r = sd_bus_message_new_method_error(call, &raw, &error);
    if (r < 0) {
        return r;
    }
    Message reply(raw);
    r = std::strcmp(name, kErrorStatus) == 0 ? sd_bus_message_append(reply.get(), "uu", status, argumentError)
                                             : sd_bus_message_append(reply.get(), "u", status);
    return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
}

int replyException(sd_bus_message* call, const ole::ExcepInfo& given);

// A host exception that says what could not be sent.
int replyExceptionText(sd_bus_message* call, const std::string& description) {
    ole::ExcepInfo info;
    info.scode = st::kFail;
    info.description = ole::allocStringUtf8(description);
    const int r = replyException(call, info);
    ole::clearExcepInfo(info);
    return r;
}

int replyException(sd_bus_message* call, const ole::ExcepInfo& info) {
    const auto units = [](const ole::OleChar* text) { return ole::stringView(text).size(); };
    if (const auto over =
            overBusLimits(exceptionReplySize(units(info.description), units(info.source), units(info.helpFile)))) {
        return replyExceptionText(call, "The host's exception cannot be sent: " + *over);
    }
    std::string message = ole::utf16ToUtf8(ole::stringView(info.description));
    if (message.empty()) {
        message = ole::statusMessage(info.scode != 0 ? info.scode : st::kException);
    }
    sd_bus_message* raw = nullptr;
    sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(kErrorException, message.c_str());
    int r = sd_bus_message_new_method_error(call, &raw, &error);
    if (r < 0) {
        return r;
    }
    Message reply(raw);
    r = sd_bus_message_append(reply.get(), "uq", info.scode, info.code);
    if (r < 0 || ole::failed(detail::appendWireString(reply.get(), info.source)) ||
        ole::failed(detail::appendWireString(reply.get(), info.description)) ||
        ole::failed(detail::appendWireString(reply.get(), info.helpFile)) ||
        sd_bus_message_append_basic(reply.get(), 'u', &info.helpContext) < 0) {
        return -ENOMEM;
    }
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

} // namespace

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
    int addDirect(int fd, const std::string& name, pid_t pid);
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

namespace {

// Server side: objects in a reply are exported and counted for the calling peer once the reply is
// sent; paths in arguments are looked up in the table and count nothing.
class ServerMapper final : public ObjectMapper {
public:
    explicit ServerMapper(Server::Impl& impl) : m_impl(impl) {}
    std::string pathOf(ole::Unknown* object) override {
        void* dispatch = nullptr;
        if (ole::failed(object->queryInterface(ole::kDispatchInterfaceId, &dispatch))) {
            return {};
        }
        auto* d = static_cast<ole::Dispatch*>(dispatch);
        const std::uint64_t id = m_impl.m_table.exportObject(d);
        if (m_impl.m_kindOf && m_kinds.size() < kMaxKindsPerReply &&
            std::find(m_exported.begin(), m_exported.end(), id) == m_exported.end()) {
            std::string kind = m_impl.m_kindOf(d);
            if (!kind.empty() && kind.size() <= kMaxKindName) {
                m_kinds.emplace_back(id, std::move(kind));
            }
        }
        d->release();
        m_exported.push_back(id);
        return pathOfId(id);
    }
    ole::Dispatch* objectAt(const char* path) override {
        ole::Dispatch* object = m_impl.m_table.objectAt(objectIdFromPath(path));
        if (object != nullptr) {
            object->addRef();
        }
        return object;
    }
    // The reply went out: each path in it is one more reference of the peer (none when it is gone).
    void commit(const std::string& peer) {
        for (std::uint64_t id : m_exported) {
            m_impl.m_table.addReference(peer, id);
        }
        m_exported.clear();
    }
    void rollback() {
        for (std::uint64_t id : m_exported) {
            m_impl.m_table.dropIfUnused(id);
        }
        m_exported.clear();
    }
    // The kinds of the objects in the reply, each object once: a(os).
    int appendKinds(sd_bus_message* m) const {
        int r = sd_bus_message_open_container(m, 'a', "(os)");
        for (std::size_t i = 0; r >= 0 && i < m_kinds.size(); ++i) {
            r = sd_bus_message_append(m, "(os)", pathOfId(m_kinds[i].first).c_str(), m_kinds[i].second.c_str());
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

private:
    Server::Impl& m_impl;
    std::vector<std::uint64_t> m_exported;
    std::vector<std::pair<std::uint64_t, std::string>> m_kinds;
};

const sd_bus_vtable kDispatchVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("GetIDsOfNames", "asu", SD_BUS_PARAM(names) SD_BUS_PARAM(locale), "ai", SD_BUS_PARAM(ids),
                             Server::Impl::onQueued, 0),
    SD_BUS_METHOD_WITH_NAMES("Invoke", "iuqa(qv)aib",
                             SD_BUS_PARAM(member) SD_BUS_PARAM(locale) SD_BUS_PARAM(flags) SD_BUS_PARAM(args)
                                 SD_BUS_PARAM(namedIds) SD_BUS_PARAM(wantResult),
                             "u(qv)a(u(qv))a(os)",
                             SD_BUS_PARAM(status) SD_BUS_PARAM(result) SD_BUS_PARAM(writeBacks) SD_BUS_PARAM(kinds),
                             Server::Impl::onQueued, 0),
    SD_BUS_METHOD("Release", "", "", Server::Impl::onRelease, SD_BUS_VTABLE_METHOD_NO_REPLY),
    SD_BUS_METHOD_WITH_NAMES("GetTypeInfo", "", "", kTypeInfoSignature, SD_BUS_PARAM(kind) SD_BUS_PARAM(members),
                             Server::Impl::onGetTypeInfo, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kRunningVtable[] = {SD_BUS_VTABLE_START(0),
                                        SD_BUS_METHOD_WITH_NAMES("GetObject", "s", SD_BUS_PARAM(classId), "o",
                                                                 SD_BUS_PARAM(object), Server::Impl::onGetObject, 0),
                                        SD_BUS_METHOD_WITH_NAMES("GetObjectWithKind", "s", SD_BUS_PARAM(classId), "os",
                                                                 SD_BUS_PARAM(object) SD_BUS_PARAM(kind),
                                                                 Server::Impl::onGetObject, 0),
                                        SD_BUS_VTABLE_END};

const sd_bus_vtable kDirectVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("Address", "", "", "s", SD_BUS_PARAM(socket), Server::Impl::onAddress, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kEventsVtable[] = {SD_BUS_VTABLE_START(0),
                                       SD_BUS_METHOD("Subscribe", "", "", Server::Impl::onSubscribe, 0),
                                       SD_BUS_METHOD("Unsubscribe", "", "", Server::Impl::onSubscribe, 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("EntityAdded", "as", SD_BUS_PARAM(handles), 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("EntityModified", "as", SD_BUS_PARAM(handles), 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("EntityErased", "as", SD_BUS_PARAM(handles), 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("CommandStarted", "s", SD_BUS_PARAM(name), 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("CommandEnded", "s", SD_BUS_PARAM(name), 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("DocumentOpened", "s", SD_BUS_PARAM(path), 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("DocumentSaved", "s", SD_BUS_PARAM(path), 0),
                                       SD_BUS_SIGNAL_WITH_NAMES("DocumentClosed", "s", SD_BUS_PARAM(path), 0),
                                       SD_BUS_VTABLE_END};

// Static storage is zeroed before it is initialised, so copies of these carry no stray bytes in the
// parts of the union they do not use.
const sd_bus_vtable kVtableStart[] = {SD_BUS_VTABLE_START(0)};
const sd_bus_vtable kVtableEnd[] = {SD_BUS_VTABLE_END};

// A method entry of a vtable built at run time, every byte set.
sd_bus_vtable methodEntry(const char* member, const char* signature, const char* result,
                          sd_bus_message_handler_t handler) {
    sd_bus_vtable entry;
    std::memset(&entry, 0, sizeof entry);
    entry.type = _SD_BUS_VTABLE_METHOD;
    entry.flags = 0;
    entry.x.method.member = member;
    entry.x.method.signature = signature;
    entry.x.method.result = result;
    entry.x.method.handler = handler;
    entry.x.method.offset = 0;
    entry.x.method.names = "";
    return entry;
}

} // namespace

// ---- set-up and tear-down ---------------------------------------------------------------------------

ole::Status Server::Impl::setUp() {
    if (m_poll.fd() < 0) {
        return st::kOutOfMemory;
    }
    m_poll.watch(sd_bus_get_fd(m_bus.get()), EPOLLIN);
    if (sd_bus_add_filter(m_bus.get(), m_filterSlot.out(), onFilter, this) < 0 ||
        sd_bus_add_fallback_vtable(m_bus.get(), m_objectSlot.out(), kObjectPathPrefix, kDispatchInterface,
                                   kDispatchVtable, findObject, this) < 0 ||
        sd_bus_add_node_enumerator(m_bus.get(), m_enumeratorSlot.out(), kObjectPathPrefix, enumerateObjects, this) <
            0) {
        return st::kFail;
    }
    // One match for every peer: installed before any peer can call, and waited for, so no departure
    // of a peer we know can be missed. (sd_bus_track would add a match and a blocking lookup per peer.)
    if (sd_bus_add_match(m_bus.get(), m_matchSlot.out(),
                         "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                         "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
                         onNameOwnerChanged, this) < 0) {
        return st::kDisconnected;
    }
    return st::kOk;
}

Server::Impl::~Impl() {
    for (auto& [name, id] : m_running) {
        sd_bus_release_name(m_bus.get(), runningObjectName(*ole::parseGuid(name)).c_str());
    }
    stopListening();
    // The host is going: nobody is told of the peers that go with it.
    m_peerGoneHandler = nullptr;
    for (auto& direct : m_direct) {
        direct->markGone();
    }
    m_queue = CallQueue();
    reapDirect();
    // No callback may reach the tables once they start to go: the slots first.
    m_controls.clear();
    m_runningSlot.reset();
    m_matchSlot.reset();
    m_enumeratorSlot.reset();
    m_objectSlot.reset();
    m_filterSlot.reset();
    m_queue = CallQueue();
    sd_bus_flush(m_bus.get());
}

// ---- direct connections -----------------------------------------------------------------------------

// Level-triggered: a connection is watched for writing only while something waits to be written.
// The poll set is changed only when that changes: once per reply that could not be written at once.
void Server::Impl::refreshWatches() {
    const int wanted = sd_bus_get_events(m_bus.get());
    m_poll.watch(sd_bus_get_fd(m_bus.get()), wanted > 0 && (wanted & POLLOUT) != 0 ? EPOLLIN | EPOLLOUT : EPOLLIN);
    for (const auto& direct : m_direct) {
        if (!direct->gone()) {
            m_poll.watch(direct->socket(), direct->socketEvents());
        }
    }
}

bool Server::Impl::outputWaiting() const {
    const int wanted = sd_bus_get_events(m_bus.get());
    return (wanted > 0 && (wanted & POLLOUT) != 0) ||
           std::any_of(m_direct.begin(), m_direct.end(),
                       [](const auto& direct) { return !direct->gone() && direct->outputWaiting(); });
}

bool Server::Impl::insideCallback() const {
    return sd_bus_get_current_message(m_bus.get()) != nullptr ||
           std::any_of(m_direct.begin(), m_direct.end(),
                       [](const auto& direct) { return sd_bus_get_current_message(direct->bus()) != nullptr; });
}

const char* Server::Impl::peerOf(sd_bus_message* m) const {
    sd_bus* bus = sd_bus_message_get_bus(m);
    if (bus == m_bus.get()) {
        return sd_bus_message_get_sender(m);
    }
    const auto direct = m_directByBus.find(bus);
    return direct != m_directByBus.end() ? direct->second->name().c_str() : nullptr;
}

void Server::Impl::startListening() {
    if (m_listener) {
        return;
    }
    m_listener = DirectListener::open(std::getenv("XDG_RUNTIME_DIR"));
    if (!m_listener) {
        return;
    }
    if (sd_bus_add_object_vtable(m_bus.get(), m_addressSlot.out(), kRunningPath, kDirectInterface, kDirectVtable,
                                 this) < 0 ||
        sd_id128_randomize(&m_serverId) < 0) {
        m_addressSlot.reset();
        m_listener.reset();
        return;
    }
    rlimit descriptors{};
    m_connectionsAllowed = connectionsAllowed(m_limits, ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
                                                                descriptors.rlim_cur != RLIM_INFINITY
                                                            ? static_cast<std::size_t>(descriptors.rlim_cur)
                                                            : m_limits.total + m_limits.reservedDescriptors);
    m_poll.watch(m_listener->fd(), EPOLLIN);
}

void Server::Impl::stopListening() {
    if (!m_listener) {
        return;
    }
    m_addressSlot.reset();
    m_poll.forget(m_listener->fd());
    m_listener.reset();
}

namespace {

std::uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

constexpr std::uint64_t kListenerPauseMicroseconds = 1000000;

} // namespace

void Server::Impl::acceptPeers() {
    while (m_listener && !m_listenerPaused) {
        DirectListener::Accepted accepted = m_listener->accept(m_uid);
        if (accepted.outcome == DirectListener::Accepted::Outcome::kNoDescriptors) {
            pauseListener(accepted.error);
        }
        if (accepted.outcome != DirectListener::Accepted::Outcome::kConnection) {
            return;
        }
        if (!admit(accepted.pid)) {
            continue;
        }
        std::string name;
        if (const auto asked = m_askedBy.find(accepted.pid); asked != m_askedBy.end()) {
            name = asked->second;
            m_askedBy.erase(asked);
        }
        const bool taken = name.empty() || std::any_of(m_direct.begin(), m_direct.end(), [&](const auto& direct) {
                               return !direct->gone() && direct->name() == name;
                           });
        if (taken) {
            name = "direct." + std::to_string(m_nextAnonymous++);
        }
        if (const int error = addDirect(accepted.socket.release(), name, accepted.pid);
            error == EMFILE || error == ENFILE) {
            pauseListener(error);
        }
    }
}

bool Server::Impl::admit(pid_t pid) {
    std::size_t open = 0;
    std::size_t ofProcess = 0;
    for (const auto& direct : m_direct) {
        if (!direct->gone()) {
            ++open;
            ofProcess += direct->pid() == pid ? 1 : 0;
        }
    }
    const Admission admission = admitConnection(m_limits, m_connectionsAllowed, ofProcess, open);
    if (admission == Admission::kAdmitted) {
        m_refusing = false;
        return true;
    }
    if (!m_refusing) {
        log(refusalText(admission, m_limits, m_connectionsAllowed, pid));
        m_refusing = true;
    }
    return false;
}

void Server::Impl::pauseListener(int error) {
    m_poll.forget(m_listener->fd());
    m_listenerPaused = true;
    m_listenerResumeAt = monotonicMicroseconds() + kListenerPauseMicroseconds;
    log(std::string("the direct socket cannot take a connection now (") + std::strerror(error) +
        "): it waits until a connection closes or a second has passed");
}

void Server::Impl::resumeListener() {
    if (!m_listenerPaused || !m_listener) {
        return;
    }
    m_listenerPaused = false;
    m_poll.watch(m_listener->fd(), EPOLLIN);
}

void Server::Impl::log(const std::string& line) const {
    if (m_log) {
        m_log(line);
    }
}

bool Server::Impl::addObjectsTo(DirectConnection& direct) {
    sd_bus* bus = direct.bus();
    return sd_bus_add_filter(bus, direct.newSlot().out(), onFilter, this) >= 0 &&
           sd_bus_add_fallback_vtable(bus, direct.newSlot().out(), kObjectPathPrefix, kDispatchInterface,
                                      kDispatchVtable, findObject, this) >= 0 &&
           sd_bus_add_node_enumerator(bus, direct.newSlot().out(), kObjectPathPrefix, enumerateObjects, this) >= 0 &&
           sd_bus_add_object_vtable(bus, direct.newSlot().out(), kRunningPath, kRunningInterface, kRunningVtable,
                                    this) >= 0 &&
           (!m_eventsExported || addEventsTo(bus, direct.newSlot()));
}

int Server::Impl::addDirect(int fd, const std::string& name, pid_t pid) {
    int error = 0;
    std::unique_ptr<DirectConnection> direct =
        DirectConnection::make(fd, m_serverId, name, pid, m_limits.outputBytes, &error);
    if (!direct) {
        return error;
    }
    if (!addObjectsTo(*direct)) {
        return EPROTO;
    }
    m_peers[name].allowed = true;
    m_table.addPeer(name);
    m_directByBus[direct->bus()] = direct.get();
    m_poll.watch(direct->socket(), EPOLLIN);
    m_poll.watch(direct->relayEnd(), EPOLLIN);
    m_direct.push_back(std::move(direct));
    return 0;
}

void Server::Impl::drainDirectOf(const char* name) {
    for (const auto& direct : m_direct) {
        if (direct->gone() || direct->name() != name || sd_bus_get_current_message(direct->bus()) != nullptr) {
            continue;
        }
        // Bounded too: a client that floods its connection cannot hold the bus's message here.
        direct->more = takeTurn(*direct, 16 * m_limits.messagesPerTurn);
    }
}

bool Server::Impl::takeTurn(DirectConnection& direct, unsigned messages) {
    return direct.takeTurn(messages, m_poll.hungUp(direct.socket()),
                           [&](std::size_t size) { return admitMessage(direct, size); });
}

bool Server::Impl::admitMessage(const DirectConnection& direct, std::size_t size) const {
    // Held: what every client has sent and not been served, in messages being read and calls waiting.
    std::size_t held = m_queue.bytes();
    for (const auto& other : m_direct) {
        held += other->gone() ? 0 : other->messageBytesHeld();
    }
    return bus::admitMessage(m_limits, size, m_queue.bytesOf(direct.name()), m_queue.limits().bytes, held);
}

bool Server::Impl::admissibleNow(const DirectConnection& direct) const {
    const std::size_t size = direct.nextMessageSize();
    return size != 0 && !direct.outputFull() && admitMessage(direct, size);
}

bool Server::Impl::mayServe(const std::string& sender) const {
    return std::none_of(m_direct.begin(), m_direct.end(), [&](const auto& direct) {
        return !direct->gone() && direct->name() == sender && direct->outputFull();
    });
}

void Server::Impl::reapDirect() {
    std::vector<std::unique_ptr<DirectConnection>> gone;
    for (auto it = m_direct.begin(); it != m_direct.end();) {
        if ((*it)->gone()) {
            gone.push_back(std::move(*it));
            it = m_direct.erase(it);
        } else {
            ++it;
        }
    }
    if (!gone.empty()) {
        resumeListener();
    }
    for (auto& direct : gone) {
        m_poll.forget(direct->socket());
        m_poll.forget(direct->relayEnd());
        m_directByBus.erase(direct->bus());
        // Its end is its client's end: the same as leaving the bus.
        peerGone(direct->name());
        // A call being served keeps its message, and with it the connection object, until it is answered.
        direct.reset();
    }
}

int Server::Impl::onAddress(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    sd_bus_creds* raw = nullptr;
    pid_t pid = 0;
    if (sender == nullptr || sd_bus_get_name_creds(sd_bus_message_get_bus(m), sender, SD_BUS_CREDS_PID, &raw) < 0 ||
        sd_bus_creds_get_pid(raw, &pid) < 0) {
        sd_bus_creds_unref(raw);
        return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "The caller's process is not known");
    }
    sd_bus_creds_unref(raw);
    self->m_askedBy[pid] = sender;
    return sd_bus_reply_method_return(m, "s", self->m_listener->path().c_str());
}

// ---- peers ------------------------------------------------------------------------------------------

Server::Impl::PeerCheck Server::Impl::checkPeer(const char* sender) {
    // Unique names are never reused on a bus, so one answer per peer holds for its whole life.
    const auto known = m_peers.find(sender);
    if (known != m_peers.end()) {
        return known->second.allowed ? PeerCheck::kAllowed : PeerCheck::kRefused;
    }
    const std::optional<uid_t> user = detail::ownerUser(m_bus.get(), sender);
    if (!user) {
        return PeerCheck::kUnknown;
    }
    const bool allowed = *user == m_uid;
    m_peers[sender].allowed = allowed;
    if (allowed) {
        m_table.addPeer(sender);
    }
    return allowed ? PeerCheck::kAllowed : PeerCheck::kRefused;
}

void Server::Impl::peerGone(const std::string& name) {
    const auto it = m_peers.find(name);
    if (it == m_peers.end()) {
        return;
    }
    const bool called = it->second.called;
    m_peers.erase(it);
    m_eventSubscribers.erase(name);
    for (auto& direct : m_direct) {
        if (direct->name() == name) {
            direct->markGone(); // closed once processing is done (we may be inside its callback)
        }
    }
    std::erase_if(m_askedBy, [&](const auto& asked) { return asked.second == name; });
    // Its queued calls would be answered to no one; a call being served finishes and its reply is lost.
    m_queue.dropSender(name);
    const bool heldAny = m_table.removePeer(name);
    if ((called || heldAny) && m_peerGoneHandler) {
        m_peerGoneHandler(name);
    }
}

// ---- callbacks --------------------------------------------------------------------------------------

int Server::Impl::onFilter(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    // A direct connection's user was checked by the kernel when it was accepted.
    if (sd_bus_message_get_bus(m) != self->m_bus.get()) {
        return 0;
    }
    // Every message is checked, not only calls: a unicast signal reaches our handlers too. The bus
    // daemon writes each message's sender itself, so no client can pose as the daemon.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender != nullptr && std::strcmp(sender, kBusDaemonName) == 0) {
        return 0;
    }
    const PeerCheck check = sender != nullptr ? self->checkPeer(sender) : PeerCheck::kRefused;
    if (check == PeerCheck::kAllowed) {
        if (!self->m_direct.empty()) {
            self->drainDirectOf(sender);
        }
        return 0;
    }
    if (check == PeerCheck::kUnknown) {
        if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0) {
            sd_bus_reply_method_errorf(m, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                       "This server cannot check the caller's user now; call again");
        }
        return 1;
    }
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0) {
        sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "Only processes of user %u may call this server",
                                   static_cast<unsigned>(self->m_uid));
    }
    return 1;
}

int Server::Impl::findObject(sd_bus* /*bus*/, const char* path, const char* /*interface*/, void* userdata, void** found,
                             sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    if (self->m_table.objectAt(objectIdFromPath(path)) == nullptr) {
        return 0;
    }
    *found = self;
    return 1;
}

int Server::Impl::enumerateObjects(sd_bus* /*bus*/, const char* /*prefix*/, void* userdata, char*** nodes,
                                   sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    const std::vector<ObjectTable::Id> ids = self->m_table.ids();
    auto** list = static_cast<char**>(std::calloc(ids.size() + 1, sizeof(char*)));
    if (list == nullptr) {
        return -ENOMEM;
    }
    std::size_t n = 0;
    for (const ObjectTable::Id id : ids) {
        list[n] = ::strdup(pathOfId(id).c_str());
        if (list[n] == nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                std::free(list[i]);
            }
            std::free(list);
            return -ENOMEM;
        }
        ++n;
    }
    *nodes = list;
    return 0;
}

int Server::Impl::onQueued(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const std::uint64_t id = objectIdFromPath(sd_bus_message_get_path(m));
    if (self->m_table.objectAt(id) == nullptr) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "No object at %s", sd_bus_message_get_path(m));
    }
    const char* sender = self->peerOf(m);
    if (sender == nullptr) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "The caller is not known");
    }
    auto peer = self->m_peers.find(sender);
    if (peer != self->m_peers.end()) {
        peer->second.called = true;
    }
    // Answered later, outside sd-bus's dispatch (sd_bus_process is not reentrant and a call may run
    // a nested input loop): keep the message and reply to it when it is served.
    QueuedCall call;
    call.message = Message::share(m);
    call.objectId = id;
    call.sender = sender;
    call.kind = std::strcmp(sd_bus_message_get_member(m), "Invoke") == 0 ? QueuedCall::Kind::kInvoke
                                                                         : QueuedCall::Kind::kGetIDsOfNames;
    call.bytes = messageBytes(m);
    if (auto refusal = self->m_queue.push(std::move(call))) {
        return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, refusal->c_str());
    }
    return 1;
}

int Server::Impl::onRelease(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const std::uint64_t id = objectIdFromPath(sd_bus_message_get_path(m));
    const char* sender = self->peerOf(m);
    if (sender == nullptr || !self->m_table.dropReference(sender, id)) {
        return sd_bus_error_setf(error, kErrorStatus, "The caller holds no reference to %s",
                                 sd_bus_message_get_path(m));
    }
    return sd_bus_reply_method_return(m, "");
}

// Answered at once, also during a served call: a kind's members are fixed, nothing is invoked.
int Server::Impl::onGetTypeInfo(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    ole::Dispatch* object = self->m_table.objectAt(objectIdFromPath(sd_bus_message_get_path(m)));
    const ole::TypeDescription* type = object != nullptr && self->m_typeOf ? self->m_typeOf(object) : nullptr;
    if (type == nullptr) {
        return replyStatusError(m, kErrorStatus, st::kNotImplemented, "The object has no type information", 0);
    }
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(m, &raw);
    if (r < 0) {
        return r;
    }
    Message reply(raw);
    r = appendTypeDescription(reply.get(), *type);
    return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
}

int Server::Impl::onGetObject(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const char* text = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &text);
    if (r < 0) {
        return r;
    }
    const auto classId = ole::parseGuid(text);
    const auto it = classId ? self->m_running.find(ole::toString(*classId)) : self->m_running.end();
    if (it == self->m_running.end()) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "No running object of class %s", text);
    }
    const std::string path = pathOfId(it->second);
    if (std::strcmp(sd_bus_message_get_member(m), "GetObjectWithKind") == 0) {
        std::string kind = self->m_kindOf ? self->m_kindOf(self->m_table.objectAt(it->second)) : std::string();
        if (kind.size() > kMaxKindName) {
            kind.clear();
        }
        r = sd_bus_reply_method_return(m, "os", path.c_str(), kind.c_str());
    } else {
        r = sd_bus_reply_method_return(m, "o", path.c_str());
    }
    const char* sender = self->peerOf(m);
    if (r >= 0 && sender != nullptr) {
        self->m_table.addReference(sender, it->second);
        self->m_peers[sender].called = true;
    }
    return r;
}

int Server::Impl::onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    // sd-bus cannot match a well-known sender name (it does not know who owns it), so the match rule
    // alone lets any client's unicast NameOwnerChanged through: only the daemon's own is believed.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr || std::strcmp(sender, kBusDaemonName) != 0) {
        return 0;
    }
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) {
        return 0;
    }
    if (name[0] == ':' && newOwner[0] == '\0') {
        self->peerGone(name);
    }
    // Other handlers may want the signal too.
    return 0;
}

int Server::Impl::onControl(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* control = static_cast<Control*>(userdata);
    const char* member = sd_bus_message_get_member(m);
    for (const auto& method : control->methods) {
        if (method.name != member) {
            continue;
        }
        std::vector<std::string> arguments;
        for (unsigned i = 0; i < method.inputs; ++i) {
            const char* text = nullptr;
            const int r = sd_bus_message_read_basic(m, 's', &text);
            if (r <= 0) {
                return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Missing string argument");
            }
            arguments.emplace_back(text);
        }
        ControlResult result;
        try {
            result = method.handler ? method.handler(arguments) : ControlResult::ok();
        } catch (const std::exception& e) {
            return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
        } catch (...) {
            return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "The control handler failed");
        }
        if (!result.errorName.empty()) {
            return sd_bus_error_set(error, result.errorName.c_str(), result.errorMessage.c_str());
        }
        if (const auto over = overBusLimits(controlReplySize(result.value.size()))) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "%s: %s", member, over->c_str());
        }
        return method.returns == ControlMethod::Returns::kString
                   ? sd_bus_reply_method_return(m, "s", result.value.c_str())
                   : sd_bus_reply_method_return(m, "");
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_METHOD, "No method %s", member);
}

// ---- events -----------------------------------------------------------------------------------------

bool Server::Impl::addEventsTo(sd_bus* bus, Slot& slot) {
    return sd_bus_add_object_vtable(bus, slot.out(), Server::kEventsPath, Server::kEventsInterface, kEventsVtable,
                                    this) >= 0;
}

int Server::Impl::onSubscribe(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const bool subscribe = std::strcmp(sd_bus_message_get_member(m), "Subscribe") == 0;
    sd_bus* bus = sd_bus_message_get_bus(m);
    if (bus == self->m_bus.get()) {
        const char* sender = sd_bus_message_get_sender(m);
        if (sender == nullptr) {
            return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "The caller is not known");
        }
        // The peer is known by now (the filter checked its user), so its departure reaches peerGone.
        if (subscribe) {
            self->m_eventSubscribers.emplace(sender);
        } else {
            self->m_eventSubscribers.erase(sender);
        }
    } else if (const auto direct = self->m_directByBus.find(bus); direct != self->m_directByBus.end()) {
        direct->second->subscribed = subscribe;
    }
    return sd_bus_reply_method_return(m, "");
}

void Server::Impl::sendEvent(std::string_view member, char type, const std::vector<std::string>& values) {
    const std::string name(member);
    // One message per connection, sent to every subscriber there: a failure (a full queue, a peer on
    // its way out) costs that subscriber the event, never the host its work.
    const auto make = [&](sd_bus* bus, const char* destination) {
        Message signal;
        if (sd_bus_message_new_signal(bus, signal.out(), Server::kEventsPath, Server::kEventsInterface, name.c_str()) <
            0) {
            return;
        }
        sd_bus_message* raw = signal.get();
        int r = destination != nullptr ? sd_bus_message_set_destination(raw, destination) : 0;
        if (r >= 0 && type == 's') {
            r = sd_bus_message_append_basic(raw, 's', values.empty() ? "" : values.front().c_str());
        } else if (r >= 0) {
            r = sd_bus_message_open_container(raw, 'a', "s");
            for (std::size_t i = 0; r >= 0 && i < values.size(); ++i) {
                r = sd_bus_message_append_basic(raw, 's', values[i].c_str());
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(raw);
            }
        }
        if (r >= 0) {
            sd_bus_send(bus, raw, nullptr);
        }
    };
    for (const std::string& subscriber : m_eventSubscribers) {
        make(m_bus.get(), subscriber.c_str());
    }
    // A subscriber that leaves its replies unread past its bound loses the events too.
    for (const auto& direct : m_direct) {
        if (direct->subscribed && !direct->gone() && !direct->outputFull()) {
            make(direct->bus(), nullptr);
        }
    }
}

// ---- serving ----------------------------------------------------------------------------------------

void Server::Impl::serve(QueuedCall& call) {
    // Our own reference: the peers may release the object while it works (e.g. in a nested loop).
    ole::Ref<ole::Dispatch> target = ole::Ref<ole::Dispatch>::share(m_table.objectAt(call.objectId));
    if (!target) {
        sd_bus_reply_method_errorf(call.message.get(), SD_BUS_ERROR_UNKNOWN_OBJECT, "The object at %s was released",
                                   sd_bus_message_get_path(call.message.get()));
        return;
    }
    try {
        if (call.kind == QueuedCall::Kind::kGetIDsOfNames) {
            serveGetIDsOfNames(call, target.get());
        } else {
            serveInvoke(call, target.get());
        }
    } catch (const std::exception& e) {
        replyStatusError(call.message.get(), kErrorStatus, st::kServerFault, e.what(), 0);
    } catch (...) {
        replyStatusError(call.message.get(), kErrorStatus, st::kServerFault, ole::statusMessage(st::kServerFault), 0);
    }
}

void Server::Impl::serveGetIDsOfNames(QueuedCall& call, ole::Dispatch* target) {
    sd_bus_message* m = call.message.get();
    std::vector<std::u16string> names;
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* name = nullptr;
    while (r > 0 && (r = sd_bus_message_read_basic(m, 's', &name)) > 0) {
        names.push_back(ole::utf8ToUtf16(name));
    }
    ole::LocaleId locale = 0;
    if (r < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_read_basic(m, 'u', &locale) <= 0) {
        replyStatusError(m, kErrorBadValue, st::kInvalidArgument, "Malformed GetIDsOfNames call", 0);
        return;
    }
    std::vector<ole::AutoString> strings;
    for (const auto& n : names) {
        strings.push_back(ole::allocString(n));
    }
    std::vector<ole::DispId> ids(names.size(), ole::kDispIdUnknown);
    const ole::Status status = target->getIDsOfNames(ole::kNullId, strings.data(),
                                                     static_cast<std::uint32_t>(strings.size()), locale, ids.data());
    for (auto s : strings) {
        ole::freeString(s);
    }
    if (ole::failed(status)) {
        replyStatusError(m, kErrorStatus, status, ole::statusMessage(status), 0);
        return;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_return(m, &raw) < 0) {
        return;
    }
    Message reply(raw);
    if (sd_bus_message_append_array(reply.get(), 'i', ids.data(), ids.size() * sizeof(ole::DispId)) >= 0) {
        sd_bus_send(nullptr, reply.get(), nullptr);
    }
}

void Server::Impl::serveInvoke(QueuedCall& call, ole::Dispatch* target) {
    sd_bus_message* m = call.message.get();
    ole::DispId member = 0;
    ole::LocaleId locale = 0;
    std::uint16_t flags = 0;
    if (sd_bus_message_read(m, "iuq", &member, &locale, &flags) <= 0 ||
        sd_bus_message_enter_container(m, 'a', "(qv)") <= 0) {
        replyStatusError(m, kErrorBadValue, st::kInvalidArgument, "Malformed Invoke call", 0);
        return;
    }
    ServerMapper mapper(*this);
    // The arguments and, for each by-reference one, the variable it points to; a deque keeps the
    // variables where they are while more are added.
    std::vector<ole::Variant> args;
    std::deque<ole::Variant> stores;
    const auto clearAll = [&] {
        for (auto& a : args) {
            if ((a.vt & vt::kByRef) == 0) {
                ole::variantClear(a);
            }
        }
        for (auto& s : stores) {
            ole::variantClear(s);
        }
    };
    std::string why;
    int r = 0;
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        if (args.size() == kMaxArguments) {
            clearAll();
            replyStatusError(m, kErrorBadValue, st::kBadParamCount, "Too many arguments", 0);
            return;
        }
        ole::Variant& store = stores.emplace_back();
        ole::variantInit(store);
        ole::Variant arg;
        ole::variantInit(arg);
        const ole::Status s = decodeArgument(m, arg, store, mapper, &why);
        if (ole::failed(s)) {
            clearAll();
            replyStatusError(m, kErrorBadValue, s, "Argument " + std::to_string(args.size()) + ": " + why, 0);
            return;
        }
        args.push_back(arg);
    }
    const void* named = nullptr;
    std::size_t namedSize = 0;
    int wantResult = 0;
    if (r < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_read_array(m, 'i', &named, &namedSize) <= 0 ||
        sd_bus_message_read_basic(m, 'b', &wantResult) <= 0 || namedSize / sizeof(ole::DispId) > args.size()) {
        clearAll();
        replyStatusError(m, kErrorBadValue, st::kInvalidArgument, "Malformed Invoke call", 0);
        return;
    }
    std::vector<ole::DispId> namedIds(namedSize / sizeof(ole::DispId));
    if (namedSize != 0) {
        std::memcpy(namedIds.data(), named, namedSize);
    }
    ole::DispParams params{args.data(), namedIds.data(), static_cast<std::uint32_t>(args.size()),
                           static_cast<std::uint32_t>(namedIds.size())};
    ole::Variant result;
    ole::variantInit(result);
    ole::ExcepInfo exception;
    std::uint32_t argumentError = 0;
    const ole::Status status = target->invoke(member, ole::kNullId, locale, flags, params,
                                              wantResult != 0 ? &result : nullptr, &exception, &argumentError);
    if (status == st::kException) {
        replyException(m, exception);
    } else if (ole::failed(status)) {
        replyStatusError(m, kErrorStatus, status, ole::statusMessage(status), argumentError);
    } else if (const auto over = overBusLimits(invokeReplySize(result, writeBacksOf(args, stores)))) {
        // Measured before anything is encoded: the daemon would drop this connection for it.
        replyExceptionText(m, *over);
    } else {
        sd_bus_message* raw = nullptr;
        ole::Status encoded = sd_bus_message_new_method_return(m, &raw) < 0 ? st::kOutOfMemory : st::kOk;
        Message reply(raw);
        if (ole::succeeded(encoded)) {
            encoded = sd_bus_message_append_basic(reply.get(), 'u', &status) < 0 ? st::kOutOfMemory : st::kOk;
        }
        if (ole::succeeded(encoded)) {
            encoded = encodeValue(reply.get(), result, mapper, &why);
        }
        if (ole::succeeded(encoded) && sd_bus_message_open_container(reply.get(), 'a', "(u(qv))") < 0) {
            encoded = st::kOutOfMemory;
        }
        for (std::uint32_t i = 0; ole::succeeded(encoded) && i < args.size(); ++i) {
            if ((args[i].vt & vt::kByRef) == 0) {
                continue;
            }
            if (sd_bus_message_open_container(reply.get(), 'r', "u(qv)") < 0 ||
                sd_bus_message_append_basic(reply.get(), 'u', &i) < 0) {
                encoded = st::kOutOfMemory;
                break;
            }
            encoded = encodeValue(reply.get(), stores[i], mapper, &why);
            if (ole::succeeded(encoded) && sd_bus_message_close_container(reply.get()) < 0) {
                encoded = st::kOutOfMemory;
            }
        }
        if (ole::succeeded(encoded) &&
            (sd_bus_message_close_container(reply.get()) < 0 || mapper.appendKinds(reply.get()) < 0)) {
            encoded = st::kOutOfMemory;
        }
        if (ole::succeeded(encoded) && sd_bus_send(nullptr, reply.get(), nullptr) >= 0) {
            mapper.commit(call.sender);
        } else {
            mapper.rollback();
            replyStatusError(m, kErrorBadValue, ole::failed(encoded) ? encoded : st::kDisconnected,
                             "The result cannot travel: " + why, 0);
        }
    }
    ole::clearExcepInfo(exception);
    ole::variantClear(result);
    clearAll();
}

// ---- Server -----------------------------------------------------------------------------------------

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Server::~Server() = default;

ole::Status Server::create(sd_bus* bus, std::unique_ptr<Server>* out) {
    if (out == nullptr) {
        return st::kPointer;
    }
    out->reset();
    if (bus == nullptr) {
        return st::kNotInitialized;
    }
    auto impl = std::make_unique<Impl>(bus);
    const ole::Status status = impl->setUp();
    if (ole::failed(status)) {
        return status;
    }
    out->reset(new Server(std::move(impl)));
    return st::kOk;
}

ole::Status Server::requestName(std::string_view name) {
    const int r = sd_bus_request_name(m_impl->m_bus.get(), std::string(name).c_str(), 0);
    if (r == -EEXIST) {
        return st::kAccessDenied;
    }
    return r < 0 ? (r == -EINVAL ? st::kInvalidArgument : st::kDisconnected) : st::kOk;
}

ole::Status Server::releaseName(std::string_view name) {
    const int r = sd_bus_release_name(m_impl->m_bus.get(), std::string(name).c_str());
    return r < 0 ? (r == -EINVAL ? st::kInvalidArgument : st::kDisconnected) : st::kOk;
}

ole::Status Server::registerActiveObject(const ole::Guid& classId, ole::Dispatch* object) {
    if (object == nullptr) {
        return st::kPointer;
    }
    const std::string key = ole::toString(classId);
    if (m_impl->m_running.count(key) != 0) {
        return st::kInvalidArgument;
    }
    if (!m_impl->m_runningSlot &&
        sd_bus_add_object_vtable(m_impl->m_bus.get(), m_impl->m_runningSlot.out(), kRunningPath, kRunningInterface,
                                 kRunningVtable, m_impl.get()) < 0) {
        return st::kFail;
    }
    // Clients that find the running object may then ask for a connection of their own.
    m_impl->startListening();
    const std::uint64_t id = m_impl->m_table.exportObject(object);
    m_impl->m_table.pin(id);
    m_impl->m_running[key] = id;
    const ole::Status status = requestName(runningObjectName(classId));
    if (ole::failed(status)) {
        m_impl->m_running.erase(key);
        m_impl->m_table.unpin(id);
        m_impl->m_table.dropIfUnused(id);
    }
    return status;
}

ole::Status Server::revokeActiveObject(const ole::Guid& classId) {
    const auto it = m_impl->m_running.find(ole::toString(classId));
    if (it == m_impl->m_running.end()) {
        return st::kInvalidArgument;
    }
    const std::uint64_t id = it->second;
    m_impl->m_running.erase(it);
    const ole::Status status = releaseName(runningObjectName(classId));
    // Peers that hold the object keep it; it only stops being the running one.
    m_impl->m_table.unpin(id);
    m_impl->m_table.dropIfUnused(id);
    return status;
}

ole::Status Server::exportControl(std::string_view path, std::string_view interfaceName,
                                  std::vector<ControlMethod> methods) {
    auto control = std::make_unique<Impl::Control>();
    control->impl = m_impl.get();
    control->path = path;
    control->interfaceName = interfaceName;
    control->methods = std::move(methods);
    if (sd_bus_object_path_is_valid(control->path.c_str()) <= 0 ||
        sd_bus_interface_name_is_valid(control->interfaceName.c_str()) <= 0) {
        return st::kInvalidArgument;
    }
    // The vtable points into these strings: fill them all before taking any pointer.
    for (const auto& method : control->methods) {
        if (sd_bus_member_name_is_valid(method.name.c_str()) <= 0) {
            return st::kInvalidArgument;
        }
        control->signatures.emplace_back(method.inputs, 's');
        control->signatures.emplace_back(method.returns == ControlMethod::Returns::kString ? "s" : "");
    }
    control->vtable.push_back(kVtableStart[0]);
    for (std::size_t i = 0; i < control->methods.size(); ++i) {
        control->vtable.push_back(methodEntry(control->methods[i].name.c_str(), control->signatures[2 * i].c_str(),
                                              control->signatures[2 * i + 1].c_str(), Impl::onControl));
    }
    control->vtable.push_back(kVtableEnd[0]);
    if (sd_bus_add_object_vtable(m_impl->m_bus.get(), control->slot.out(), control->path.c_str(),
                                 control->interfaceName.c_str(), control->vtable.data(), control.get()) < 0) {
        return st::kInvalidArgument;
    }
    m_impl->m_controls.push_back(std::move(control));
    return st::kOk;
}

ole::Status Server::exportEvents() {
    if (m_impl->m_eventsExported) {
        return st::kOk;
    }
    if (!m_impl->addEventsTo(m_impl->m_bus.get(), m_impl->m_eventsSlot)) {
        return st::kFail;
    }
    for (const auto& direct : m_impl->m_direct) {
        if (!m_impl->addEventsTo(direct->bus(), direct->newSlot())) {
            return st::kFail;
        }
    }
    m_impl->m_eventsExported = true;
    return st::kOk;
}

void Server::emitEvent(std::string_view member, const std::vector<std::string>& handles) {
    if (handles.size() <= kEventChunk) {
        m_impl->sendEvent(member, 'a', handles);
        return;
    }
    for (std::size_t at = 0; at < handles.size(); at += kEventChunk) {
        const auto end = handles.begin() + static_cast<std::ptrdiff_t>(std::min(at + kEventChunk, handles.size()));
        m_impl->sendEvent(member, 'a',
                          std::vector<std::string>(handles.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
}

void Server::emitEvent(std::string_view member, const std::string& text) { m_impl->sendEvent(member, 's', {text}); }

std::size_t Server::eventSubscribers() const {
    std::size_t n = m_impl->m_eventSubscribers.size();
    for (const auto& direct : m_impl->m_direct) {
        n += direct->subscribed && !direct->gone() ? 1 : 0;
    }
    return n;
}

int Server::fd() const { return m_impl->m_poll.fd(); }

int Server::events() const {
    m_impl->refreshWatches();
    return POLLIN | (m_impl->outputWaiting() ? POLLOUT : 0);
}

std::uint64_t Server::timeout() const {
    // Messages left at the end of a turn are handled at once, without waiting for their socket.
    // So is a message that waited for room once there is room.
    const Impl& impl = *m_impl;
    if (impl.m_busMore || std::any_of(impl.m_direct.begin(), impl.m_direct.end(), [&](const auto& d) {
            return !d->gone() && (d->more || impl.admissibleNow(*d));
        })) {
        return 0;
    }
    std::uint64_t soonest = m_impl->m_listenerPaused ? m_impl->m_listenerResumeAt : UINT64_MAX;
    std::uint64_t usec = UINT64_MAX;
    if (sd_bus_get_timeout(m_impl->m_bus.get(), &usec) >= 0) {
        soonest = usec;
    }
    for (const auto& direct : m_impl->m_direct) {
        if (!direct->gone() && sd_bus_get_timeout(direct->bus(), &usec) >= 0) {
            soonest = std::min(soonest, usec);
        }
    }
    return soonest;
}

ole::Status Server::processIo() {
    Impl& impl = *m_impl;
    // Inside a bus callback (a control handler) the connection is being processed already.
    if (impl.insideCallback()) {
        return st::kOk;
    }
    // A direct connection whose turn ended with messages left is handled again ready or not; any other
    // whose socket is not ready has nothing waiting. The bus is processed every time: replies to our
    // own calls to the daemon may have brought other messages in.
    impl.m_poll.look();
    if (impl.m_listenerPaused && monotonicMicroseconds() >= impl.m_listenerResumeAt) {
        impl.resumeListener();
    }
    if (impl.m_listener && !impl.m_listenerPaused && impl.m_poll.ready(impl.m_listener->fd())) {
        impl.acceptPeers();
    }
    // The direct connections first: a client's Release written there before its next call on the bus
    // is counted before that call is answered. Each has a turn of a few messages, so one that floods
    // its connection delays the others by its turn only.
    for (std::size_t i = 0; i < impl.m_direct.size(); ++i) {
        DirectConnection& direct = *impl.m_direct[i];
        if (!direct.gone() && !direct.more && !impl.m_poll.ready(direct.socket()) &&
            !impl.m_poll.ready(direct.relayEnd()) && !impl.admissibleNow(direct)) {
            continue;
        }
        direct.more = impl.takeTurn(direct, impl.m_limits.messagesPerTurn);
    }
    // The bus carries every client that is not on a connection of its own: its turn is longer.
    ole::Status status = st::kOk;
    const unsigned busTurn = 4 * impl.m_limits.messagesPerTurn;
    unsigned handled = 0;
    impl.m_busMore = false;
    for (;;) {
        const int r = sd_bus_process(impl.m_bus.get(), nullptr);
        if (r < 0) {
            status = st::kDisconnected;
            break;
        }
        if (r == 0) {
            break;
        }
        if (++handled == busTurn) {
            impl.m_busMore = true;
            break;
        }
    }
    impl.reapDirect();
    impl.refreshWatches();
    return status;
}

bool Server::serveNext() {
    Impl& impl = *m_impl;
    if (impl.m_serving) {
        return false;
    }
    std::optional<QueuedCall> call =
        impl.m_queue.next([&impl](const std::string& sender) { return impl.mayServe(sender); });
    if (!call) {
        return false;
    }
    impl.m_serving = true;
    impl.m_currentCaller = call->sender;
    impl.serve(*call);
    impl.m_currentCaller.clear();
    impl.m_serving = false;
    return true;
}

ole::Status Server::pump() {
    const ole::Status status = processIo();
    while (serveNext()) {
    }
    return status;
}

bool Server::serving() const { return m_impl->m_serving; }
std::size_t Server::queuedCalls() const { return m_impl->m_queue.size(); }
const std::string& Server::currentCaller() const { return m_impl->m_currentCaller; }

void Server::setKindSource(std::function<std::string(ole::Dispatch*)> kindOf) { m_impl->m_kindOf = std::move(kindOf); }

void Server::setTypeSource(std::function<const ole::TypeDescription*(ole::Dispatch*)> typeOf) {
    m_impl->m_typeOf = std::move(typeOf);
}

void Server::setLogHandler(std::function<void(const std::string&)> handler) { m_impl->m_log = std::move(handler); }

void Server::setPeerGoneHandler(std::function<void(const std::string&)> handler) {
    m_impl->m_peerGoneHandler = std::move(handler);
}

std::string Server::pathOf(ole::Dispatch* object) const {
    const ObjectTable::Id id = m_impl->m_table.idOf(object);
    return id == 0 ? std::string{} : pathOfId(id);
}

std::size_t Server::exportedObjects() const { return m_impl->m_table.size(); }

std::uint32_t Server::referencesHeldBy(std::string_view peer) const { return m_impl->m_table.referencesHeldBy(peer); }

std::size_t Server::knownPeers() const { return m_impl->m_peers.size(); }

} // namespace bus
