/*
 * Turns calls on ole::Dispatch objects into D-Bus method calls to a server and decodes the
 * answers, one call at a time through Proxy or many in flight through Batch. A single call runs
 * from newInvoke through callAndWait to readInvokeReply or readFailureDetails. A batch uses the
 * same encoder and decoders, but sends with callbacks and collects the answers oldest first.
 * ClientMapper translates between objects and paths on the way in and out. Proxies share a
 * Channel, which holds the connection, the destination and the ids learned per kind.
 */
#include "bus/proxy.h"

#include "bus/batch.h"

#include "bus/internal.h"
#include "bus/ssh_link.h"
#include "bus/wire.h"
#include "ole/object.h"
#include "ole/safearray.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace bus {

namespace {
// Read by both wait loops, callAndWait's and the batch's, when a wait is interrupted. Nothing sets
// it back to false, so once it is set each later interrupted wait gives up as well.
std::atomic<bool> g_abandonWaits{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
} // namespace

// Relaxed order is enough, because the flag stands alone and no other data is published with it.
void abandonWaitsOnSignal() noexcept { g_abandonWaits.store(true, std::memory_order_relaxed); }

namespace detail {

namespace {

struct Waiter {
    sd_bus_message* reply = nullptr;
};

int onReply(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    // sd-bus drops its own reference after the callback returns, so the waiter takes one to keep
    // the reply readable. That reference passes on to the caller of callAndWait.
    static_cast<Waiter*>(userdata)->reply = sd_bus_message_ref(m);
    return 1;
}

} // namespace

// On return *reply is null or a reference the caller must release; it can hold an error reply
// while the status is a failure. *sent lets the caller tell a call that failed at the server from
// one that never left.
ole::Status callAndWait(sd_bus* bus, sd_bus_message* call, sd_bus_message** reply, bool* sent) {
    *reply = nullptr;
    if (sent != nullptr) {
        *sent = false;
    }
    if (sd_bus_get_current_message(bus) != nullptr) {
        // Inside one of this connection's own callbacks the loop below may not run; the plain blocking
        // call still works, but an error then comes back without its fields.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call(bus, call, UINT64_MAX, &error, reply);
        if (sent != nullptr) {
            *sent = r >= 0 || sd_bus_error_is_set(&error);
        }
        const ole::Status status =
            r < 0 ? statusFromError(sd_bus_error_is_set(&error) ? error.name : nullptr, nullptr) : ole::status::kOk;
        sd_bus_error_free(&error);
        return status;
    }
    // sd_bus_call would drop the body of an error reply, which carries the fields of a host exception;
    // so the reply is collected here, with an infinite timeout (UINT64_MAX; 0 would mean 25 s).
    Waiter waiter;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus, &slot, call, onReply, &waiter, UINT64_MAX) < 0) {
        return ole::status::kDisconnected;
    }
    if (sent != nullptr) {
        *sent = true;
    }
    while (waiter.reply == nullptr) {
        // One step may handle some other message, or leave more already read and queued. The loop
        // therefore waits on the socket only after a step returns 0; waiting sooner could sleep
        // while the reply is already in memory.
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            break;
        }
        if (r > 0) {
            continue;
        }
        r = sd_bus_wait(bus, UINT64_MAX);
        // A signal alone does not end the wait: -EINTR goes round again unless
        // abandonWaitsOnSignal has run. Any other failure means that no reply can be expected.
        if (r < 0 && (r != -EINTR || g_abandonWaits.load(std::memory_order_relaxed))) {
            break;
        }
    }
    // Dropping the slot cancels a call that is still unanswered. It must happen before this
    // function returns, since the callback writes into `waiter`, which lives on this stack frame.
    sd_bus_slot_unref(slot);
    if (waiter.reply == nullptr) {
        return ole::status::kDisconnected;
    }
    *reply = waiter.reply;
    if (sd_bus_message_is_method_error(waiter.reply, nullptr) > 0) {
        const sd_bus_error* error = sd_bus_message_get_error(waiter.reply);
        return statusFromError(error != nullptr ? error->name : "", waiter.reply);
    }
    return ole::status::kOk;
}

} // namespace detail

