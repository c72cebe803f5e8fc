// Undo and redo over a drawing: every kind of change comes back exactly (entities in drawing order,
// their state, the layer table), steps group and nest, the saved point, and a drawing replaced outside
// a step starting a new history.

#include "drawhost/model/history.h"
#include "drawhost/model/selection.h"

#include "table_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace drawhost::model {
namespace {

using drawhost::model::PrintTo;
using ::testing::ElementsAre;

// A short diagonal from (x, 0) to (x + 1, 1), so x alone tells lines apart. The handle is not set
// here, which leaves the drawing to give one.
Entity lineAt(double x, std::string layer = "0", int colour = colour::kByLayer) {
    Entity e;
    e.geometry = LineData{{x, 0, 0}, {x + 1, 1, 0}};
    e.layer = std::move(layer);
    e.colour = colour;
    return e;
}

// What undo must bring back: the entities in drawing order with all their state, and the layer table.
struct Snapshot {
    // Copies, not references, so a snapshot stays as it was while the drawing is edited further.
    std::vector<Entity> entities;
    std::vector<Layer> layers;
    // The vectors compare element by element in order, so the right entities in the wrong drawing
    // order are a difference too.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
    // Found by GoogleTest when a comparison fails. Geometry is not printed, so two snapshots that
    // differ in nothing else print the same text.
    friend void PrintTo(const Snapshot& s, std::ostream* os) {
        *os << s.entities.size() << " entities:";
        for (const Entity& e : s.entities) {
            *os << " " << e.handle.text() << "/" << e.layer << "/" << e.colour;
        }
        *os << "; layers:";
        for (const Layer& l : s.layers) {
            *os << " " << l.name << "/" << l.colour;
        }
    }
};

Snapshot snapshot(const Drawing& d) { return Snapshot{{d.begin(), d.end()}, d.layers()}; }

// Four lines 100..103, the second on layer "walls" (colour 3).
void fillFour(Drawing& d) {
    d.setLayerColour("walls", 3);
    for (int i = 0; i < 4; ++i) {
        // The lines start at x = 0, 10, 20 and 30, and i == 1 makes the second one the entity on
        // "walls".
        d.add(lineAt(i * 10, i == 1 ? "walls" : "0"));
    }
}

// These hold because a fresh drawing hands out handles one after another from kFirstHandle. They
// name the lines of fillFour, or the first lines a test adds itself.
const Handle kFirst(Drawing::kFirstHandle);
const Handle kSecond(Drawing::kFirstHandle + 1);
const Handle kThird(Drawing::kFirstHandle + 2);

struct ChangeRow {
    std::string name;
    // May make several edits. The test runs it inside one step, so together they have to undo as
    // one.
    std::function<void(Drawing&)> change;
};

// Each change has to leave the drawing of fillFour visibly different, since the test first asserts
// that the snapshots before and after are not equal.
const ChangeRow kChanges[] = {
    {"add", [](Drawing& d) { d.add(lineAt(50)); }},
    {"add_on_a_new_layer", [](Drawing& d) { d.add(lineAt(50, "doors")); }},
    {"add_all",
     [](Drawing& d) {
         d.addAll({lineAt(60), lineAt(70, "roof")});
     }},
    {"cleared_then_a_file_adopted",
     [](Drawing& d) {
         // Clearing inside a step is an edit like the others and can be undone. Outside a step it
         // starts a new history, as a later test shows.
         d.clear();
         std::vector<std::optional<Entity>> read;
         read.emplace_back(lineAt(1));
         read.emplace_back(lineAt(2, "read"));
         d.adoptAll(std::move(read));
     }},
    {"erase_in_the_middle", [](Drawing& d) { d.erase(kSecond); }},
    {"erase_all_in_reverse",
     [](Drawing& d) {
         // The condition compares before it decrements, so the body sees kFirstHandle + 3 first
         // and kFirstHandle last. Going backwards takes the entities off the end of the drawing
         // order.
         for (std::uint64_t h = Drawing::kFirstHandle + 4; h-- > Drawing::kFirstHandle;) {
             d.erase(Handle(h));
         }
     }},
    {"colour", [](Drawing& d) { d.setColour(kFirst, colour::kRed); }},
    {"layer_to_a_new_one", [](Drawing& d) { d.setLayer(kThird, "doors"); }},
    {"geometry",
     [](Drawing& d) {
         d.setGeometry(kSecond, CircleData{{5, 5, 0}, 2});
     }},
    {"layer_colour", [](Drawing& d) { d.setLayerColour("walls", 5); }},
    {"new_layer", [](Drawing& d) { d.setLayerColour("doors", 6); }},
    {"clear", [](Drawing& d) { d.clear(); }},
    {"assigned_another_drawing",
     [](Drawing& d) {
         // The assignment replaces the entire contents, including the layer table, while the
         // history stays attached to d. Undo has to bring the four lines back into that same
         // object.
         Drawing other;
         other.add(lineAt(-5, "other"));
         d = std::move(other);
     }},
    {"erase_then_add_then_recolour_the_new",
     [](Drawing& d) {
         // The edits build on each other: the recoloured entity exists only since this step, so
         // the changes cannot be taken back in arbitrary order.
         d.erase(kFirst);
         const Handle h = d.add(lineAt(80));
         d.setColour(h, colour::kBlue);
     }},
};

class EveryChange : public ::testing::TestWithParam<ChangeRow> {};

// The history is attached after fillFour, so the four lines are its starting point and not steps.
// That is why one change gives an undo count of exactly 1.
TEST_P(EveryChange, IsOneStepThatUndoesAndRedoesExactly) {
    Drawing d;
    fillFour(d);
    History history(d);
    const Snapshot before = snapshot(d);
    {
        // The step ends with this block. It must be closed before the undo below, because undo
        // returns false while a step is open.
        const History::Step step(history);
        GetParam().change(d);
    }
    const Snapshot after = snapshot(d);
    ASSERT_NE(before, after);
    ASSERT_EQ(history.undoCount(), 1u);

    // The second round shows that undo and redo restore not only the drawing but also what the
    // next undo needs.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(snapshot(d), before) << "round " << round;
        EXPECT_FALSE(history.canUndo());
        ASSERT_TRUE(history.redo());
        EXPECT_EQ(snapshot(d), after) << "round " << round;
        EXPECT_FALSE(history.canRedo());
    }
    // The spatial index follows: what a window selects is what the entities say.
    ASSERT_TRUE(history.undo());
    // The lines span x from 0 to 31, so this window holds all of them. An entity the index lost,
    // kept twice or returned out of order makes the lists differ.
    std::vector<Handle> inWindow = selectWindow(d, {-100, -100}, {100, 100});
    std::vector<Handle> all;
    for (const Entity& e : d) {
        all.push_back(e.handle);
    }
    EXPECT_EQ(inWindow, all);
}

