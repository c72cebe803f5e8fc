/*
 * Gathers changes to drawing entities into three ordered lists and hands them to listeners as at
 * most three events per flush. entityChanged fills the lists, and flush empties them. A depth
 * counter, raised by each live Batch and each open command, decides when: above zero changes wait,
 * and the step back to zero flushes them. At depth zero a change is told at once or left to a
 * scheduled flushPending.
 */
#include "drawhost/objects/events.h"

#include <utility>

namespace drawhost::objects {

std::string_view eventName(EventKind kind) {
    switch (kind) {
    case EventKind::EntityAdded:
        return "EntityAdded";
    case EventKind::EntityModified:
        return "EntityModified";
    case EventKind::EntityErased:
        return "EntityErased";
    case EventKind::CommandStarted:
        return "CommandStarted";
    case EventKind::CommandEnded:
        return "CommandEnded";
    case EventKind::DocumentOpened:
        return "DocumentOpened";
    case EventKind::DocumentSaved:
        return "DocumentSaved";
    case EventKind::DocumentClosed:
        return "DocumentClosed";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

EventSource::Batch::Batch(EventSource& source) : m_source(source) {
    if (m_source.m_depth == 0) {
        m_source.flushPending(); // what came before the batch is told before it
    }
    ++m_source.m_depth;
}

EventSource::Batch::~Batch() {
    if (--m_source.m_depth == 0) {
        // A listener's failure must not leave a destructor; what it missed is lost to it alone.
        try {
            m_source.flush();
        } catch (...) {
            m_source.m_added.clear();
            m_source.m_modified.clear();
            m_source.m_erased.clear();
        }
    }
}

void EventSource::entityChanged(const model::Change& change) {
    // A Reset passes even when nobody wants events, since handles gathered earlier must still be
    // dropped.
    if (m_wanted && !m_wanted() && change.kind != model::ChangeKind::Reset) {
        return;
    }
    switch (change.kind) {
    case model::ChangeKind::Added:
        m_added.add(change.handle);
        break;
    case model::ChangeKind::Modified:
        m_modified.add(change.handle);
        break;
    case model::ChangeKind::Erased:
        m_erased.add(change.handle);
        break;
    case model::ChangeKind::Reset:
        // The handles held mean nothing in the drawing that replaced them.
        m_added.clear();
        m_modified.clear();
        m_erased.clear();
        return;
    case model::ChangeKind::Layers:
        return;
    }
    if (m_depth > 0) {
        return;
    }
    if (!m_schedule) {
        // One request covers every change until flushPending lowers the flag: three changes in a
        // row call m_schedule once.
        flush();
    } else if (!m_scheduled) {
        m_scheduled = true;
        m_schedule();
    }
}

void EventSource::flushPending() {
    // Lowered even inside a batch, where nothing is told here: the end of the batch flushes, and
    // later changes can schedule again.
    m_scheduled = false;
    if (m_depth == 0 && pending()) {
        flush();
    }
}

void EventSource::tell(EventKind kind, std::string text) {
    flushPending();
    if (kind == EventKind::CommandStarted) {
        deliver(Event{kind, {}, std::move(text)});
        ++m_commandsOpen;
        ++m_depth;
        return;
    }
    // The count keeps an end without a start from lowering a depth that a Batch raised.
    if (kind == EventKind::CommandEnded && m_commandsOpen > 0) {
        --m_commandsOpen;
        if (--m_depth == 0) {
            flush();
        }
    }
    deliver(Event{kind, {}, std::move(text)});
}

void EventSource::flush() {
    const auto texts = [](const std::vector<model::Handle>& handles) {
        std::vector<std::string> out;
        out.reserve(handles.size());
        for (const model::Handle h : handles) {
            out.push_back(h.text());
        }
        return out;
    };
    // The lists are emptied before any listener runs, so a change made by a listener lands in
    // fresh lists, not in those being read.
    Pending added = std::exchange(m_added, {});
    Pending modified = std::exchange(m_modified, {});
    Pending erased = std::exchange(m_erased, {});
    // With 1A3 added and modified, and 2B modified and erased, no modified event goes out: 1A3 is
    // told as added, 2B as erased. A handle both added and erased is told in both events.
    std::erase_if(modified.order, [&](model::Handle h) { return added.contains(h) || erased.contains(h); });
    if (!added.order.empty()) {
        deliver(Event{EventKind::EntityAdded, texts(added.order), {}});
    }
    if (!modified.order.empty()) {
        deliver(Event{EventKind::EntityModified, texts(modified.order), {}});
    }
    if (!erased.order.empty()) {
        deliver(Event{EventKind::EntityErased, texts(erased.order), {}});
    }
}

void EventSource::deliver(const Event& event) { m_listeners.notify(event); }

} // namespace drawhost::objects