namespace {

namespace st = ole::status;
namespace vt = ole::vt;

// How long a broken direct connection waits to learn whether ssh is ending.
constexpr std::chrono::milliseconds kSshEndWait{200};

class Proxy;

// Client side: our objects travel as the paths of proxies of the same server; paths in a reply become
// new proxies, each owning the reference the server counted for it.
class ClientMapper final : public ObjectMapper {
public:
    explicit ClientMapper(const std::shared_ptr<detail::Channel>& channel) : m_channel(channel) {}
    std::string pathOf(ole::Unknown* object) override;
    ole::Dispatch* objectAt(const char* path) override;
    // The reply named the kind of the object at `path`: every proxy made for it learns it.
    void setKind(const char* path, const char* kind);

private:
    // A reference to the owner's pointer, not a share of the channel: a mapper must not outlive
    // the object that made it, so mappers are made as locals.
    const std::shared_ptr<detail::Channel>& m_channel;
    // Borrowed pointers, with no reference taken. They are good only while the values decoded from
    // the reply still hold the proxies, so setKind has to run before those values are cleared or
    // handed over.
    std::vector<Proxy*> m_made;
};

// Stands for one object of the server, as a channel plus an object path. The kind may be empty,
// and then name lookups are not cached.
class Proxy final : public ole::RefCounted<ole::Dispatch> {
public:
    Proxy(std::shared_ptr<detail::Channel> channel, std::string path, std::string kind)
        : m_channel(std::move(channel)), m_path(std::move(path)), m_kind(std::move(kind)) {}

    const std::shared_ptr<detail::Channel>& channel() const { return m_channel; }
    const std::string& path() const { return m_path; }
    void setKind(std::string kind) { m_kind = std::move(kind); }

    ole::Status getIDsOfNames(const ole::Guid& /*iid*/, const ole::OleChar* const* names, std::uint32_t count,
                              ole::LocaleId locale, ole::DispId* ids) override {
        if (ids == nullptr || (names == nullptr && count != 0)) {
            return st::kPointer;
        }
        // Filled in before anything can fail, so that a failed lookup leaves no stale ids behind.
        for (std::uint32_t i = 0; i < count; ++i) {
            ids[i] = ole::kDispIdUnknown;
        }
        // One name of a kind the server named: its id was given before and cannot have changed. Names
        // the server did not know are asked every time, so the server sees (and logs) each failure.
        std::unordered_map<std::u16string, ole::DispId>* known = nullptr;
        // The ids are kept in the channel by kind, not by object: once one proxy has learned that
        // a name is 7, another proxy of that kind on the same channel answers 7 without a message.
        // An empty kind must not serve as a key, or unrelated objects would share ids.
        if (count == 1 && names[0] != nullptr && !m_kind.empty()) {
            known = &m_channel->idsByKind[m_kind];
            const auto hit = known->find(std::u16string(ole::stringView(names[0])));
            if (hit != known->end()) {
                ids[0] = hit->second;
                return st::kOk;
            }
        }
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(m_channel->bus, &raw, m_channel->destinationOrNull(), m_path.c_str(),
                                           kDispatchInterface, "GetIDsOfNames") < 0) {
            return unsent();
        }
        Message call(raw);
        // The call must not make the bus daemon start a server that is not running; it should fail
        // instead.
        sd_bus_message_set_auto_start(call.get(), 0);
        int r = sd_bus_message_open_container(call.get(), 'a', "s");
        for (std::uint32_t i = 0; r >= 0 && i < count; ++i) {
            r = sd_bus_message_append_basic(call.get(), 's', ole::utf16ToUtf8(ole::stringView(names[i])).c_str());
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(call.get());
        }
        if (r >= 0) {
            r = sd_bus_message_append_basic(call.get(), 'u', &locale);
        }
        if (r < 0) {
            return r == -ENOMEM ? st::kOutOfMemory : st::kInvalidArgument;
        }
        sd_bus_message* rawReply = nullptr;
        bool sent = false;
        const ole::Status status = detail::callAndWait(m_channel->bus, call.get(), &rawReply, &sent);
        Message reply(rawReply);
        if (ole::failed(status)) {
            // An unsent call has no answer to interpret, so the state of the connection decides
            // the status instead.
            return sent ? status : unsent();
        }
        const void* data = nullptr;
        std::size_t size = 0;
        // The exact size check keeps the copy below inside the caller's array: for three names the
        // reply must carry 12 bytes, no more and no fewer.
        if (sd_bus_message_read_array(reply.get(), 'i', &data, &size) <= 0 || size != count * sizeof(ole::DispId)) {
            return st::kCallFailed;
        }
        if (size != 0) {
            std::memcpy(ids, data, size);
        }
        if (known != nullptr) {
            known->emplace(std::u16string(ole::stringView(names[0])), ids[0]);
        }
        return st::kOk;
    }

