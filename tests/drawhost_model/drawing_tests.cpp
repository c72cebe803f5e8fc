/*
 * Exercises a drawing through its public calls: the handles it gives out or accepts, the layer
 * table that grows with its entities, its spatial index, its observers, and its copying and
 * moving. The drawing tests build their own objects, change them, and read the result back by
 * iteration, by find and through selectCrossing or selectWindow, so that the entity list and the
 * index are held against each other. Refused changes are expected as DrawingError, often followed
 * by a look at size, index or revision to show that nothing was applied. Expected handles depend
 * on the order of the adds, counting up from 0x100.
 */
#include "drawhost/model/drawing.h"
#include "drawhost/model/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::model {
namespace {

using ::testing::ElementsAre;

// The line runs from (x, y) to (x + 1, y + 1), so its bounds are a unit square that the selection
// tests can aim at. The handle stays null, which makes the drawing assign the next one.
Entity lineEntity(double x, double y, std::string layer = "0") {
    Entity e;
    e.geometry = LineData{{x, y, 0}, {x + 1, y + 1, 0}};
    e.layer = std::move(layer);
    return e;
}

// Collects the handles in drawing order, which is the order of adding and not of handle value.
std::vector<std::string> handleTexts(const Drawing& d) {
    std::vector<std::string> out;
    for (const Entity& e : d) {
        out.push_back(e.handle.text());
    }
    return out;
}

TEST(Handle, TextAndParseAreHexadecimal) {
    EXPECT_EQ(Handle(0x1A3).text(), "1A3");
    EXPECT_EQ(Handle::parse("1a3"), Handle(0x1A3));
    EXPECT_EQ(Handle::parse("FFFFFFFFFFFFFFFF"), Handle(0xFFFFFFFFFFFFFFFF));
    // The whole text must be hexadecimal digits: a trailing space, a sign or a 0x prefix is
    // refused. The last entry has 17 digits, one more than 64 bits can hold, and "0" is refused
    // although it is a digit.
    for (const char* bad : {"", "0", "xyz", "1A3 ", "-1", "0x10", "12345678901234567"}) {
        EXPECT_EQ(Handle::parse(bad), std::nullopt) << bad;
    }
}

TEST(Handle, KindsHaveObjectAndDxfNames) {
    // The two names of a polyline differ by more than the AcDb prefix, so neither can be derived
    // from the other.
    EXPECT_EQ(objectName(EntityKind::Polyline), "AcDbPolyline");
    EXPECT_EQ(dxfName(EntityKind::Polyline), "LWPOLYLINE");
    EXPECT_EQ(objectName(EntityKind::Arc), "AcDbArc");
    EXPECT_EQ(dxfName(EntityKind::Text), "TEXT");
}

TEST(Drawing, AddsInOrderWithIncreasingHandles) {
    Drawing d;
    Handle a = d.add(lineEntity(0, 0));
    Handle b = d.add(lineEntity(5, 5));
    Handle c = d.add(lineEntity(9, 9));
    EXPECT_EQ(a.value(), Drawing::kFirstHandle);
    EXPECT_THAT(handleTexts(d), ElementsAre("100", "101", "102"));
    EXPECT_EQ(d.size(), 3u);
    // An ASSERT, because the next line dereferences the result of find.
    ASSERT_NE(d.find(b), nullptr);
    EXPECT_EQ(std::get<LineData>(d.find(b)->geometry).start.x, 5);
    EXPECT_EQ(d.find(c)->handle, c);
}

TEST(Drawing, KeepsAFreeHandleAndRefusesATakenOne) {
    Drawing d;
    Entity e = lineEntity(0, 0);
    // A free handle beyond the counter is kept as given, and the counter moves just past it, to
    // 0x501.
    e.handle = Handle(0x500);
    EXPECT_EQ(d.add(e), Handle(0x500));
    EXPECT_EQ(d.nextHandle(), Handle(0x501));
    try {
        d.add(e);
        FAIL() << "a taken handle was accepted";
    } catch (const DrawingError& error) {
        EXPECT_STREQ(error.what(), "handle 500 is taken");
    }
    EXPECT_EQ(d.size(), 1u);
}

TEST(Drawing, RefusesBadColoursAndLayerNamesWithTheirReason) {
    Drawing d;
    Entity e = lineEntity(0, 0);
    e.colour = 257;
    // EXPECT_THROW checks the type but not the message, so the inner catch compares the text and
    // rethrows for the outer check.
    EXPECT_THROW(
        {
            try {
                d.add(e);
            } catch (const DrawingError& error) {
                EXPECT_STREQ(error.what(), "colour number 257 is outside 0..256");
                throw;
            }
        },
        DrawingError);
    Handle h = d.add(lineEntity(0, 0));
    EXPECT_THROW(d.setColour(h, -1), DrawingError);
    EXPECT_THROW(d.setLayer(h, ""), DrawingError);
    // Zero lies inside the 0..256 an entity may have, yet it is refused as the colour of a layer.
    EXPECT_THROW(d.setLayerColour("A", 0), DrawingError);
    EXPECT_THROW(d.setLayerColour("", 1), DrawingError);
    // The refused setColour left the entity with the colour it had.
    EXPECT_EQ(d.find(h)->colour, colour::kByLayer);
}

TEST(Drawing, LayersOfEntitiesJoinTheTable) {
    Drawing d;
    d.setLayerColour("Walls", 1);
    d.add(lineEntity(0, 0, "Doors"));
    d.add(lineEntity(0, 0, "Walls"));
    // "0" is there from the start, "Walls" comes from its colour and "Doors" from the first entity
    // on it. The entity on "Walls" neither adds a second row nor resets its colour 1.
    ASSERT_EQ(d.layers().size(), 3u);
    EXPECT_EQ(d.layers()[0], (Layer{"0", colour::kWhite}));
    EXPECT_EQ(d.layers()[1], (Layer{"Walls", 1}));
    EXPECT_EQ(d.layers()[2], (Layer{"Doors", colour::kWhite}));
}

TEST(Drawing, EraseRemovesOnlyThatEntity) {
    Drawing d;
    Handle a = d.add(lineEntity(0, 0));
    Handle b = d.add(lineEntity(1, 1));
    Handle c = d.add(lineEntity(2, 2));
    EXPECT_TRUE(d.erase(b));
    EXPECT_FALSE(d.erase(b));
    EXPECT_EQ(d.find(b), nullptr);
    EXPECT_THAT(handleTexts(d), ElementsAre(a.text(), c.text()));
    // The box covers all three lines, so b would turn up here if the index still held it.
    EXPECT_THAT(selectCrossing(d, {-10, -10}, {10, 10}), ElementsAre(a, c));
    // A new entity never reuses an erased handle.
    EXPECT_EQ(d.add(lineEntity(3, 3)), Handle(c.value() + 1));
}

TEST(Drawing, ManyErasesKeepOrderAndIndex) {
    Drawing d;
    std::vector<Handle> handles;
    for (int i = 0; i < 3000; ++i) {
        handles.push_back(d.add(lineEntity(i, 0)));
    }
    std::vector<Handle> kept;
    for (int i = 0; i < 3000; ++i) {
        // Keeps 1000 of the 3000 lines, with two erased between each pair of neighbours.
        if (i % 3 == 0) {
            kept.push_back(handles[i]);
        } else {
            d.erase(handles[i]);
        }
    }
    EXPECT_EQ(d.size(), kept.size());
    EXPECT_EQ(d.index().size(), kept.size());
    EXPECT_EQ(selectAll(d), kept);
    // The box spans every line added, so the result must be the kept handles alone, and in drawing
    // order.
    EXPECT_EQ(selectCrossing(d, {-1, -1}, {3001, 2}), kept);
    for (Handle h : kept) {
        EXPECT_EQ(d.find(h)->handle, h);
    }
}

TEST(Drawing, ChangedGeometryMovesInTheIndex) {
    Drawing d;
    Handle h = d.add(lineEntity(0, 0));
    EXPECT_TRUE(d.setGeometry(h, LineData{{100, 100, 0}, {101, 101, 0}}));
    // An entry left at the old bounds would be found here; the next line looks at the new place.
    EXPECT_TRUE(selectCrossing(d, {-1, -1}, {2, 2}).empty());
    EXPECT_THAT(selectWindow(d, {99, 99}, {102, 102}), ElementsAre(h));
}

TEST(Drawing, AddAllIsAllOrNothing) {
    Drawing d;
    d.add(lineEntity(0, 0));
    std::vector<Entity> batch{lineEntity(1, 1), lineEntity(2, 2)};
    batch[0].handle = Handle(0x20);
    // Taken alone, the first entity is acceptable; only the second clashes, so a plain loop over
    // add would leave one behind.
    batch[1].handle = Handle(0x20);
    EXPECT_THROW(d.addAll(batch), DrawingError);
    EXPECT_EQ(d.size(), 1u);
    batch[1].handle = Handle();
    d.addAll(batch);
    // 0x20 stays second because order follows adding. The null handle becomes 0x101, so neither
    // the refused batch nor the low handle moved the counter.
    EXPECT_THAT(handleTexts(d), ElementsAre("100", "20", "101"));
    EXPECT_EQ(d.index().size(), 3u);
}

// adoptAll gives what addAll gives, into an empty drawing (where it takes the vector) and into one that
// holds entities already, and is all or nothing the same way.
TEST(Drawing, AdoptAllAddsAsAddAllDoes) {
    for (const bool holdsOne : {false, true}) {
        SCOPED_TRACE(holdsOne ? "into a drawing holding one" : "into an empty drawing");
        // Builds a fresh batch on each call, since the entities are moved out below and both
        // drawings need equal input.
        auto batch = [] {
            std::vector<Entity> b{lineEntity(1, 1, "Walls"), lineEntity(2, 2), lineEntity(30, 30), lineEntity(4, 4)};
            b[0].handle = Handle(0x101); // the next free handle: the others must step past it
            b[2].handle = Handle(0x20);
            b[3].colour = 5;
            return b;
        };
        Drawing added;
        Drawing adopted;
        if (holdsOne) {
            added.add(lineEntity(0, 0));
            adopted.add(lineEntity(0, 0));
        }
        int resets = 0;
        const Subscription told =
            adopted.subscribe([&](const Change& c) { resets += c.kind == ChangeKind::Reset ? 1 : 0; });
        added.addAll(batch());
        std::vector<std::optional<Entity>> slots;
        // The temporary vector lives until the loop ends, so its entities can be moved into the
        // slots.
        for (Entity& e : batch()) {
            slots.emplace_back(std::move(e));
        }
        adopted.adoptAll(std::move(slots));
        // The whole batch is told as a single Reset, with no change for each entity.
        EXPECT_EQ(resets, 1);
        EXPECT_EQ(handleTexts(adopted), handleTexts(added));
        EXPECT_EQ(std::vector<Entity>(adopted.begin(), adopted.end()), std::vector<Entity>(added.begin(), added.end()));
        EXPECT_EQ(adopted.layers(), added.layers());
        EXPECT_EQ(adopted.nextHandle(), added.nextHandle());
        EXPECT_EQ(adopted.index().size(), added.index().size());
        // The window takes in the lines at 1, 2 and 4 but not those at 0 and 30, so this compares
        // what the index finds and not just its size.
        EXPECT_EQ(selectWindow(adopted, {0.5, 0.5}, {5, 5}), selectWindow(added, {0.5, 0.5}, {5, 5}));
        EXPECT_TRUE(adopted.find(Handle(0x20)) != nullptr);
        // Equal handles here show that both counters stand at the same place after the batch.
        EXPECT_EQ(adopted.add(lineEntity(9, 9)), added.add(lineEntity(9, 9)));

        // A handle given twice, or an empty slot: nothing changes.
        const auto size = adopted.size();
        const auto revision = adopted.revision();
        std::vector<std::optional<Entity>> twice(2, lineEntity(7, 7));
        twice[0]->handle = Handle(0x40);
        twice[1]->handle = Handle(0x40);
        // Passed without std::move, so the same two vectors can be tried again on the empty
        // drawing.
        EXPECT_THROW(adopted.adoptAll(twice), DrawingError);
        std::vector<std::optional<Entity>> gap{lineEntity(7, 7), std::nullopt};
        EXPECT_THROW(adopted.adoptAll(gap), DrawingError);
        Drawing empty;
        EXPECT_THROW(empty.adoptAll(twice), DrawingError);
        EXPECT_THROW(empty.adoptAll(gap), DrawingError);
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_EQ(empty.index().size(), 0u);
        EXPECT_EQ(adopted.size(), size);
        EXPECT_EQ(adopted.revision(), revision);
    }
}

TEST(Drawing, ObserversHearEveryChangeAndTheRevisionGrows) {
    Drawing d;
    std::vector<std::pair<ChangeKind, Handle>> heard;
    Subscription subscription = d.subscribe([&](const Change& c) { heard.emplace_back(c.kind, c.handle); });
    auto before = d.revision();
    Handle h = d.add(lineEntity(0, 0));
    d.setColour(h, 3);
    d.setLayer(h, "Walls");
    d.setLayerColour("Walls", 2);
    d.erase(h);
    d.addAll({lineEntity(1, 1)});
    // Six calls make six revisions: addAll counts once, however many entities it brings.
    EXPECT_EQ(d.revision(), before + 6);
    // Layers and Reset concern no single entity and carry a null handle. Setting a layer is told
    // as one Modified, with no Layers change beside it.
    EXPECT_THAT(heard, ElementsAre(std::pair{ChangeKind::Added, h}, std::pair{ChangeKind::Modified, h},
                                   std::pair{ChangeKind::Modified, h}, std::pair{ChangeKind::Layers, Handle()},
                                   std::pair{ChangeKind::Erased, h}, std::pair{ChangeKind::Reset, Handle()}));
    // Assigning an empty subscription ends the old one, so the add that follows is not heard.
    subscription = Subscription();
    d.add(lineEntity(2, 2));
    EXPECT_EQ(heard.size(), 6u);
}

TEST(Drawing, AnObserverMayUnsubscribeWhileBeingTold) {
    Drawing d;
    int calls = 0;
    // Declared before it is assigned because the observer captures it by reference; it is filled
    // by the time the first add calls the observer.
    Subscription subscription;
    subscription = d.subscribe([&](const Change&) {
        ++calls;
        subscription.unsubscribe();
    });
    d.add(lineEntity(0, 0));
    d.add(lineEntity(1, 1));
    EXPECT_EQ(calls, 1);
}

TEST(Drawing, AssigningAnotherDrawingKeepsOwnObserversAndTellsThemReset) {
    Drawing shown;
    std::vector<ChangeKind> heard;
    const Subscription shownTold = shown.subscribe([&](const Change& c) { heard.push_back(c.kind); });
    Drawing opened;
    Handle h = opened.add(lineEntity(5, 5));
    // Observers belong to the drawing object and not to its contents, so any call to this one is a
    // failure.
    const Subscription openedTold =
        opened.subscribe([&](const Change&) { ADD_FAILURE() << "observer of the source carried over"; });

    shown = std::move(opened);
    EXPECT_THAT(heard, ElementsAre(ChangeKind::Reset));
    EXPECT_NE(shown.find(h), nullptr);
    EXPECT_THAT(selectWindow(shown, {0, 0}, {10, 10}), ElementsAre(h));

    Drawing copy(shown);
    shown.add(lineEntity(7, 7));
    EXPECT_EQ(copy.size(), 1u);
    // The Reset and then the Added of the last line; making the copy told nobody.
    EXPECT_EQ(heard.size(), 2u);
}

} // namespace
} // namespace drawhost::model

