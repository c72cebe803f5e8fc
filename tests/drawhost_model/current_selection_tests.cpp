// The person's current selection: what it keeps, in which order, when its observers hear of it, and how
// it follows the drawing (erased entities leave it quietly, a replaced drawing empties it).

#include "drawhost/model/current_selection.h"
#include "drawhost/model/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace drawhost::model {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the selection against a drawing of four parallel lines and compares the handles it returns
// and the number of calls its observer received. The fixture adds the lines first and subscribes
// last, so the count starts at zero for each test. Tests then change the selection directly, or
// change the drawing beneath it.
class CurrentSelectionTest : public ::testing::Test {
protected:
    CurrentSelectionTest() {
        for (int i = 0; i < 4; ++i) {
            h.push_back(drawing.add(Entity(LineData{{double(i), 0, 0}, {double(i), 1, 0}})));
        }
        subscription = selection.subscribe([this] { ++told; });
    }

    Drawing drawing;
    std::vector<Handle> h;
    // Built from the drawing, so it must stay declared after it; members are destroyed in reverse
    // order, the subscription first.
    CurrentSelection selection{drawing};
    int told = 0;
    Subscription subscription;
};

TEST_F(CurrentSelectionTest, KeepsTheOrderSelectedWithoutRepeatsOrHandlesTheDrawingLacks) {
    // The second h[2] and the unknown 0xDEAD are dropped, and the first mention decides the place.
    const std::vector<Handle> asked{h[2], h[0], Handle(0xDEAD), h[2], h[1]};
    selection.set(asked);
    EXPECT_THAT(selection.handles(), ElementsAre(h[2], h[0], h[1]));
    EXPECT_TRUE(selection.contains(h[0]));
    EXPECT_FALSE(selection.contains(h[3]));
    EXPECT_EQ(told, 1);

    const std::vector<Handle> more{h[0], h[3]};
    selection.add(more);
    EXPECT_THAT(selection.handles(), ElementsAre(h[2], h[0], h[1], h[3]));
    const std::vector<Handle> fewer{h[0], Handle(0xDEAD)};
    selection.remove(fewer);
    EXPECT_THAT(selection.handles(), ElementsAre(h[2], h[1], h[3]));
    // One call each for set, add and remove, however many handles were passed or ignored.
    EXPECT_EQ(told, 3);
}

TEST_F(CurrentSelectionTest, TellsNothingWhenNothingChanged) {
    const std::vector<Handle> two{h[0], h[1]};
    selection.set(two);
    selection.set(two);
    selection.add(two);
    const std::vector<Handle> other{h[3]};
    selection.remove(other);
    EXPECT_EQ(told, 1);
    selection.clear();
    selection.clear();
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(selection.isEmpty());
}

TEST_F(CurrentSelectionTest, AnErasedEntityLeavesQuietlyAndAnUndoDoesNotSelectItAgain) {
    History history(drawing);
    selection.set(h);
    told = 0;
    // The history must already exist here, or the undo below would have nothing to restore.
    drawing.erase(h[1]);
    EXPECT_THAT(selection.handles(), ElementsAre(h[0], h[2], h[3]));
    EXPECT_FALSE(selection.contains(h[1]));
    ASSERT_TRUE(history.undo());
    EXPECT_THAT(selection.handles(), ElementsAre(h[0], h[2], h[3]));
    // Added back after the erase, it goes last.
    const std::vector<Handle> back{h[1]};
    selection.add(back);
    EXPECT_THAT(selection.handles(), ElementsAre(h[0], h[2], h[3], h[1]));
    EXPECT_EQ(told, 1);
}

TEST_F(CurrentSelectionTest, AReplacedDrawingEmptiesItAndSaysSo) {
    selection.set(h);
    told = 0;
    // Assigns into the same object, so the selection's tie to it survives and one call reports the
    // loss.
    drawing = Drawing();
    EXPECT_THAT(selection.handles(), IsEmpty());
    EXPECT_EQ(told, 1);
    drawing = Drawing(); // empty already: nothing to tell
    EXPECT_EQ(told, 1);
}

} // namespace
} // namespace drawhost::model