    ole::Status invoke(ole::DispId member, const ole::Guid& /*iid*/, ole::LocaleId locale, std::uint16_t flags,
                       ole::DispParams& params, ole::Variant* result, ole::ExcepInfo* exception,
                       std::uint32_t* argumentError) override {
        // Cleared ahead of the checks, so that no failure return leaves the caller's old value in
        // place.
        if (result != nullptr) {
            ole::variantClear(*result);
        }
        // Named arguments are part of argCount, not in addition to it: two names with one argument
        // are refused.
        if ((params.argCount != 0 && params.args == nullptr) ||
            (params.namedCount != 0 && params.namedArgs == nullptr) || params.namedCount > params.argCount) {
            return st::kInvalidArgument;
        }
        Message call;
        ClientMapper mapper(m_channel);
        const ole::Status made =
            newInvoke(member, locale, flags, params, result != nullptr, mapper, &call, argumentError);
        if (ole::failed(made)) {
            return made;
        }
        sd_bus_message* rawReply = nullptr;
        bool sent = false;
        const ole::Status status = detail::callAndWait(m_channel->bus, call.get(), &rawReply, &sent);
        Message reply(rawReply);
        if (ole::failed(status)) {
            if (!sent) {
                return unsent();
            }
            // When the connection broke during the wait there is no reply, and so no details to
            // read.
            if (reply.get() != nullptr) {
                readFailureDetails(reply.get(), status, exception, argumentError);
            }
            return status;
        }
        return readInvokeReply(reply.get(), mapper, params, result);
    }

    // The Invoke message of a call, ready to send; the status of what could not be encoded (an argument's
    // index in *argumentError).
    ole::Status newInvoke(ole::DispId member, ole::LocaleId locale, std::uint16_t flags, const ole::DispParams& params,
                          bool wantResult, ClientMapper& mapper, Message* out, std::uint32_t* argumentError) const {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(m_channel->bus, &raw, m_channel->destinationOrNull(), m_path.c_str(),
                                           kDispatchInterface, "Invoke") < 0) {
            return unsent();
        }
        Message call(raw);
        sd_bus_message_set_auto_start(call.get(), 0);
        // The body holds, in order: member, locale and flags; the array of arguments; the ids of
        // the named ones; and whether a result is wanted. The container opened below is closed
        // only after the argument loop. A return from inside the loop leaves a half-built message,
        // which `call` drops, as *out is set only at the very end.
        int r = sd_bus_message_append(call.get(), "iuq", member, locale, flags);
        if (r >= 0) {
            r = sd_bus_message_open_container(call.get(), 'a', "(qv)");
        }
        if (r < 0) {
            return st::kOutOfMemory;
        }
        for (std::uint32_t i = 0; i < params.argCount; ++i) {
            const ole::Status s = encodeValue(call.get(), params.args[i], mapper);
            if (ole::failed(s)) {
                if (argumentError != nullptr) {
                    *argumentError = i;
                }
                return s;
            }
        }
        // sd-bus reads a 'b' through a pointer to int, so the flag is widened first; the address
        // of a bool would make it read past the variable.
        const int want = wantResult ? 1 : 0;
        r = sd_bus_message_close_container(call.get());
        if (r >= 0) {
            r = sd_bus_message_append_array(call.get(), 'i', params.namedArgs, params.namedCount * sizeof(ole::DispId));
        }
        if (r >= 0) {
            r = sd_bus_message_append_basic(call.get(), 'b', &want);
        }
        if (r < 0) {
            return r == -ENOMEM ? st::kOutOfMemory : st::kInvalidArgument;
        }
        *out = std::move(call);
        return st::kOk;
    }

    // The status of a call that could not be sent.
    ole::Status unsent() const { return m_channel->direct ? goneStatus() : st::kDisconnected; }

    static void readFailureDetails(sd_bus_message* reply, ole::Status status, ole::ExcepInfo* exception,
                                   std::uint32_t* argumentError);
    // Decodes everything first and writes into the caller's variables only when all of it is sound.
    static ole::Status readInvokeReply(sd_bus_message* reply, ClientMapper& mapper, ole::DispParams& params,
                                       ole::Variant* result);