namespace drawhost::model {
namespace {

// The look-ups by name go through an index: after every kind of change to the table each name is
// found where a scan of the table finds it, exactly and with ASCII case ignored (the first in table
// order when two names differ in case only).
TEST(DrawingLayers, LookUpsByNameAgreeWithAScanAfterEveryChange) {
    // The plain reference search. It returns the address of the row in the table, so comparing
    // pointers proves that the look-up found that very row and not an equal one.
    const auto scan = [](const Drawing& d, std::string_view name, bool ignoreCase) -> const Layer* {
        for (const Layer& l : d.layers()) {
            const bool same = l.name.size() == name.size() &&
                              std::equal(l.name.begin(), l.name.end(), name.begin(), [&](char a, char b) {
                                  // Only A to Z are folded, as in 'W' (87) to 'w' (119). Other
                                  // bytes stay as they are, which keeps "Ä" and "ä" apart.
                                  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
                                  return ignoreCase ? lower(a) == lower(b) : a == b;
                              });
            if (same) {
                return &l;
            }
        }
        return nullptr;
    };
    const std::vector<std::string> names = {"0", "walls", "WALLS", "Walls", "doors", "Ä", "ä", "gone", "nowhere"};
    const auto agree = [&](const Drawing& d, const char* after) {
        for (const std::string& name : names) {
            EXPECT_EQ(d.findLayer(name), scan(d, name, false)) << after << ": " << name;
            EXPECT_EQ(d.findLayerIgnoringCase(name), scan(d, name, true)) << after << ": " << name;
        }
    };
    Drawing d;
    d.setLayerColour("WALLS", 2);
    d.setLayerColour("gone", 3);
    // Layer names are matched exactly, so "walls" gets a row of its own after "WALLS" and "gone".
    d.add(Entity{LineData{{0, 0, 0}, {1, 1, 0}}, "walls", 1, Handle()});
    d.setLayerColour("Ä", 4);
    agree(d, "added");
    // Removing row 1 moves "gone" from 2 to 1 and "walls" from 3 to 2, so positions held by the
    // index must follow. Ignoring case, "WALLS" must now lead to "walls".
    ASSERT_TRUE(d.removeLayer("WALLS"));
    agree(d, "removed in the middle");
    ASSERT_NE(d.findLayerIgnoringCase("WALLS"), nullptr);
    EXPECT_EQ(d.findLayerIgnoringCase("WALLS")->name, "walls");
    d.setLayers({Layer{"0"}, Layer{"doors"}, Layer{"Walls"}}, "0");
    agree(d, "replaced");
    // This name was in the table before the replacement, so a leftover index entry would show up
    // here.
    d.setLayerColour("gone", 5);
    agree(d, "added after a replace");
    Drawing copy(d);
    agree(copy, "copied");
    Drawing moved(std::move(copy));
    agree(moved, "moved");
    d = Drawing();
    agree(d, "assigned");
    d.clear();
    agree(d, "cleared");
}

TEST(DrawingLayers, OnOffAndTheCurrentLayerAreLayerChangesThatCopiesKeep) {
    Drawing d;
    std::vector<ChangeKind> told;
    const Subscription subscription = d.subscribe([&](const Change& c) { told.push_back(c.kind); });
    d.setLayerColour("walls", 3);
    EXPECT_EQ(d.currentLayer(), "0");
    EXPECT_TRUE(d.findLayer("walls")->on);
    EXPECT_FALSE(d.hasLayersOff());
    EXPECT_TRUE(d.isLayerShown("walls"));

    EXPECT_TRUE(d.setLayerOn("walls", false));
    // The result says that the layer exists, not that its state changed.
    EXPECT_TRUE(d.setLayerOn("walls", false)) << "twice off is still one layer off";
    EXPECT_TRUE(d.setCurrentLayer("walls"));
    EXPECT_FALSE(d.setLayerOn("nowhere", false));
    EXPECT_FALSE(d.setCurrentLayer("nowhere"));
    EXPECT_EQ(d.currentLayer(), "walls");
    EXPECT_FALSE(d.isLayerShown("walls"));
    EXPECT_TRUE(d.isLayerShown("0"));
    // A name without a row counts as shown.
    EXPECT_TRUE(d.isLayerShown("not in the table"));
    // One Layers change for each of the four calls that succeeded; the two for "nowhere" told
    // nothing.
    EXPECT_EQ(told, (std::vector<ChangeKind>{ChangeKind::Layers, ChangeKind::Layers, ChangeKind::Layers,
                                             ChangeKind::Layers}));

    const Drawing copy(d);
    EXPECT_EQ(copy.currentLayer(), "walls");
    EXPECT_FALSE(copy.isLayerShown("walls"));
    Drawing moved(std::move(d));
    EXPECT_EQ(moved.currentLayer(), "walls");
    EXPECT_FALSE(moved.isLayerShown("walls"));
    EXPECT_EQ(d.currentLayer(), "0") << "a moved-from drawing is an empty one"; // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(d.hasLayersOff());

    Drawing other;
    other = copy;
    EXPECT_EQ(other.currentLayer(), "walls");
    EXPECT_TRUE(other.setLayerOn("walls", true));
    // The layer was turned off twice and on once, so a count that had taken both would still say
    // one is off.
    EXPECT_FALSE(other.hasLayersOff()) << "back on, no layer is off";
    EXPECT_TRUE(other.isLayerShown("walls"));
}

} // namespace
} // namespace drawhost::model
