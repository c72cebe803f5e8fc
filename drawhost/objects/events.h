#pragma once
// What drawhost tells the clients that asked: entities added, modified and erased (with their handles),
// a command of drawhost's own started and ended, a document opened, saved and closed. Platform-free:
// the bus edition sends each event as a signal (bus/server.h), the Windows edition may send the same
// through its own services.
//
// Entity events are gathered while a Batch lives (one client call, one command), so what one call
// changes is told once, in the order of the changes: added, then modified, then erased, each handle
// once; an entity added in the batch is not also told as modified; one erased in it is no longer told
// as modified. Outside a batch each change is told at once, or, when the program gave a way to defer
// (setDeferredFlush), with the others of the same turn of its event loop (the window's Undo of a large
// step is then one event, not one per entity).

#include "drawhost/model/drawing.h"
#include "drawhost/model/observers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace drawhost::objects {

enum class EventKind {
    EntityAdded,
    EntityModified,
    EntityErased,
    CommandStarted,
    CommandEnded,
    DocumentOpened,
    DocumentSaved,
    DocumentClosed,
};
// The event's name as clients see it ("EntityAdded", ...).
std::string_view eventName(EventKind kind);

struct Event {
    EventKind kind = EventKind::EntityAdded;
    std::vector<std::string> handles; // entity events: the handles, as a client reads them ("1A3")
    std::string text;                 // the command's name, or the document's path
};

class EventSource {
public:
    using Listener = std::function<void(const Event&)>;

    EventSource() = default;
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Listens until the subscription goes (or unsubscribe()); it may outlive the source.
    [[nodiscard]] model::Subscription subscribe(Listener listener) {
        return m_listeners.subscribe(std::move(listener));
    }

    // Holds entity events until the outermost batch ends.
    class Batch {
    public:
        explicit Batch(EventSource& source);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        EventSource& m_source;
    };

    // A change of the drawing (Layers and Reset tell nothing; a Reset forgets what a batch held).
    void entityChanged(const model::Change& change);
    // While `wanted` says no (nobody listens beyond the program), entity changes are not even gathered.
    void setWanted(std::function<bool()> wanted) { m_wanted = std::move(wanted); }
    // How the program has flushPending() run soon (from its event loop, never inside this call).
    void setDeferredFlush(std::function<void()> schedule) { m_schedule = std::move(schedule); }
    // Tells what changed outside any batch since the last time.
    void flushPending();
    // A command or document event; a command's start opens a batch and its end closes it, so what the
    // command changed is told between the two.
    void tell(EventKind kind, std::string text);

private:
    void flush();
    void deliver(const Event& event);

    // Handles in the order first seen, each once.
    struct Pending {
        std::vector<model::Handle> order;
        std::unordered_set<std::uint64_t> members;
        void add(model::Handle h) {
            if (members.insert(h.value()).second) {
                order.push_back(h);
            }
        }
        bool contains(model::Handle h) const { return members.contains(h.value()); }
        void clear() {
            order.clear();
            members.clear();
        }
    };

    bool pending() const { return !m_added.order.empty() || !m_modified.order.empty() || !m_erased.order.empty(); }

    model::Observers<const Event&> m_listeners;
    std::function<bool()> m_wanted;
    std::function<void()> m_schedule;
    bool m_scheduled = false;
    int m_depth = 0;
    int m_commandsOpen = 0;
    Pending m_added;
    Pending m_modified;
    Pending m_erased;
};

} // namespace drawhost::objects