INSTANTIATE_TEST_SUITE_P(History, EveryChange, ::testing::ValuesIn(kChanges), RowName());

TEST(History, StepsNestIntoOneAndAnEmptyStepIsNotKept) {
    Drawing d;
    History history(d);
    {
        const History::Step outer(history);
        d.add(lineAt(0));
        {
            // Opened from the drawing instead of the history. It joins the step already open
            // there, so its line is undone together with the outer one.
            const History::Step inner(d);
            d.add(lineAt(1));
        }
        EXPECT_EQ(history.undoCount(), 0u) << "kept before the outer step ended";
        EXPECT_FALSE(history.undo()) << "undo while a step is open";
    }
    { const History::Step nothing(history); }
    d.setColour(kFirst, colour::kByLayer); // the colour it has: no change
    // Only the outer step was kept. Neither the empty step nor the colour that was already set
    // added one.
    EXPECT_EQ(history.undoCount(), 1u);
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(d.isEmpty());
}

TEST(History, AChangeOutsideAStepIsAStepOfItsOwnAndANewStepDropsRedo) {
    Drawing d;
    History history(d);
    d.add(lineAt(0));
    d.add(lineAt(1));
    d.setColour(kFirst, colour::kRed);
    EXPECT_EQ(history.undoCount(), 3u);
    ASSERT_TRUE(history.undo());
    ASSERT_TRUE(history.undo());
    // The recolouring and the second line are undone, which leaves the first line in the drawing.
    EXPECT_EQ(history.redoCount(), 2u);
    d.add(lineAt(2));
    EXPECT_EQ(history.redoCount(), 0u);
    EXPECT_FALSE(history.redo());
    // The first line and the one just added. The line undone before is gone for good, since the
    // new step dropped what could be redone.
    EXPECT_EQ(d.size(), 2u);
}

