#pragma once
// The entities a person has selected while no command runs (picked, windowed, crossed at Command:), which
// the properties panel shows and an edit command started with a selection takes. Handles only, in the
// order selected, each once.
//
// An entity erased from the drawing leaves the selection without a word to the observers (the drawing
// tells its own observers of the erase), so erasing a million selected entities costs no million
// notifications; an undo that brings it back does not select it again. A drawing replaced as a whole (a
// file opened, File > New) empties it, and that is told.

#include "drawhost/model/drawing.h"
#include "drawhost/model/observers.h"

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace drawhost::model {

class CurrentSelection {
public:
    using Observer = std::function<void()>;

    // `drawing` must outlive the selection.
    explicit CurrentSelection(Drawing& drawing);
    CurrentSelection(const CurrentSelection&) = delete;
    CurrentSelection& operator=(const CurrentSelection&) = delete;

    // The selected entities still in the drawing, in the order selected.
    const std::vector<Handle>& handles() const;
    bool isEmpty() const { return m_members.empty(); }
    bool contains(Handle h) const { return m_members.contains(h.value()); }

    // Each of these tells the observers once, and only when the selection changed. Handles the drawing
    // does not hold, and repeats, are left out.
    void set(std::span<const Handle> handles);
    void add(std::span<const Handle> handles);
    void remove(std::span<const Handle> handles);
    void clear();

    [[nodiscard]] Subscription subscribe(Observer observer) { return m_observers.subscribe(std::move(observer)); }

private:
    void notify() { m_observers.notify(); }

    Drawing& m_drawing;
    // m_order may still hold erased handles (m_members does not); handles() drops them on first use.
    mutable std::vector<Handle> m_order;
    mutable bool m_orderStale = false;
    std::unordered_set<std::uint64_t> m_members;
    Observers<> m_observers;
    Subscription m_drawingObserver;
};

} // namespace drawhost::model
