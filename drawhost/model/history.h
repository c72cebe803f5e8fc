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
// A step carries the name of what made it (a command "LINE", a client's member "Color"), which undo and
// redo say ("Undo LINE"); the outermost named step names it.
//
// The saved point: markSaved() says the drawing as it is now is the one on disk; isModified() is false
// when undo and redo have brought it back to that point, and when the steps made since then, taken
// together, changed nothing (a colour set and set back). That comparison looks at no more than
// kSavedWalkLimit edits: past them the drawing counts as modified. A step made after undoing past the
// saved point makes it unreachable (modified until the next save).
//
// The steps kept are bounded by bytes (byteLimit(), kDefaultUndoLimit): past it the steps farthest from
// the drawing as it is are dropped, the oldest undo steps first, until the rest fit; the newest step is
// kept whatever its size. A saved point that only a dropped step reached is unreachable too.

#include "drawhost/model/drawing.h"
#include "drawhost/model/observers.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drawhost::model {

// What a history keeps unless told otherwise (drawhost's --undo-limit).
inline constexpr std::size_t kDefaultUndoLimit = std::size_t{128} * 1024 * 1024;
// How many edits isModified() compares with the saved drawing at most.
inline constexpr std::size_t kSavedWalkLimit = 4096;

class History {
public:
    using Observer = std::function<void()>;

    // Starts recording `drawing`'s changes. DrawingError when the drawing has a history already.
    explicit History(Drawing& drawing);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Groups the changes made while it lives into one undo step (see the file comment).
    class Step {
    public:
        // `name` names the step unless an outer step has a name already.
        explicit Step(History& history, std::string_view name = {});
        // Joins the drawing's history; does nothing for a drawing without one.
        explicit Step(Drawing& drawing, std::string_view name = {});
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
    // The name of the step undo() or redo() would take next; empty when it has none (or there is none).
    std::string_view undoName() const;
    std::string_view redoName() const;

    // What the kept steps hold, in bytes: an estimate of the records, entities, texts and layer tables
    // they keep (and the empty slot in drawing order each erased entity keeps waiting for it).
    std::size_t bytes() const { return m_bytes; }
    std::size_t byteLimit() const { return m_limit; }
    // Drops steps at once when the kept ones are past the new limit.
    void setByteLimit(std::size_t bytes);

    // Forgets every step. The saved point stays only if it is the drawing as it is now.
    void clear();
    void markSaved();
    bool isModified() const;

    // Told after a step was kept, undone or redone, and after clear() and markSaved().
    [[nodiscard]] Subscription subscribe(Observer observer) { return m_observers.subscribe(std::move(observer)); }

private:
    friend class Drawing;
    using Edits = std::vector<Edit>;
    struct Kept {
        Edits edits;
        std::size_t bytes = 0;
        std::uint32_t erased = 0; // of its edits, the erased entities
        std::uint32_t name = 0;   // in m_names; 0 for none
    };

    // From the drawing: one change, as what undoes it.
    void record(Edit edit);
    bool holdsEdits() const { return !m_undo.empty() || !m_redo.empty() || !m_current.empty() || m_applying; }
    // For the drawing's compaction of its slots: the edits kept, and whether the drawing may renumber
    // slots now (not while a step is being undone or redone). forEachSlot calls `visit` with every slot
    // an erased entity waits to go back to in the drawing as it is (not those behind a Reset, which
    // belong to the drawing it replaced), so the drawing can keep those slots and renumber them.
    std::size_t editCount() const { return m_edits; }
    std::size_t erasedCount() const { return m_erased; }
    bool isApplying() const { return m_applying != nullptr; }
    void forEachSlot(const std::function<void(std::size_t& slot)>& visit);
    void open(std::string_view name);
    void close();
    void keep(Edits step, std::uint32_t name);
    void push(std::deque<Kept>& stack, Edits step, std::uint32_t name);
    Kept pop(std::deque<Kept>& stack);
    std::uint32_t nameId(std::string_view name);
    // Whether the steps between the saved point and now, taken together, leave the drawing as saved.
    bool backAtSaved() const;
    void dropOldest(std::deque<Kept>& stack);
    void trim();
    void forget();
    // Undoes `step` (its edits last first) and returns what redoes it.
    Edits apply(Edits step);
    void notify() { m_observers.notify(); }

    Drawing& m_drawing;
    // Oldest first; the back of m_undo is the next to undo, the back of m_redo the next to redo.
    std::deque<Kept> m_undo;
    std::deque<Kept> m_redo;
    std::size_t m_bytes = 0;  // of m_undo and m_redo
    std::size_t m_edits = 0;  // in m_undo, m_redo and m_current
    std::size_t m_erased = 0; // of those, the erased entities (edit::Erased)
    std::size_t m_limit = kDefaultUndoLimit;
    Edits m_current; // the open step's edits
    std::uint32_t m_currentName = 0;
    // Step names, each kept once (a command's or a member's: a few hundred at most); [0] is none.
    std::vector<std::string> m_names{std::string()};
    std::unordered_map<std::string, std::uint32_t> m_nameIds;
    int m_open = 0;
    Edits* m_applying = nullptr; // while undoing or redoing: where the drawing's edits of that go
    // The saved point as the number of steps on the undo stack; none when no sequence of undo and redo
    // reaches it.
    std::optional<std::size_t> m_saved = 0;
    Observers<> m_observers;
};

} // namespace drawhost::model