TEST(History, AnErasedEntityComesBackWithItsHandleAndPlace) {
    Drawing d;
    fillFour(d);
    History history(d);
    d.erase(kSecond);
    ASSERT_TRUE(history.undo());
    const Entity* back = d.find(kSecond);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->layer, "walls");
    std::vector<Handle> order;
    for (const Entity& e : d) {
        order.push_back(e.handle);
    }
    EXPECT_THAT(order, ElementsAre(kFirst, kSecond, kThird, Handle(Drawing::kFirstHandle + 3)));
    // Handles go on past the ones given: a new entity does not take the restored one's.
    EXPECT_EQ(d.add(lineAt(9)), Handle(Drawing::kFirstHandle + 4));
}

TEST(History, ErasingMostOfALargeDrawingUndoesInOrderAndCompactsOnceForgotten) {
    Drawing d;
    std::vector<Entity> many;
    for (int i = 0; i < 4000; ++i) {
        many.push_back(lineAt(i));
    }
    d.addAll(std::move(many));
    History history(d);
    const Snapshot before = snapshot(d);
    {
        const History::Step step(history);
        // Erases 3000 of 4000 entities, leaving far more empty slots than used ones. An undo needs
        // those slots to put entities back in their places.
        for (std::uint64_t h = Drawing::kFirstHandle; h < Drawing::kFirstHandle + 3000; ++h) {
            d.erase(Handle(h));
        }
    }
    EXPECT_EQ(d.slotCount(), 4000u) << "compacted while the history holds places";
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(snapshot(d), before);
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(d.size(), 1000u);

    // Forgotten steps hold no places: the drawing compacts, and the entity erased then still goes back
    // to its place among the others.
    history.clear();
    const Snapshot remaining = snapshot(d);
    const Handle middle(Drawing::kFirstHandle + 3500);
    // One erasure is enough to set off the compaction that was held back, and it is itself a step.
    // Its undo therefore has to find the place of the entity after the slots were renumbered.
    d.erase(middle);
    EXPECT_LT(d.slotCount(), 4000u);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(snapshot(d), remaining);
    // The restored line runs from x = 3500 to 3501. Its neighbours start at 3499 and end at 3502,
    // so both stick out of this window.
    EXPECT_THAT(selectWindow(d, {3499.5, -1}, {3501.5, 2}), ElementsAre(middle));
}

// Before the replacement the drawing is at its saved point, with one step to undo and one to redo.
// All three have to go, so a modified mark afterwards can come only from the replacement.
TEST(History, ADrawingReplacedOutsideAStepStartsANewHistory) {
    for (const bool byClear : {true, false}) {
        Drawing d;
        History history(d);
        d.add(lineAt(0));
        history.markSaved();
        d.add(lineAt(1));
        ASSERT_TRUE(history.undo());
        if (byClear) {
            d.clear();
        } else {
            Drawing opened;
            opened.add(lineAt(5));
            d = std::move(opened);
        }
        EXPECT_FALSE(history.canUndo()) << byClear;
        EXPECT_FALSE(history.canRedo()) << byClear;
        EXPECT_TRUE(history.isModified()) << "the new drawing is not the saved one until marked";
        history.markSaved();
        EXPECT_FALSE(history.isModified());
    }
}