private:
    ~Proxy() override {
        // Sent without a reply, its failure ignored: releasing must never wait, not at exit and not
        // when the server is gone or busy.
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(m_channel->bus, &m, m_channel->destinationOrNull(), m_path.c_str(),
                                           kDispatchInterface, "Release") >= 0) {
            sd_bus_message_set_expect_reply(m, 0);
            sd_bus_message_set_auto_start(m, 0);
            sd_bus_send(m_channel->bus, m, nullptr);
            // sd_bus_send takes its own reference if it has to queue the message, so ours can go
            // at once.
            sd_bus_message_unref(m);
        }
    }

    // On the bus the daemon answers a call to a server that is gone. On a direct connection a call
    // to a server that is gone cannot be written (the socket's other end is closed), and every later
    // one finds the connection closed: that is "unavailable", as on the bus, unless the bus we found
    // the server on is gone too (the server goes with its bus: our own connection is lost) or the
    // services were stopped here.
    ole::Status goneStatus() const {
        // The causes are tried in order: services stopped here, ssh ending, then the state of the
        // bus. Only a bus that is still open after all of these gives kServerUnavailable; without
        // a foundOn the answer is kDisconnected.
        if (m_channel->closedHere) {
            return st::kDisconnected;
        }
        sd_bus* found = m_channel->foundOn;
        // Through ssh both sockets are ssh's: one that breaks while ssh ends takes the bus along.
        if (detail::SshLink* link = detail::remoteLink(); link != nullptr && link->ended(kSshEndWait)) {
            return st::kDisconnected;
        }
        // Works through what has already arrived on that bus, so that a hang-up waiting there is
        // noticed before sd_bus_is_open is asked. From inside one of its callbacks this is left
        // out, since sd_bus_process cannot be re-entered.
        if (found != nullptr && sd_bus_get_current_message(found) == nullptr) {
            while (sd_bus_process(found, nullptr) > 0) {
            }
        }
        return found != nullptr && sd_bus_is_open(found) > 0 ? st::kServerUnavailable : st::kDisconnected;
    }

    // A value meant for a by-reference argument, held back until the whole reply has proved good.
    // `index` is the position in params.args. The value has to be cleared by hand or handed over,
    // as the struct does not free it.
    struct WriteBack {
        std::uint32_t index;
        ole::Variant value;
    };

    // A reference to kI4 takes only a kI4 value, while a reference to kVariant takes a value of
    // any type.
    static bool fitsReference(const ole::Variant& argument, const ole::Variant& value) {
        const ole::VarType referenced = argument.vt & ~vt::kByRef;
        return referenced == vt::kVariant || value.vt == referenced;
    }

    std::shared_ptr<detail::Channel> m_channel;
    std::string m_path;
    std::string m_kind;
};

void Proxy::readFailureDetails(sd_bus_message* reply, ole::Status status, ole::ExcepInfo* exception,
                               std::uint32_t* argumentError) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    // Starts again from the first field, wherever earlier reads left the message, and steps over
    // the leading string to reach the details behind it.
    if (error == nullptr || error->name == nullptr || sd_bus_message_rewind(reply, 1) < 0 ||
        sd_bus_message_skip(reply, "s") < 0) {
        return;
    }
    if (status == st::kException && std::strcmp(error->name, kErrorException) == 0) {
        if (exception == nullptr) {
            return;
        }
        // Read into a local first. If a field is missing, the strings read so far are freed and
        // the caller's structure stays as it was; otherwise its old contents are freed and the new
        // strings become the caller's.
        ole::ExcepInfo info;
        if (sd_bus_message_read(reply, "uq", &info.scode, &info.code) > 0 &&
            ole::succeeded(detail::readWireString(reply, &info.source)) &&
            ole::succeeded(detail::readWireString(reply, &info.description)) &&
            ole::succeeded(detail::readWireString(reply, &info.helpFile)) &&
            sd_bus_message_read_basic(reply, 'u', &info.helpContext) > 0) {
            ole::clearExcepInfo(*exception);
            *exception = info;
        } else {
            ole::clearExcepInfo(info);
        }
        return;
    }
    if (std::strcmp(error->name, kErrorStatus) == 0 && argumentError != nullptr) {
        std::uint32_t statusField = 0;
        std::uint32_t index = 0;
        // The status comes before the index and is read only to get past it.
        if (sd_bus_message_read(reply, "uu", &statusField, &index) > 0) {
            *argumentError = index;
        }
    }
}

