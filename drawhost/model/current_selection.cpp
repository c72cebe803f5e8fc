/*
 * Keeps the selected handles twice: in a set that is always current, and in a vector that gives
 * their order and may lag behind. Erases and remove() touch only the set and mark the vector
 * stale; handles() then filters it in one pass when it is next read.
 */
#include "drawhost/model/current_selection.h"

#include <algorithm>

namespace drawhost::model {

CurrentSelection::CurrentSelection(Drawing& drawing) : m_drawing(drawing) {
    m_drawingObserver = m_drawing.subscribe([this](const Change& change) {
        if (change.kind == ChangeKind::Erased && m_members.erase(change.handle.value()) != 0) {
            m_orderStale = true;
        } else if (change.kind == ChangeKind::Reset && !m_members.empty()) {
            m_members.clear();
            m_order.clear();
            m_orderStale = false;
            notify();
        }
    });
}

const std::vector<Handle>& CurrentSelection::handles() const {
    if (m_orderStale) {
        std::erase_if(m_order, [this](Handle h) { return !m_members.contains(h.value()); });
        m_orderStale = false;
    }
    return m_order;
}

void CurrentSelection::set(std::span<const Handle> handles) {
    std::vector<Handle> order;
    std::unordered_set<std::uint64_t> members;
    for (const Handle h : handles) {
        if (m_drawing.contains(h) && members.insert(h.value()).second) {
            order.push_back(h);
        }
    }
    // Order counts: [5, 3] replacing [3, 5] is a change.
    if (order == this->handles()) {
        return;
    }
    m_order = std::move(order);
    m_members = std::move(members);
    notify();
}

// Example: in [4, 7], 4 is erased, brought back by an undo and added again. handles() first cuts
// the order to [7], so the result is [7, 4]; otherwise the old 4 would count as live and appear
// twice.
void CurrentSelection::add(std::span<const Handle> handles) {
    static_cast<void>(this->handles()); // appends go after the live members only
    bool changed = false;
    for (const Handle h : handles) {
        if (m_drawing.contains(h) && m_members.insert(h.value()).second) {
            m_order.push_back(h);
            changed = true;
        }
    }
    if (changed) {
        notify();
    }
}

void CurrentSelection::remove(std::span<const Handle> handles) {
    bool changed = false;
    for (const Handle h : handles) {
        // erase stands left of ||, so it runs for each handle even once changed is true.
        changed = m_members.erase(h.value()) != 0 || changed;
    }
    if (changed) {
        m_orderStale = true;
        notify();
    }
}

void CurrentSelection::clear() {
    if (m_members.empty()) {
        m_order.clear(); // may hold erased handles only
        return;
    }
    m_members.clear();
    m_order.clear();
    m_orderStale = false;
    notify();
}

} // namespace drawhost::model