TEST(History, TheModifiedMarkFollowsUndoBackToTheSavedPoint) {
    Drawing d;
    History history(d);
    EXPECT_FALSE(history.isModified());
    d.add(lineAt(0));
    d.add(lineAt(1));
    EXPECT_TRUE(history.isModified());
    history.markSaved();
    EXPECT_FALSE(history.isModified());

    d.add(lineAt(2));
    EXPECT_TRUE(history.isModified());
    ASSERT_TRUE(history.undo());
    EXPECT_FALSE(history.isModified()) << "back at the saved drawing";
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(history.isModified()) << "before the saved drawing";
    ASSERT_TRUE(history.redo());
    EXPECT_FALSE(history.isModified());
    {
        const History::Step step(history);
        d.setColour(kFirst, colour::kRed);
        EXPECT_TRUE(history.isModified()) << "a change in an open step";
    }

    // Undone past the saved point, then a different change: no way back to the saved drawing.
    ASSERT_TRUE(history.undo());
    ASSERT_TRUE(history.undo());
    // The saved drawing was two steps deep. This change is made one step deep and brings the depth
    // back to two, with a different second line. Comparing depths alone would report the drawing
    // as saved. The way to the real saved point went with the dropped redo.
    d.add(lineAt(3));
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(history.isModified());
    ASSERT_TRUE(history.redo());
    EXPECT_TRUE(history.isModified());

    // Clearing keeps the saved point only when it is the drawing as it is now.
    history.markSaved();
    history.clear();
    EXPECT_FALSE(history.isModified());
    // The saved drawing is now one step back, and clearing forgets that step, so no undo leads
    // there any more.
    d.add(lineAt(4));
    history.clear();
    EXPECT_TRUE(history.isModified());
}

TEST(History, ObserversHearKeptUndoneRedoneClearedAndSaved) {
    Drawing d;
    History history(d);
    int told = 0;
    Subscription subscription = history.subscribe([&] { ++told; });
    {
        const History::Step step(history);
        d.add(lineAt(0));
        d.add(lineAt(1));
    }
    EXPECT_EQ(told, 1) << "one step, told once";
    history.undo();
    history.redo();
    history.markSaved();
    history.clear();
    EXPECT_EQ(told, 5);
    subscription.unsubscribe();
    d.add(lineAt(2));
    EXPECT_EQ(told, 5);
}

TEST(History, ADrawingHasOneHistoryAndAStepWithoutOneDoesNothing) {
    Drawing d;
    {
        // Opening a step on a drawing that has no history is allowed and has no effect, so code
        // that edits need not know whether undo is in use.
        const History::Step step(d); // no history yet
        d.add(lineAt(0));
    }
    History history(d);
    EXPECT_EQ(&*d.history(), &history);
    EXPECT_THROW(History second(d), DrawingError);
    // The line was added before the history was attached, so it cannot be undone. The failed
    // second history left the first one in place.
    EXPECT_EQ(history.undoCount(), 0u);
}

// A long run of add and erase under a small limit: the oldest steps go, the history and the drawing's
// slots stay bounded (the drawing compacts while the history holds erased entities), and every step
// kept undoes and redoes to exactly the drawing it came from, in drawing order.
TEST(History, PastItsByteLimitTheOldestStepsGoAndTheKeptOnesUndoExactly) {
    Drawing d;
    fillFour(d);
    History history(d);
    constexpr std::size_t kLimit = 64 * 1024;
    history.setByteLimit(kLimit);
    std::vector<Snapshot> states{snapshot(d)};
    std::vector<Handle> added;
    // Until a few rounds past the second compaction, so the steps kept span one: their erased
    // entities' slots were renumbered.
    int compactions = 0;
    int after = 0;
    for (int i = 0; compactions < 2 || after < 5; ++i) {
        ASSERT_LT(i, 10000) << "the drawing never compacts";
        added.push_back(d.add(lineAt(100 + i)));
        states.push_back(snapshot(d));
        if (i >= 3) {
            const std::size_t slots = d.slotCount();
            d.erase(added[static_cast<std::size_t>(i) - 3]); // an entity before three others goes
            states.push_back(snapshot(d));
            compactions += d.slotCount() < slots ? 1 : 0;
            after += compactions == 2 ? 1 : 0;
        }
        ASSERT_LE(history.bytes(), kLimit) << i;
        ASSERT_LT(d.slotCount(), 1500u) << "the empty slots of forgotten erases are compacted";
    }
    const std::size_t kept = history.undoCount();
    ASSERT_GT(kept, 20u);
    ASSERT_LT(kept, states.size() - 1);
    for (std::size_t k = 1; k <= kept; ++k) {
        ASSERT_TRUE(history.undo());
        ASSERT_EQ(snapshot(d), states[states.size() - 1 - k]) << "undo " << k;
    }
    EXPECT_FALSE(history.canUndo());
    for (std::size_t k = kept; k-- > 0;) {
        ASSERT_TRUE(history.redo());
        ASSERT_EQ(snapshot(d), states[states.size() - 1 - k]) << "redo to " << k;
    }
    EXPECT_FALSE(history.canRedo());
}