ole::Status Proxy::readInvokeReply(sd_bus_message* reply, ClientMapper& mapper, ole::DispParams& params,
                                   ole::Variant* result) {
    // The reply holds, in order: the status, the result, an array of values to write back with
    // their argument indexes, and optionally an array of object paths with their kinds.
    ole::Status status = st::kOk;
    if (sd_bus_message_read_basic(reply, 'u', &status) <= 0) {
        return st::kCallFailed;
    }
    ole::Variant value;
    ole::variantInit(value);
    std::vector<WriteBack> writeBacks;
    // Frees what has been decoded so far and passes the status through. Each failure from here on
    // has to leave this way, because neither `value` nor the write-backs free themselves.
    const auto discard = [&](ole::Status s) {
        ole::variantClear(value);
        for (auto& w : writeBacks) {
            ole::variantClear(w.value);
        }
        return s;
    };
    ole::Status s = decodeValue(reply, value, mapper);
    if (ole::failed(s)) {
        return discard(s);
    }
    if (sd_bus_message_enter_container(reply, 'a', "(u(qv))") <= 0) {
        return discard(st::kCallFailed);
    }
    while (sd_bus_message_at_end(reply, 0) == 0) {
        WriteBack w{0, {}};
        ole::variantInit(w.value);
        if (sd_bus_message_enter_container(reply, 'r', "u(qv)") <= 0 ||
            sd_bus_message_read_basic(reply, 'u', &w.index) <= 0) {
            return discard(st::kCallFailed);
        }
        s = decodeValue(reply, w.value, mapper);
        if (ole::failed(s)) {
            return discard(s);
        }
        // Stored before it is checked, so that discard also frees this value when a check below
        // fails.
        writeBacks.push_back(w);
        // An index from the server is used only after it is checked: with two arguments 0 and 1
        // pass and 2 is refused. The argument must also be a reference with a target of a fitting
        // type. A batch passes no arguments here, so any write-back in its replies fails the call.
        if (sd_bus_message_exit_container(reply) < 0 || w.index >= params.argCount ||
            (params.args[w.index].vt & vt::kByRef) == 0 || params.args[w.index].byref == nullptr ||
            !fitsReference(params.args[w.index], w.value)) {
            return discard(st::kCallFailed);
        }
    }
    if (sd_bus_message_exit_container(reply) < 0) {
        return discard(st::kCallFailed);
    }
    // The kinds of the objects in the reply; a server that names none sends no such field.
    if (sd_bus_message_at_end(reply, 0) == 0) {
        if (sd_bus_message_enter_container(reply, 'a', "(os)") <= 0) {
            return discard(st::kCallFailed);
        }
        const char* path = nullptr;
        const char* kind = nullptr;
        int r = 0;
        // Both strings point into the reply message, so a proxy has to copy its kind to keep it.
        while ((r = sd_bus_message_read(reply, "(os)", &path, &kind)) > 0) {
            mapper.setKind(path, kind);
        }
        if (r < 0 || sd_bus_message_exit_container(reply) < 0) {
            return discard(st::kCallFailed);
        }
    }
    // Each one was checked to fit its variable above: the writes cannot fail half-way.
    for (auto& w : writeBacks) {
        ole::writeReferenced(params.args[w.index], w.value);
    }
    // *result is overwritten without being cleared, so it must arrive empty: Proxy::invoke clears
    // it first, and a BatchResult starts out empty. The caller then owns the value.
    if (result != nullptr) {
        *result = value;
    } else {
        ole::variantClear(value);
    }
    return status;
}

std::string ClientMapper::pathOf(ole::Unknown* object) {
    const auto* proxy = dynamic_cast<const Proxy*>(object);
    // Objects of the same server over the same connection (another attach's proxies included).
    if (proxy != nullptr && proxy->channel()->bus == m_channel->bus &&
        proxy->channel()->destination == m_channel->destination) {
        return proxy->path();
    }
    // An object that is not a proxy, a null one, or a proxy of another server or connection has no
    // path to send; the empty string reports that.
    return {};
}

// The kinds follow the values in a reply, so a proxy is made without one and remembered in m_made
// until setKind supplies it.
ole::Dispatch* ClientMapper::objectAt(const char* path) {
    ole::Dispatch* proxy = nullptr;
    if (ole::failed(detail::makeChannelProxy(m_channel, path, {}, &proxy))) {
        return nullptr;
    }
    // The cast holds because makeChannelProxy creates nothing but Proxy objects.
    m_made.push_back(static_cast<Proxy*>(proxy));
    return proxy;
}

void ClientMapper::setKind(const char* path, const char* kind) {
    // The loop does not stop at the first match: an object that occurs twice in a reply has two
    // proxies here, and both need the kind.
    for (Proxy* proxy : m_made) {
        if (proxy->path() == path) {
            proxy->setKind(kind);
        }
    }
}

} // namespace

