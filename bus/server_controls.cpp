// Control objects (answered at once, never queued, with methods the host names at run time) and
// events (the subscribers on the bus and on direct connections, and the signals sent to them).

#include "bus/reply_budget.h"
#include "bus/server_impl.h"

#include <algorithm>
#include <cstring>

namespace bus {

namespace {

namespace st = ole::status;

// The signal entries only describe the events to clients that introspect. sendEvent builds its
// messages by hand without looking here, so a new event's name and its type, "as" or "s", must be
// kept the same in both places.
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
    // Only the pointers are stored. The three strings must stay where they are for as long as the
    // entry is registered.
    entry.x.method.member = member;
    entry.x.method.signature = signature;
    entry.x.method.result = result;
    entry.x.method.handler = handler;
    // An offset of zero passes the registered userdata on unchanged, which is how onControl
    // receives its Control.
    entry.x.method.offset = 0;
    entry.x.method.names = "";
    return entry;
}

} // namespace

// The userdata is the Control given at registration, not the Impl as in the other callbacks. The
// host's handler runs right here, inside sd-bus's dispatch, and its result is turned into the
// reply before this returns.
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
            // Zero means the message has no more arguments and a negative value that the next one
            // is no string; both are the caller's mistake. On success text points into the
            // message, and emplace_back makes the copy the handler gets.
            if (r <= 0) {
                return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Missing string argument");
            }
            arguments.emplace_back(text);
        }
        ControlResult result;
        try {
            // A method exported without a handler simply succeeds. The try is needed because the
            // caller of this function is sd-bus, which is C: an exception must not unwind through
            // its frames.
            result = method.handler ? method.handler(arguments) : ControlResult::ok();
        } catch (const std::exception& e) {
            // sd_bus_error_set copies the text, so it may outlive the exception it came from.
            return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
        } catch (...) {
            return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "The control handler failed");
        }
        // The error name alone decides: a result with a message but no name counts as success.
        if (!result.errorName.empty()) {
            return sd_bus_error_set(error, result.errorName.c_str(), result.errorMessage.c_str());
        }
        // Measured before a reply is built, so that a value too large for the bus costs the caller
        // this one call and it gets an error that says why.
        if (const auto over = overBusLimits(controlReplySize(result.value.size()))) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "%s: %s", member, over->c_str());
        }
        // The reply has to match the result signature exportControl declared, so the value of a
        // method that returns no string is left out.
        return method.returns == ControlMethod::Returns::kString
                   ? sd_bus_reply_method_return(m, "s", result.value.c_str())
                   : sd_bus_reply_method_return(m, "");
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_METHOD, "No method %s", member);
}

// ---- events -----------------------------------------------------------------------------------------

bool Server::Impl::addEventsTo(sd_bus* bus, Slot& slot) {
    // One static table serves the bus and each direct connection alike. The registration lasts as
    // long as the caller's slot, and this becomes the userdata of onSubscribe.
    return sd_bus_add_object_vtable(bus, slot.out(), Server::kEventsPath, Server::kEventsInterface, kEventsVtable,
                                    this) >= 0;
}

// Subscriptions are a state, not a count: a set of names for the bus, one flag for each direct
// connection. Subscribing twice and unsubscribing once leaves the client unsubscribed, and
// unsubscribing without a subscription is answered as a success.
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

// Type 's' sends the first of the values, or an empty string when there are none; any other type
// sends them all as an array, which may be empty.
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
        // On the bus the signal is addressed to one subscriber, so the daemon does not broadcast
        // it. A direct connection has a single peer and no daemon to route, so it needs no
        // destination.
        int r = destination != nullptr ? sd_bus_message_set_destination(raw, destination) : 0;
        if (r >= 0 && type == 's') {
            r = sd_bus_message_append_basic(raw, 's', values.empty() ? "" : values.front().c_str());
        } else if (r >= 0) {
            r = sd_bus_message_open_container(raw, 'a', "s");
            // The first failed append ends the loop and leaves r negative, which skips both the
            // closing and the send: a half-built message is never sent.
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
        // A connection that has ended stays in m_direct until reapDirect takes it out, so it has
        // to be passed over here.
        if (direct->subscribed && !direct->gone() && !direct->outputFull()) {
            make(direct->bus(), nullptr);
        }
    }
}

ole::Status Server::exportControl(std::string_view path, std::string_view interfaceName,
                                  std::vector<ControlMethod> methods) {
    // Kept on the heap because sd-bus is given the address of the Control and of its vtable.
    // Moving the unique_ptr into m_controls later leaves both in place.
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
        // Signatures go in pairs, arguments at 2 * i and result at 2 * i + 1. A method with two
        // inputs and a string result followed by one with neither gives "ss", "s", "", "". Short
        // strings keep their text inside the string object, so a vector that grows would move it
        // away from under a pointer taken too early.
        control->signatures.emplace_back(method.inputs, 's');
        control->signatures.emplace_back(method.returns == ControlMethod::Returns::kString ? "s" : "");
    }
    control->vtable.push_back(kVtableStart[0]);
    for (std::size_t i = 0; i < control->methods.size(); ++i) {
        control->vtable.push_back(methodEntry(control->methods[i].name.c_str(), control->signatures[2 * i].c_str(),
                                              control->signatures[2 * i + 1].c_str(), Impl::onControl));
    }
    // sd-bus reads entries until it meets this one; without it, it would run past the end of the
    // vector.
    control->vtable.push_back(kVtableEnd[0]);
    // The array's address is taken after the last push_back, since growth would move it. Control
    // objects are registered on the bus alone; addObjectsTo does not put them on direct
    // connections.
    if (sd_bus_add_object_vtable(m_impl->m_bus.get(), control->slot.out(), control->path.c_str(),
                                 control->interfaceName.c_str(), control->vtable.data(), control.get()) < 0) {
        return st::kInvalidArgument;
    }
    m_impl->m_controls.push_back(std::move(control));
    return st::kOk;
}

// May be called again: once the events are exported it changes nothing. The first call adds the
// object to the bus and to the direct connections that exist by then.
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
    // From here on addObjectsTo gives the events object to each new direct connection as well.
    m_impl->m_eventsExported = true;
    return st::kOk;
}

// A long list goes out as several signals of the same name, in order, so a subscriber must not
// take one signal for the whole change. With 2 * kEventChunk + 1 handles there are three, the last
// with one handle. An empty list still sends one signal.
void Server::emitEvent(std::string_view member, const std::vector<std::string>& handles) {
    if (handles.size() <= kEventChunk) {
        m_impl->sendEvent(member, 'a', handles);
        return;
    }
    for (std::size_t at = 0; at < handles.size(); at += kEventChunk) {
        // The last piece may be short; without the min its end would lie past the end of the list.
        const auto end = handles.begin() + static_cast<std::ptrdiff_t>(std::min(at + kEventChunk, handles.size()));
        m_impl->sendEvent(member, 'a',
                          std::vector<std::string>(handles.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
}

void Server::emitEvent(std::string_view member, const std::string& text) { m_impl->sendEvent(member, 's', {text}); }

// Counts subscriptions, not clients: one subscribed both on the bus and over its direct connection
// counts twice. A direct subscriber whose output is full is counted too, although sendEvent passes
// it over for now.
std::size_t Server::eventSubscribers() const {
    std::size_t n = m_impl->m_eventSubscribers.size();
    for (const auto& direct : m_impl->m_direct) {
        n += direct->subscribed && !direct->gone() ? 1 : 0;
    }
    return n;
}

} // namespace bus