// A walk of changes, undo, redo and saves under a limit of a few steps, checked after each move against
// the saved drawing itself: every state the walk makes holds an entity no other state has, so the
// drawing is modified exactly when it differs from the saved one. A saved point whose step was dropped
// (on either side) can never be reached again, and one still kept is.
TEST(History, TheModifiedMarkStaysRightAsStepsAreDroppedOnBothSides) {
    Drawing d;
    History history(d);
    d.add(lineAt(-1));
    const std::size_t addStep = history.bytes();
    history.clear();
    history.setByteLimit(addStep * 6);
    Snapshot saved = snapshot(d);
    history.markSaved();
    std::mt19937 random(7);
    int fresh = 0;
    int droppedWhileSaved = 0;
    for (int move = 0; move < 4000; ++move) {
        const std::size_t stepsBefore = history.undoCount() + history.redoCount();
        const bool savedReachable = !history.isModified();
        switch (random() % 10) {
        case 0:
        case 1:
        case 2:
            d.add(lineAt(fresh++));
            break;
        case 3:
        case 4: {
            // One step that erases an entity other than the newest and adds a fresh one.
            const History::Step step(history);
            if (d.size() > 1) {
                d.erase(std::next(d.begin(), static_cast<std::ptrdiff_t>(random() % (d.size() - 1)))->handle);
            }
            d.add(lineAt(fresh++));
            break;
        }
        case 5:
        case 6:
            history.undo();
            break;
        case 7:
        case 8:
            history.redo();
            break;
        default:
            history.markSaved();
            saved = snapshot(d);
            break;
        }
        droppedWhileSaved += savedReachable && history.undoCount() + history.redoCount() < stepsBefore ? 1 : 0;
        ASSERT_EQ(history.isModified(), snapshot(d) != saved) << "move " << move;
        ASSERT_TRUE(history.bytes() <= addStep * 6 || history.undoCount() + history.redoCount() == 1) << move;
    }
    EXPECT_GT(droppedWhileSaved, 20) << "the walk drops steps often";
}

TEST(History, ALowerLimitDropsStepsAtOnceAndTheNewestStepStaysWhateverItsSize) {
    Drawing d;
    History history(d);
    for (int i = 0; i < 10; ++i) {
        d.add(lineAt(i));
    }
    EXPECT_EQ(history.byteLimit(), kDefaultUndoLimit);
    int told = 0;
    const Subscription subscription = history.subscribe([&] { ++told; });
    history.setByteLimit(history.bytes() / 2);
    EXPECT_EQ(history.undoCount(), 5u);
    EXPECT_EQ(told, 1);
    history.setByteLimit(0);
    EXPECT_EQ(history.undoCount(), 1u);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(d.size(), 9u);
}

TEST(History, AStepIsNamedByItsOutermostNamedStepAndTheNameWalksWithIt) {
    Drawing d;
    History history(d);
    EXPECT_EQ(history.undoName(), "");
    {
        const History::Step outer(history, "LINE");
        const History::Step inner(d, "Color");
        d.add(lineAt(0));
    }
    {
        const History::Step outer(history);
        const History::Step inner(d, "Delete");
        d.erase(kFirst);
    }
    d.add(lineAt(1)); // outside any step
    EXPECT_EQ(history.undoName(), "");
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(history.undoName(), "Delete") << "an unnamed outer step takes its first named one's";
    EXPECT_EQ(history.redoName(), "");
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(history.undoName(), "LINE");
    EXPECT_EQ(history.redoName(), "Delete");
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(history.undoName(), "Delete");
    EXPECT_EQ(history.redoName(), "");
    { const History::Step named(history, "MOVE"); } // empty: kept nowhere, and its name does not stick to the next step
    d.add(lineAt(2));
    EXPECT_EQ(history.undoName(), "");
}