namespace detail {

ole::Status makeChannelProxy(std::shared_ptr<Channel> channel, std::string_view path, std::string kind,
                             ole::Dispatch** out) {
    if (out == nullptr) {
        return st::kPointer;
    }
    *out = nullptr;
    // Copied because sd-bus needs a terminated string, which a string_view does not promise.
    const std::string objectPath(path);
    // Proxy uses the channel and its bus without checking them, so a missing one has to be refused
    // here, before a proxy exists.
    if (!channel || channel->bus == nullptr || sd_bus_object_path_is_valid(objectPath.c_str()) <= 0) {
        return st::kInvalidArgument;
    }
    *out = new Proxy(std::move(channel), objectPath, std::move(kind));
    return st::kOk;
}

} // namespace detail

ole::Status makeProxy(sd_bus* bus, std::string_view destination, std::string_view path, ole::Dispatch** out) {
    if (out == nullptr) {
        return st::kPointer;
    }
    *out = nullptr;
    const std::string name(destination);
    if (bus == nullptr || sd_bus_service_name_is_valid(name.c_str()) <= 0) {
        return st::kInvalidArgument;
    }
    // Each call makes a channel of its own. Two proxies made this way do not share learned ids,
    // and a batch opened on one refuses the other as a target, though pathOf accepts it as an
    // argument when bus and destination match.
    return detail::makeChannelProxy(std::make_shared<detail::Channel>(bus, name, false), path, {}, out);
}

bool proxyIsDirect(ole::Unknown* object) {
    // A null object, or one of another class, gives a null cast and so the answer false.
    const auto* proxy = dynamic_cast<const Proxy*>(object);
    return proxy != nullptr && proxy->channel()->direct;
}

// The connection is lent: no reference is added for the caller.
sd_bus* proxyConnection(ole::Unknown* object) {
    const auto* proxy = dynamic_cast<const Proxy*>(object);
    return proxy != nullptr ? proxy->channel()->bus : nullptr;
}

// Either output may be null when it is not wanted. Neither is touched when the object is not a
// proxy.
bool proxyAddress(ole::Unknown* object, std::string* destination, std::string* path) {
    const auto* proxy = dynamic_cast<const Proxy*>(object);
    if (proxy == nullptr) {
        return false;
    }
    if (destination != nullptr) {
        *destination = proxy->channel()->destination;
    }
    if (path != nullptr) {
        *path = proxy->path();
    }
    return true;
}

// ---- batches ----------------------------------------------------------------------------------------

BatchResult::BatchResult() { ole::variantInit(result); }
BatchResult::~BatchResult() {
    ole::variantClear(result);
    ole::clearExcepInfo(exception);
}
// The source is left with an empty variant and empty exception info. Both destructors clear what
// they hold, so a plain copy would free the same strings twice.
BatchResult::BatchResult(BatchResult&& other) noexcept
    : status(other.status), result(std::exchange(other.result, ole::Variant{})),
      exception(std::exchange(other.exception, ole::ExcepInfo{})) {}
BatchResult& BatchResult::operator=(BatchResult&& other) noexcept {
    // Without this test, moving a result onto itself would clear the very contents it is meant to
    // keep.
    if (this != &other) {
        ole::variantClear(result);
        ole::clearExcepInfo(exception);
        status = other.status;
        result = std::exchange(other.result, ole::Variant{});
        exception = std::exchange(other.exception, ole::ExcepInfo{});
    }
    return *this;
}

