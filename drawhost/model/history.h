#pragma once
// Undo and redo over one drawing. The drawing tells its history of every change as the record that
// undoes it (an edit, see drawing.h), so nothing changes a drawing without the history knowing.
//
//   History history(drawing);            // one per drawing, gone before the drawing and its steps
//   {
//       History::Step step(drawing);     // the changes made while the outermost step lives are one
//       drawing.add(...);                // undo step; nested steps join it; a step that changed
//       drawing.setColour(h, 1);         // nothing is not kept
//   }
//   history.undo(); history.redo();
//
// A change made while no step is open is a step of its own. A drawing replaced as a whole (assigned
// another drawing, cleared) while no step is open starts a new history: a file was opened or a new
// drawing begun, and there is nothing to go back to. Inside a step such a replacement is undoable.
//
// The saved point: markSaved() says the drawing as it is now is the one on disk; isModified() is false
// exactly when undo and redo have brought it back to that point. A step made after undoing past the
// saved point makes it unreachable (modified until the next save).

#include "drawhost/model/drawing.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace drawhost::model {

class History {
public:
    using Observer = std::function<void()>;
    using ObserverId = std::uint64_t;

    // Starts recording `drawing`'s changes. DrawingError when the drawing has a history already.
    explicit History(Drawing& drawing);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Groups the changes made while it lives into one undo step (see the file comment).
    class Step {
    public:
        explicit Step(History& history);
        // Joins the drawing's history; does nothing for a drawing without one.
        explicit Step(Drawing& drawing);
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        History* m_history;
    };

    Drawing& drawing() const { return m_drawing; }

    // Undo and redo are refused (false) while a step is open: a change is under way.
    bool canUndo() const { return m_open == 0 && !m_undo.empty(); }
    bool canRedo() const { return m_open == 0 && !m_redo.empty(); }
    bool undo();
    bool redo();
    std::size_t undoCount() const { return m_undo.size(); }
    std::size_t redoCount() const { return m_redo.size(); }
    bool isStepOpen() const { return m_open > 0; }

    // Forgets every step. The saved point stays only if it is the drawing as it is now.
    void clear();
    void markSaved();
    bool isModified() const;

    // Told after a step was kept, undone or redone, and after clear() and markSaved().
    ObserverId subscribe(Observer observer);
    void unsubscribe(ObserverId id);

private:
    friend class Drawing;
    using Edits = std::vector<Edit>;

    // From the drawing: one change, as what undoes it.
    void record(Edit edit);
    bool holdsEdits() const { return !m_undo.empty() || !m_redo.empty() || !m_current.empty() || m_applying; }
    void open() { ++m_open; }
    void close();
    void keep(Edits step);
    // Undoes `step` (its edits last first) and returns what redoes it.
    Edits apply(Edits step);
    void notify();

    Drawing& m_drawing;
    std::vector<Edits> m_undo;
    std::vector<Edits> m_redo;
    Edits m_current; // the open step's edits
    int m_open = 0;
    Edits* m_applying = nullptr; // while undoing or redoing: where the drawing's edits of that go
    // The saved point as the number of steps on the undo stack; none when no sequence of undo and redo
    // reaches it.
    std::optional<std::size_t> m_saved = 0;
    std::vector<std::pair<ObserverId, Observer>> m_observers;
    ObserverId m_nextObserver = 1;
};

} // namespace drawhost::model