// Steps that, taken together, leave the drawing as saved: the saved drawing has four lines (the second
// on "walls"), the current layer "0".
struct RoundTripRow {
    std::string name;
    std::function<void(Drawing&)> change;
    bool modified;
};

const RoundTripRow kRoundTrips[] = {
    {"colour_set_and_restored",
     [](Drawing& d) {
         d.setColour(kFirst, colour::kRed);
         d.setColour(kFirst, colour::kByLayer);
     },
     false},
    {"colour_set_twice",
     [](Drawing& d) {
         d.setColour(kFirst, colour::kRed);
         d.setColour(kFirst, colour::kBlue);
     },
     true},
    {"geometry_moved_and_moved_back",
     [](Drawing& d) {
         const Geometry was = d.find(kSecond)->geometry;
         d.setGeometry(kSecond, CircleData{{5, 5, 0}, 2});
         d.setLayer(kSecond, "0");
         d.setGeometry(kSecond, was);
         d.setLayer(kSecond, "walls");
     },
     false},
    {"added_then_erased",
     [](Drawing& d) {
         const Handle h = d.add(lineAt(9));
         d.erase(h);
     },
     false},
    {"erased_then_an_equal_one_added",
     [](Drawing& d) {
         d.erase(kFirst);
         d.add(lineAt(0));
     },
     true},
    {"layer_colour_set_and_restored",
     [](Drawing& d) {
         d.setLayerColour("walls", 5);
         d.setLayerColour("walls", 3);
     },
     false},
    {"current_layer_set_and_restored",
     [](Drawing& d) {
         d.setCurrentLayer("walls");
         d.setCurrentLayer("0");
     },
     false},
    {"a_layer_added", [](Drawing& d) { d.setLayerColour("doors", 6); }, true},
    {"a_layer_turned_off_and_on",
     [](Drawing& d) {
         d.setLayerOn("walls", false);
         d.setLayerOn("walls", true);
     },
     false},
    {"replaced_by_an_equal_drawing_in_a_step",
     [](Drawing& d) {
         const History::Step step(d);
         const Drawing copy = d;
         d = copy;
     },
     true},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(RoundTrip, LeavesTheDrawingUnmodifiedExactlyWhenItIsAsSaved) {
    Drawing d;
    fillFour(d);
    History history(d);
    history.markSaved();
    GetParam().change(d); // each change a step of its own
    EXPECT_EQ(history.isModified(), GetParam().modified);
    // Undone to the saved point it is not modified, whatever the change.
    while (history.undo()) {
    }
    EXPECT_FALSE(history.isModified());
    // And from before the saved point, with the steps on the redo side.
    history.markSaved();
    while (history.redo()) {
    }
    history.markSaved();
    while (history.undo()) {
    }
    EXPECT_EQ(history.isModified(), GetParam().modified) << "the steps as seen from the redo side";
}

INSTANTIATE_TEST_SUITE_P(History, RoundTrip, ::testing::ValuesIn(kRoundTrips), RowName());

TEST(History, TheComparisonWithTheSavedDrawingLooksAtABoundedNumberOfEdits) {
    Drawing d;
    fillFour(d);
    History history(d);
    history.markSaved();
    const auto toggle = [&] {
        d.setColour(kFirst, colour::kRed);
        d.setColour(kFirst, colour::kByLayer);
    };
    for (std::size_t i = 0; i < kSavedWalkLimit / 2; ++i) {
        toggle();
    }
    EXPECT_FALSE(history.isModified()) << kSavedWalkLimit << " edits are compared";
    toggle();
    EXPECT_TRUE(history.isModified()) << "two more are not";
}

} // namespace
} // namespace drawhost::model