// Each call has a number, which is its place in m_done, and while it is unanswered it also has an
// entry in m_inFlight, in the order of sending. Answers move from there into m_done from the
// front.
class Batch::Impl {
public:
    Impl(ole::Ref<Proxy> application, Results results)
        : m_application(std::move(application)), m_channel(m_application->channel()), m_results(results) {}
    ~Impl() {
        // The answers nobody will read are dropped with their slots; the server ends the batch at
        // EndBatch, sent without waiting (or when this client leaves).
        m_inFlight.clear();
        if (!m_closed && m_endId != ole::kDispIdUnknown) {
            ClientMapper mapper(m_channel);
            Message call;
            const ole::DispParams none{};
            if (ole::succeeded(
                    m_application->newInvoke(m_endId, 0, ole::invoke::kMethod, none, false, mapper, &call, nullptr))) {
                sd_bus_message_set_expect_reply(call.get(), 0);
                sd_bus_send(m_channel->bus, call.get(), nullptr);
            }
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ole::Status start() {
        m_startId = idOf(u"StartBatch");
        m_endId = idOf(u"EndBatch");
        if (m_startId == ole::kDispIdUnknown || m_endId == ole::kDispIdUnknown) {
            return st::kUnknownName;
        }
        ole::DispParams none{};
        ole::Variant number;
        ole::variantInit(number);
        ole::ExcepInfo exception;
        const ole::Status status =
            m_application->invoke(m_startId, ole::kNullId, 0, ole::invoke::kMethod, none, &number, &exception, nullptr);
        // A server that returns anything but a kI4 from StartBatch leaves the number at 0.
        m_number = number.vt == vt::kI4 ? number.i4 : 0;
        ole::variantClear(number);
        ole::clearExcepInfo(exception);
        if (ole::failed(status)) {
            m_endId = ole::kDispIdUnknown; // nothing to end
        }
        return status;
    }

    std::size_t invoke(ole::Dispatch* target, ole::DispId member, std::uint16_t flags, const ole::DispParams& params) {
        // A refused call uses up a number too, so that results stay lined up with calls: if the
        // second of three is refused, entry 1 holds its status and the third call is still 2.
        const std::size_t index = m_sent++;
        ole::Status status = m_closed ? st::kUnexpected : st::kOk;
        auto* proxy = dynamic_cast<Proxy*>(target);
        // Channels are compared by identity, so a proxy on the same bus but with another Channel
        // is refused. The calls of a batch must all go out on the connection that settleOldest
        // reads.
        if (ole::succeeded(status) && (proxy == nullptr || proxy->channel() != m_channel)) {
            status = st::kInvalidArgument;
        }
        for (std::uint32_t i = 0; ole::succeeded(status) && i < params.argCount; ++i) {
            // By-reference arguments are refused because the answer is read after this call has
            // returned, when the caller's variables may be gone; keep() passes on no arguments to
            // write to.
            if (params.args == nullptr || (params.args[i].vt & vt::kByRef) != 0) {
                status = st::kInvalidArgument;
            }
        }
        if (ole::succeeded(status) && params.namedCount != 0 &&
            (params.namedArgs == nullptr || params.namedCount > params.argCount)) {
            status = st::kInvalidArgument;
        }
        Message call;
        if (ole::succeeded(status)) {
            ClientMapper mapper(m_channel);
            status = proxy->newInvoke(member, 0, flags, params, m_results == Results::kKeep, mapper, &call, nullptr);
        }
        send(index, std::move(call), status);
        return index;
    }

    std::size_t size() const { return m_sent; }
    std::int32_t number() const { return m_number; }

    ole::Status close(std::vector<BatchResult>* results) {
        if (m_closed) {
            return st::kUnexpected;
        }
        ClientMapper mapper(m_channel);
        Message call;
        const ole::DispParams none{};
        ole::Status status =
            m_application->newInvoke(m_endId, 0, ole::invoke::kMethod, none, false, mapper, &call, nullptr);
        // The end call takes the next place without raising m_sent, so size() counts only the
        // caller's calls. After three calls, numbered 0 to 2, it sits at 3 and is taken off again
        // before the results are handed over.
        const std::size_t end = m_sent;
        send(end, std::move(call), status);
        m_closed = true;
        while (!m_inFlight.empty()) {
            settleOldest();
        }
        // send() makes room for the entry whether or not the call went out, so the last one
        // belongs to EndBatch. Its status is what close() returns; failures of single calls are
        // found only in their own entries.
        BatchResult ended = std::move(m_done.back());
        m_done.pop_back();
        status = ended.status;
        if (results != nullptr) {
            *results = std::move(m_done);
        }
        m_done.clear();
        return status;
    }

private:
    // Held through a unique_ptr because sd-bus keeps its address as the callback's userdata: the
    // address must stay the same while the deque changes around it.
    struct Pending {
        std::size_t index = 0;
        Slot slot;
        Message reply;
    };

    static int onReply(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
        // Only stores the reply. Decoding is left to keep(), so results are taken in the order of
        // the calls, whatever order the answers arrive in.
        static_cast<Pending*>(userdata)->reply = Message::share(m);
        return 1;
    }

    ole::DispId idOf(const char16_t* name) {
        ole::AutoString text = ole::allocString(name);
        const ole::OleChar* names[] = {text};
        ole::DispId id = ole::kDispIdUnknown;
        const ole::Status status = m_application->getIDsOfNames(ole::kNullId, names, 1, 0, &id);
        ole::freeString(text);
        // A failed lookup and an unknown name come out the same, which lets start() test the id
        // alone.
        return ole::failed(status) ? ole::kDispIdUnknown : id;
    }

    // A call leaves at once; past kInFlight unanswered ones the oldest answer is read first.
    void send(std::size_t index, Message call, ole::Status status) {
        // The entry is made before anything can fail, so that the failure paths here, settleOldest
        // and keep() can index it directly.
        m_done.resize(index + 1);
        if (ole::failed(status)) {
            m_done[index].status = status;
            return;
        }
        while (m_inFlight.size() >= Batch::kInFlight) {
            settleOldest();
        }
        auto pending = std::make_unique<Pending>();
        pending->index = index;
        if (sd_bus_call_async(m_channel->bus, pending->slot.out(), call.get(), onReply, pending.get(), UINT64_MAX) <
            0) {
            m_done[index].status = st::kDisconnected;
            return;
        }
        m_inFlight.push_back(std::move(pending));
    }

    // Reads until the oldest call's answer is in, then keeps it (and those after it that came too).
    void settleOldest() {
        while (!m_inFlight.front()->reply) {
            // A step may bring the answer to any call in flight, or none, so the oldest one is
            // looked at again after each.
            int r = sd_bus_process(m_channel->bus, nullptr);
            if (r > 0) {
                continue;
            }
            if (r == 0) {
                r = sd_bus_wait(m_channel->bus, UINT64_MAX);
                if (r >= 0 || (r == -EINTR && !g_abandonWaits.load(std::memory_order_relaxed))) {
                    continue;
                }
            }
            // The connection failed: no answer is coming for any call in flight.
            for (const auto& pending : m_inFlight) {
                m_done[pending->index].status = st::kDisconnected;
            }
            m_inFlight.clear();
            return;
        }
        // With calls 4, 5 and 6 in flight and 5 answered first, nothing is kept until 4 arrives;
        // then 4 and 5 are both kept and 6 stays.
        while (!m_inFlight.empty() && m_inFlight.front()->reply) {
            keep(*m_inFlight.front());
            m_inFlight.pop_front();
        }
    }

    void keep(const Pending& pending) {
        BatchResult& out = m_done[pending.index];
        sd_bus_message* reply = pending.reply.get();
        if (sd_bus_message_is_method_error(reply, nullptr) > 0) {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            out.status = statusFromError(error != nullptr ? error->name : "", reply);
            // The details are copied out now because the reply is dropped once its entry leaves
            // the queue. The index of a bad argument is not recorded for a batch.
            Proxy::readFailureDetails(reply, out.status, &out.exception, nullptr);
            return;
        }
        ClientMapper mapper(m_channel);
        ole::DispParams none{};
        // The reply is decoded even when results are not kept, since the status of the call is
        // inside its body; a result nobody wants is then cleared.
        out.status = Proxy::readInvokeReply(reply, mapper, none, m_results == Results::kKeep ? &out.result : nullptr);
    }

    ole::Ref<Proxy> m_application;
    std::shared_ptr<detail::Channel> m_channel;
    Results m_results;
    ole::DispId m_startId = ole::kDispIdUnknown;
    ole::DispId m_endId = ole::kDispIdUnknown;
    std::size_t m_sent = 0;
    std::int32_t m_number = 0;
    bool m_closed = false;
    std::vector<BatchResult> m_done;
    std::deque<std::unique_ptr<Pending>> m_inFlight;
};

ole::Status Batch::open(ole::Dispatch* application, std::unique_ptr<Batch>* out, Results results) {
    if (out == nullptr) {
        return st::kPointer;
    }
    // A batch already held in *out is destroyed here, which sends its EndBatch if it was still
    // open. After a failure below, *out stays null.
    out->reset();
    auto* proxy = dynamic_cast<Proxy*>(application);
    if (proxy == nullptr) {
        return st::kInvalidArgument;
    }
    auto impl = std::make_unique<Impl>(ole::Ref<Proxy>::share(proxy), results);
    const ole::Status status = impl->start();
    if (ole::failed(status)) {
        return status;
    }
    out->reset(new Batch(std::move(impl)));
    return st::kOk;
}

Batch::Batch(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
Batch::~Batch() = default;

std::size_t Batch::invoke(ole::Dispatch* target, ole::DispId member, std::uint16_t flags,
                          const ole::DispParams& params) {
    return m_impl->invoke(target, member, flags, params);
}

std::size_t Batch::size() const { return m_impl->size(); }
std::int32_t Batch::number() const { return m_impl->number(); }

ole::Status Batch::close(std::vector<BatchResult>* results) { return m_impl->close(results); }

} // namespace bus
