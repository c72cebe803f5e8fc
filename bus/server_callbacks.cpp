// The server's face on each connection: the vtables and the sd-bus callbacks of the dispatch and
// running-object interfaces. The callbacks answer at once or queue; none serves a call.

#include "bus/running.h"
#include "bus/server_impl.h"
#include "bus/type_info.h"
#include "bus/wire.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace bus {

namespace serving {

namespace {

constexpr const char* kObjectPrefixSlash = "/org/drawlink/obj/";

} // namespace

// Zero is the failure value, and callers here hand it to the object table like any other id.
// "/org/drawlink/obj/17" gives 17; "/org/drawlink/obj/", "/org/drawlink/obj/017" and
// "/org/drawlink/obj/17/x" all give 0.
std::uint64_t objectIdFromPath(const char* path) {
    const std::size_t prefix = std::strlen(kObjectPrefixSlash);
    if (path == nullptr || std::strncmp(path, kObjectPrefixSlash, prefix) != 0) {
        return 0;
    }
    const char* digits = path + prefix;
    const char* end = digits + std::strlen(digits);
    // A leading zero is refused so that each object has one path only: "007" must not be a second
    // name for 7. It also rules out "0" itself, which would read as failure.
    if (digits == end || *digits == '0') {
        return 0;
    }
    std::uint64_t id = 0;
    // For an unsigned type from_chars takes no sign and no blanks, and reports a number past 64
    // bits as an error instead of wrapping. The test of ptr refuses digits with something after
    // them: for "12a" it stops two characters in, short of end.
    const auto [ptr, ec] = std::from_chars(digits, end, id);
    return ec == std::errc{} && ptr == end ? id : 0;
}

std::string pathOfId(std::uint64_t id) { return kObjectPrefixSlash + std::to_string(id); }

// Both queued methods go to onQueued, which tells them apart by member name. sd-bus keeps a
// pointer to the table instead of copying it, so it must outlive each connection's slot.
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

// Both methods share onGetObject, which picks the reply's types by member name: "o" or "os" here
// must stay in step with what it appends.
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

} // namespace serving

namespace {

namespace st = ole::status;
using serving::objectIdFromPath;
using serving::pathOfId;
using serving::replyStatusError;

} // namespace

// What goes into found becomes the userdata of the method callbacks. It is the Impl, not the
// object, so each callback looks its object up again from the path. Returning 0 tells sd-bus that
// nothing lives there.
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
    // sd-bus takes over the array and its strings and releases them with free(), hence calloc and
    // strdup instead of new. The extra zeroed entry is the null that ends the list, also when
    // there are no objects.
    auto** list = static_cast<char**>(std::calloc(ids.size() + 1, sizeof(char*)));
    if (list == nullptr) {
        return -ENOMEM;
    }
    std::size_t n = 0;
    for (const ObjectTable::Id id : ids) {
        list[n] = ::strdup(pathOfId(id).c_str());
        if (list[n] == nullptr) {
            // nodes is not set yet, so sd-bus will free nothing: the n strings made so far and the
            // array have to go here.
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
        // sd_bus_error_setf fills error and returns a negative errno; returning that is what makes
        // sd-bus send the error reply.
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
    // The vtable routes just two members here, so whatever is not Invoke is GetIDsOfNames. A third
    // member sent to this callback would need its own case.
    call.kind = std::strcmp(sd_bus_message_get_member(m), "Invoke") == 0 ? QueuedCall::Kind::kInvoke
                                                                         : QueuedCall::Kind::kGetIDsOfNames;
    call.bytes = messageBytes(m);
    if (auto refusal = self->m_queue.push(std::move(call))) {
        return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, refusal->c_str());
    }
    // A positive return tells sd-bus the call was dealt with, so it sends no answer of its own.
    // The reply is still owed by whoever serves the queue.
    return 1;
}

// Gives back one reference, counted by peer name. It is done at once, so it overtakes calls of the
// same client that still wait in the queue.
int Server::Impl::onRelease(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const std::uint64_t id = objectIdFromPath(sd_bus_message_get_path(m));
    const char* sender = self->peerOf(m);
    if (sender == nullptr || !self->m_table.dropReference(sender, id)) {
        return sd_bus_error_setf(error, kErrorStatus, "The caller holds no reference to %s",
                                 sd_bus_message_get_path(m));
    }
    // Keeps the connection's own tally level with the table, since dropWhatItTook gives back what
    // the tally still holds. After three references taken and one released it must drop two; a
    // third would come out of the peer's share on the bus.
    if (DirectConnection* direct = self->directOf(m)) {
        direct->gaveBack(id);
    }
    // A caller that flagged its call as expecting no reply gets none: sd-bus drops the message and
    // reports success.
    return sd_bus_reply_method_return(m, "");
}

// Answered at once, also during a served call: a kind's members are fixed, nothing is invoked.
int Server::Impl::onGetTypeInfo(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    ole::Dispatch* object = self->m_table.objectAt(objectIdFromPath(sd_bus_message_get_path(m)));
    // No object at the path, no type hook set by the host and a hook that knows no type all end in
    // the same kNotImplemented reply.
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
    // With a null bus sd-bus sends over the connection the message belongs to, so the answer goes
    // back the way the call came, bus or direct.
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
    // The id is parsed and printed again so that it is compared in the form the keys of m_running
    // have. Text that is not a GUID skips the lookup and gets the same error as an unknown class.
    const auto it = classId ? self->m_running.find(ole::toString(*classId)) : self->m_running.end();
    if (it == self->m_running.end()) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "No running object of class %s", text);
    }
    const std::string path = pathOfId(it->second);
    if (std::strcmp(sd_bus_message_get_member(m), "GetObjectWithKind") == 0) {
        std::string kind = self->m_kindOf ? self->m_kindOf(self->m_table.objectAt(it->second)) : std::string();
        // A name over the limit is sent as empty, not cut short, so the caller never takes a
        // truncated kind for a real one. It still gets the object.
        if (kind.size() > kMaxKindName) {
            kind.clear();
        }
        r = sd_bus_reply_method_return(m, "os", path.c_str(), kind.c_str());
    } else {
        r = sd_bus_reply_method_return(m, "o", path.c_str());
    }
    const char* sender = self->peerOf(m);
    // The reference is counted only once the reply went out without error; otherwise the caller
    // would hold one to an object it was never told of.
    if (r >= 0 && sender != nullptr) {
        self->giveReference(sender, it->second, m);
        self->m_peers[sender].called = true;
    }
    return r;
}

} // namespace bus
