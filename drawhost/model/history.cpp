/*
 * Sorts the inverse edits a drawing reports into steps on two stacks. record() takes in each edit
 * and sends it to the running apply(), to the open step, or straight to keep() as a step of its
 * own. undo() and redo() share apply(): carrying out a step makes the drawing report edits again,
 * and those form the entry for the opposite stack. The saved point is a depth of the undo stack,
 * so it has to be checked whenever steps are dropped.
 */
#include "drawhost/model/history.h"

#include <algorithm>
#include <iterator>

namespace drawhost::model {

History::History(Drawing& drawing) : m_drawing(drawing) {
    if (drawing.m_history != nullptr) {
        // Throwing here means the destructor never runs, so the history already attached stays
        // attached.
        throw DrawingError("the drawing has a history already");
    }
    drawing.m_history = this;
}

History::~History() { m_drawing.m_history = nullptr; }

History::Step::Step(History& history) : m_history(&history) { m_history->open(); }

History::Step::Step(Drawing& drawing) : m_history(drawing.history()) {
    if (m_history != nullptr) {
        m_history->open();
    }
}

History::Step::~Step() {
    if (m_history != nullptr) {
        m_history->close();
    }
}

void History::record(Edit edit) {
    if (m_applying != nullptr) {
        m_applying->push_back(std::move(edit));
        return;
    }
    if (m_open == 0 && std::holds_alternative<edit::Reset>(edit)) {
        // A file opened or a new drawing begun: what came before is no longer this drawing's past.
        m_undo.clear();
        m_redo.clear();
        // With no saved point, isModified() stays true until markSaved() is called.
        m_saved.reset();
        notify();
        return;
    }
    if (m_open == 0) {
        Edits step;
        step.push_back(std::move(edit));
        keep(std::move(step));
        return;
    }
    m_current.push_back(std::move(edit));
}

void History::close() {
    // Inner steps only lower the count. The exchange empties m_current before keep() notifies, so
    // observers calling isModified() don't see the step as still open.
    if (--m_open == 0 && !m_current.empty()) {
        keep(std::exchange(m_current, {}));
    }
}

void History::keep(Edits step) {
    // Saved at depth 3, then undone twice: 3 > 1, so the point is lost. Saved at depth 1, it
    // survives.
    if (m_saved && *m_saved > m_undo.size()) {
        m_saved.reset(); // the saved drawing was on the redo stack, which a new step drops
    }
    m_redo.clear();
    m_undo.push_back(std::move(step));
    notify();
}

History::Edits History::apply(Edits step) {
    Edits inverse;
    inverse.reserve(step.size());
    // From here record() diverts edits into inverse, so they neither clear the redo stack nor
    // start a new history.
    m_applying = &inverse;
    try {
        // Last first, because later edits build on earlier ones: for an entity added and then
        // modified, the modification is reverted before the entity is erased.
        for (auto it = step.rbegin(); it != step.rend(); ++it) {
            std::visit(
                [this](auto&& e) {
                    using Kind = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<Kind, edit::Added>) {
                        m_drawing.erase(e.handle);
                    } else if constexpr (std::is_same_v<Kind, edit::Erased>) {
                        m_drawing.restore(std::move(*e.entity), e.slot);
                    } else if constexpr (std::is_same_v<Kind, edit::Modified>) {
                        m_drawing.replace(std::move(*e.before));
                    } else if constexpr (std::is_same_v<Kind, edit::Layers>) {
                        m_drawing.setLayers(std::move(e.before), std::move(e.currentBefore));
                    } else {
                        m_drawing = std::move(*e.before);
                    }
                },
                *it);
        }
    } catch (...) {
        // Only a history out of step with its drawing gets here; going on would undo the wrong things.
        m_applying = nullptr;
        m_undo.clear();
        m_redo.clear();
        m_saved.reset();
        notify();
        throw;
    }
    m_applying = nullptr;
    return inverse;
}

bool History::undo() {
    if (!canUndo()) {
        return false;
    }
    Edits step = std::move(m_undo.back());
    m_undo.pop_back();
    m_redo.push_back(apply(std::move(step)));
    notify();
    return true;
}

bool History::redo() {
    if (!canRedo()) {
        return false;
    }
    Edits step = std::move(m_redo.back());
    m_redo.pop_back();
    m_undo.push_back(apply(std::move(step)));
    notify();
    return true;
}

void History::clear() {
    const bool atSaved = !isModified();
    m_undo.clear();
    m_redo.clear();
    // Depth 0 matches the emptied undo stack.
    m_saved = atSaved ? std::optional<std::size_t>(0) : std::nullopt;
    notify();
}

void History::markSaved() {
    m_saved = m_undo.size();
    notify();
}

bool History::isModified() const { return !m_saved || *m_saved != m_undo.size() || !m_current.empty(); }

History::ObserverId History::subscribe(Observer observer) {
    const ObserverId id = m_nextObserver++;
    m_observers.emplace_back(id, std::move(observer));
    return id;
}

void History::unsubscribe(ObserverId id) {
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

void History::notify() {
    // A copy, so an observer may unsubscribe while being told.
    const auto observers = m_observers;
    for (const auto& [id, observer] : observers) {
        observer();
    }
}

} // namespace drawhost::model
