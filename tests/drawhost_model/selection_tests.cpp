// Every selection mode through the index against a scan of every entity, on generated drawings.
#include "drawhost/model/selection.h"
#include "drawhost/model/transform.h"

#include "tests/drawhost_model/generated_drawing.h"
#include "tests/drawhost_model/table_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

namespace drawhost::model {
namespace {

// The rows live in this namespace: argument-dependent lookup finds their printer only here.
using drawhost::model::PrintTo;

using ::testing::ElementsAre;

// Side of the square area the drawings and regions are generated over.
constexpr double kExtent = 1000;

class AgainstBruteForce : public ::testing::Test {
protected:
    // The seeds are fixed, so a failing comparison comes back on the next run with the same
    // entities and regions.
    AgainstBruteForce() : m_drawing(testing::generatedDrawing(3000, 7, kExtent, 40)), m_rng(11) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_rng); }
    Point2 anywhere() { return {m_offset.x + uniform(-50, kExtent + 50), m_offset.y + uniform(-50, kExtent + 50)}; }

    // A star-shaped polygon (often concave) around a random centre.
    std::vector<Point2> polygon() {
        Point2 c = anywhere();
        // The cast cuts off the fraction, which gives 3 to 8 vertices.
        int n = 3 + static_cast<int>(uniform(0, 6));
        std::vector<Point2> out;
        for (int i = 0; i < n; ++i) {
            // The vertices go round the centre at equal angles and only the radius varies, so the
            // outline can be concave but does not cross itself.
            double a = 2 * std::numbers::pi * i / n;
            double r = uniform(20, 200);
            out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
        }
        return out;
    }
    // An open path of 2 to 5 points, each at most 200 from the one before along either axis. It
    // may cross itself.
    std::vector<Point2> fence() {
        std::vector<Point2> out{anywhere()};
        int n = 1 + static_cast<int>(uniform(0, 4));
        for (int i = 0; i < n; ++i) {
            out.push_back({out.back().x + uniform(-200, 200), out.back().y + uniform(-200, 200)});
        }
        return out;
    }

    // Handles in drawing order, each admitted by the filter.
    void expectDrawingOrder(const std::vector<Handle>& handles) {
        // Walks the drawing once and moves on in the list only when the awaited handle comes by. A
        // handle that is out of order, repeated or unknown stops the count short: for entities A,
        // B, C and the list C, A it ends at 1 instead of 2.
        std::size_t at = 0;
        for (const Entity& e : m_drawing) {
            if (at < handles.size() && e.handle == handles[at]) {
                ++at;
            }
        }
        EXPECT_EQ(at, handles.size()) << "not in drawing order";
    }

    // Runs every mode over many random regions; returns how many handles were selected in all, so a
    // test can see that the comparison was not of empty results.
    std::size_t compareAllModes(const Filter& filter) {
        std::size_t selected = 0;
        // Equal lists alone could hide an error both searches share, so the order and the filter
        // are checked on the result as well.
        auto compare = [&](const std::vector<Handle>& indexed, const std::vector<Handle>& linear) {
            EXPECT_EQ(indexed, linear);
            expectDrawingOrder(indexed);
            for (Handle h : indexed) {
                EXPECT_TRUE(filter.matches(*m_drawing.find(h)));
            }
            selected += indexed.size();
        };
        for (int round = 0; round < 25; ++round) {
            Point2 a = anywhere();
            // The second corner may lie to any side of the first, so windows are also given with
            // their corners swapped.
            Point2 b{a.x + uniform(-250, 250), a.y + uniform(-250, 250)};
            compare(selectWindow(m_drawing, a, b, filter), selectWindow(m_drawing, a, b, filter, Search::LinearScan));
            compare(selectCrossing(m_drawing, a, b, filter),
                    selectCrossing(m_drawing, a, b, filter, Search::LinearScan));
            auto poly = polygon();
            compare(selectWindowPolygon(m_drawing, poly, filter),
                    selectWindowPolygon(m_drawing, poly, filter, Search::LinearScan));
            compare(selectCrossingPolygon(m_drawing, poly, filter),
                    selectCrossingPolygon(m_drawing, poly, filter, Search::LinearScan));
            auto f = fence();
            compare(selectFence(m_drawing, f, filter), selectFence(m_drawing, f, filter, Search::LinearScan));
            Point2 p = anywhere();
            // A pick gives one handle or nothing instead of a list, so it is compared directly and
            // counted by hand.
            auto picked = pickAt(m_drawing, p, 8, filter);
            EXPECT_EQ(picked, pickAt(m_drawing, p, 8, filter, Search::LinearScan));
            selected += picked ? 1 : 0;
        }
        return selected;
    }

    // Moves every entity, and the regions the comparisons choose, by the offset.
    void moveBy(Point2 offset) {
        const Affine t = translation(offset.x, offset.y);
        for (Handle h : selectAll(m_drawing)) {
            m_drawing.setGeometry(h, place(m_drawing.find(h)->geometry, t));
        }
        m_offset = {m_offset.x + offset.x, m_offset.y + offset.y};
    }

    Drawing m_drawing;
    std::mt19937_64 m_rng;
    Point2 m_offset;
};

TEST_F(AgainstBruteForce, EveryModeSelectsWhatAScanOfEveryEntitySelects) { EXPECT_GT(compareAllModes(Filter()), 500u); }

TEST_F(AgainstBruteForce, WithAFilterToo) {
    // The two lists are read in pairs: code -4 carries a grouping operator and code 0 an entity
    // type. Together they admit an entity that is an arc or a circle.
    Filter arcsAndCircles =
        parseFilter(std::vector<int>{-4, 0, 0, -4}, std::vector<FilterValue>{"<or", "Arc", "Circle", "or>"});
    EXPECT_GT(compareAllModes(arcsAndCircles), 100u);
}

TEST_F(AgainstBruteForce, AfterErasingAndMovingEntities) {
    // The handles are collected first, so erasing and moving do not disturb the loop.
    std::vector<Handle> all = selectAll(m_drawing);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Two of three entities are erased. Of those left, the ones whose position is a multiple
        // of 6 become circles at new places, and the rest stay untouched.
        if (i % 3 != 0) {
            m_drawing.erase(all[i]);
        } else if (i % 2 == 0) {
            m_drawing.setGeometry(all[i], CircleData{{uniform(0, kExtent), uniform(0, kExtent), 0}, 10});
        }
    }
    EXPECT_GT(compareAllModes(Filter()), 150u);
}

// Far from the origin a unit in the last place grows to near the tolerance (10^7) and past it (10^12):
// the grid that settles boxes against a polygon or fence must stay on the safe side of its rounding.
TEST_F(AgainstBruteForce, FarFromTheOrigin) {
    moveBy({1e7, -3e7});
    EXPECT_GT(compareAllModes(Filter()), 500u);
    moveBy({1e12, 2e12});
    EXPECT_GT(compareAllModes(Filter()), 500u);
}

TEST_F(AgainstBruteForce, OnBlockReferencesAndTheOtherKindsReadFromFiles) {
    // Replaces the contents of the fixture's drawing, so the index is also tested after being
    // emptied and filled again.
    m_drawing.clear();
    m_drawing.addAll(testing::generatedRichEntities(1500, 9, kExtent, 40));
    EXPECT_GT(compareAllModes(Filter()), 200u);
    // One code with a comma-separated value admits either type.
    Filter references = parseFilter(std::vector<int>{0}, std::vector<FilterValue>{"INSERT,ELLIPSE"});
    EXPECT_GT(compareAllModes(references), 50u);
}

// Edits that move entities in drawing order or renumber their slots, each followed by every mode
// against the scan: the index's answers come back in the tree's order and are put into drawing order by
// slot, so a slot or handle the index kept stale, or a wrong sort, shows as a difference.
struct EditRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. They get the drawing
    // and the random engine as arguments.
    void (*edit)(Drawing& d, std::mt19937_64& rng);
    // The selected total must exceed this number. It is lower for edits that leave fewer entities.
    std::size_t minSelected;
};

Point2 somewhere(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> along(0, kExtent);
    // Drawn in a statement of its own, so x always takes the first number and y the second.
    double x = along(rng);
    return {x, along(rng)};
}

// Erases every entity whose place in drawing order passes `which`; returns them, in drawing order.
template <class Which>
std::vector<Entity> eraseWhere(Drawing& d, Which which) {
    std::vector<Entity> erased;
    std::size_t at = 0;
    for (Handle h : selectAll(d)) {
        if (which(at++)) {
            // Copied before the erase, since find returns a pointer to an entity the drawing owns.
            erased.push_back(*d.find(h));
            d.erase(h);
        }
    }
    return erased;
}

const EditRow kEdits[] = {
    {"erase_every_other", [](Drawing& d, std::mt19937_64&) { eraseWhere(d, [](std::size_t i) { return i % 2 == 0; }); },
     250},
    // Re-added entities keep their handles but come last in drawing order, after higher handles.
    {"erase_then_re_add_at_the_end",
     [](Drawing& d, std::mt19937_64&) {
         for (Entity& e : eraseWhere(d, [](std::size_t i) { return i % 4 == 1; })) {
             d.add(std::move(e));
         }
     },
     500},
    {"move_every_fifth",
     [](Drawing& d, std::mt19937_64& rng) {
         // Moves entities without changing their place in drawing order, so the index must follow
         // the geometry and keep the order.
         std::size_t at = 0;
         for (Handle h : selectAll(d)) {
             if (at++ % 5 == 0) {
                 Point2 p = somewhere(rng);
                 d.setGeometry(h, LineData{{p.x, p.y, 0}, {p.x + 15, p.y - 10, 0}});
             }
         }
     },
     500},
    // Erasing two of three compacts the slots: every remaining entity gets a new slot.
    {"compact",
     [](Drawing& d, std::mt19937_64&) {
         // Taken before erasing, so the check below can prove that slots were renumbered. Without
         // a compaction the row would pass without testing what it is for.
         const std::size_t slots = d.slotCount();
         eraseWhere(d, [](std::size_t i) { return i % 3 != 0; });
         EXPECT_LT(d.slotCount(), slots) << "no compaction";
     },
     150},
    {"compact_then_add_new_and_re_add",
     [](Drawing& d, std::mt19937_64& rng) {
         const std::size_t slots = d.slotCount();
         auto erased = eraseWhere(d, [](std::size_t i) { return i % 3 != 0; });
         EXPECT_LT(d.slotCount(), slots) << "no compaction";
         for (int i = 0; i < 400; ++i) {
             Entity e;
             Point2 p = somewhere(rng);
             e.geometry = CircleData{{p.x, p.y, 0}, 12};
             d.add(std::move(e));
         }
         // Puts back every other erased entity after the 400 new circles, so old handles follow
         // newer ones in drawing order.
         for (std::size_t i = 0; i < erased.size(); i += 2) {
             d.add(std::move(erased[i]));
         }
     },
     300},
    {"edited_then_copied",
     [](Drawing& d, std::mt19937_64&) {
         for (Entity& e : eraseWhere(d, [](std::size_t i) { return i % 3 == 2; })) {
             d.add(std::move(e));
         }
         // The entities are reordered first, then d is emptied and assigned from the copy. Its
         // index must describe the entities it now holds, in the order of the copied drawing.
         Drawing copy(d);
         d = Drawing();
         d = copy;
     },
     500},
    {"cleared_then_added_all_in_reverse",
     [](Drawing& d, std::mt19937_64&) {
         // Copied out before the clear, which removes them from the drawing.
         std::vector<Entity> all(d.begin(), d.end());
         std::reverse(all.begin(), all.end());
         d.clear();
         d.addAll(std::move(all));
     },
     500},
};

// Takes the parameter interface alone. TestWithParam would bring in a second Test base next to the
// one of the fixture.
class OrderAfterEdits : public AgainstBruteForce, public ::testing::WithParamInterface<EditRow> {};

TEST_P(OrderAfterEdits, EveryModeSelectsWhatAScanSelectsInDrawingOrder) {
    // The edit draws from the same engine as the regions, so the regions that follow differ from
    // row to row.
    GetParam().edit(m_drawing, m_rng);
    EXPECT_GT(compareAllModes(Filter()), GetParam().minSelected);
}

INSTANTIATE_TEST_SUITE_P(Table, OrderAfterEdits, ::testing::ValuesIn(kEdits), RowName());

TEST(SelectAll, ReturnsEveryAdmittedEntityInDrawingOrder) {
    Drawing d = testing::generatedDrawing(60, 3, 100, 10);
    std::vector<Handle> expected;
    for (const Entity& e : d) {
        if (e.kind() == EntityKind::Text) {
            expected.push_back(e.handle);
        }
    }
    EXPECT_EQ(selectAll(d, parseFilter(std::vector<int>{0}, std::vector<FilterValue>{"TEXT"})), expected);
    EXPECT_EQ(selectAll(d).size(), 60u);
}

// The same three lines and regions at a scale: every mode, through the index and by a scan, selects
// what it selects at scale 1. A squared length overflows from about 1e154, so the rows reach past it.
struct ScaleRow {
    const char* name;
    double scale;
};

class ExtremeCoordinates : public ::testing::TestWithParam<ScaleRow> {};

TEST_P(ExtremeCoordinates, SelectLikeTheSameDrawingAtScaleOne) {
    const double s = GetParam().scale;
    // The factors used below lie between -1 and 1, so the scaled coordinates stay finite even at
    // the largest double.
    auto at = [s](double x, double y) { return Point2{x * s, y * s}; };
    Drawing d;
    auto add = [&](Point2 a, Point2 b) {
        Entity e;
        e.geometry = LineData{{a.x, a.y, 0}, {b.x, b.y, 0}};
        return d.add(std::move(e));
    };
    // Two lines cross at the origin, one level and one diagonal. The third lies apart at y = 0.75,
    // to the right.
    const Handle across = add(at(-1, 0), at(1, 0));
    const Handle diagonal = add(at(-1, -1), at(1, 1));
    const Handle apart = add(at(0.5, 0.75), at(1, 0.75));
    // Goes up through the origin and then right at y = 0.5. It meets the first two lines and
    // passes below the third.
    const std::vector<Point2> fence{at(0, -0.5), at(0, 0.5), at(0.75, 0.5)};
    // The diagonal passes through this triangle and the third line starts inside it and leaves at
    // x = 0.75. Neither lies wholly within, so the polygon window selects none.
    const std::vector<Point2> triangle{at(0.25, 0.625), at(0.75, 0.625), at(0.75, 1)};
    const std::vector<Handle> none;
    for (const Search search : {Search::Indexed, Search::LinearScan}) {
        SCOPED_TRACE(search == Search::Indexed ? "indexed" : "scan");
        EXPECT_EQ(selectCrossing(d, at(-0.25, -0.25), at(0.25, 0.25), {}, search),
                  (std::vector<Handle>{across, diagonal}));
        EXPECT_EQ(selectWindow(d, at(-0.25, -0.25), at(0.25, 0.25), {}, search), none);
        EXPECT_EQ(selectWindow(d, at(-1, -1), at(1, 1), {}, search), (std::vector<Handle>{across, diagonal, apart}));
        EXPECT_EQ(selectFence(d, fence, {}, search), (std::vector<Handle>{across, diagonal}));
        EXPECT_EQ(selectCrossingPolygon(d, triangle, {}, search), (std::vector<Handle>{diagonal, apart}));
        EXPECT_EQ(selectWindowPolygon(d, triangle, {}, search), none);
        // The aperture is 1 at every scale. At scale 1 the diagonal is within it too, about 0.09
        // away, but the third line passes through the point and wins.
        EXPECT_EQ(pickAt(d, at(0.875, 0.75), 1, {}, search), apart);
        EXPECT_EQ(pickAt(d, at(0, 0), 1, {}, search), diagonal) << "the newer of two lines through the point";
        // The nearest line is half the scale away, four times the aperture.
        EXPECT_EQ(pickAt(d, at(-0.5, 0.5), s / 8, {}, search), std::nullopt);
    }
}

// At the last scale even the width of the drawing, from -s to s, exceeds the largest double, not
// just its square.
INSTANTIATE_TEST_SUITE_P(Table, ExtremeCoordinates,
                         ::testing::Values(ScaleRow{"at_1", 1}, ScaleRow{"at_1e150", 1e150},
                                           ScaleRow{"at_1e155", 1e155}, ScaleRow{"at_1e300", 1e300},
                                           ScaleRow{"at_the_largest_double", std::numeric_limits<double>::max()}),
                         RowName());

// Fences that end or pass within the tolerance of a line from (0,0) to (1,0), or just beyond it: the
// index settles a candidate against a fence by its box alone, which must keep every one the exact test
// takes (a fence of one point is that point).
struct FenceRow {
    const char* name;
    std::vector<Point2> fence;
    bool meets;
};

const FenceRow kFences[] = {
    {"leg_ending_within_the_tolerance", {{0.5, 1}, {0.5, 5e-10}}, true},
    {"leg_ending_just_beyond_it", {{0.5, 1}, {0.5, 3e-9}}, false},
    {"leg_passing_the_end_diagonally_within_it", {{2 + 7e-10, -1}, {7e-10, 1}}, true},
    {"leg_passing_the_end_diagonally_beyond_it", {{2 + 4e-9, -1}, {4e-9, 1}}, false},
    {"last_leg_of_three", {{5, 5}, {6, 5}, {3, 3}, {0.5, 5e-10}}, true},
    {"single_point_on_the_line", {{0.25, 0}}, true},
    {"single_point_past_the_end_within_it", {{1 + 5e-10, 0}}, true},
    {"single_point_beside_it_beyond_it", {{0.5, 3e-9}}, false},
};

class FenceNearALine : public ::testing::TestWithParam<FenceRow> {};

TEST_P(FenceNearALine, MeetsItExactlyWhenWithinTheTolerance) {
    Drawing d;
    Entity e;
    e.geometry = LineData{{0, 0, 0}, {1, 0, 0}};
    const Handle line = d.add(std::move(e));
    const std::vector<Handle> expected = GetParam().meets ? std::vector<Handle>{line} : std::vector<Handle>{};
    EXPECT_EQ(selectFence(d, GetParam().fence, {}, Search::LinearScan), expected);
    EXPECT_EQ(selectFence(d, GetParam().fence), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FenceNearALine, ::testing::ValuesIn(kFences), RowName());

// An L whose inner edge lies 3e-10 below the line between two rows of the grid the polygon modes
// settle boxes by (20 candidates over the L's box make it 4 by 4 cells of 25), and a short line 3e-10
// above that line: within the tolerance of the edge, so it touches the L, though its box lies in a row the
// edge does not enter. The other lines lie well inside.
TEST(PolygonGrid, ABoxWithinTheToleranceOfAnEdgeInTheNextRowIsNotSettledAsOutside) {
    Drawing d;
    auto add = [&d](Point2 a, Point2 b) {
        Entity e;
        e.geometry = LineData{{a.x, a.y, 0}, {b.x, b.y, 0}};
        return d.add(std::move(e));
    };
    const double edge = 50 - 3e-10;
    const Handle near = add({25, 50 + 3e-10}, {26, 50 + 3e-10});
    std::vector<Handle> inside;
    for (int i = 0; i < 19; ++i) {
        inside.push_back(add({60.0 + i, 10}, {60.5 + i, 11}));
    }
    const std::vector<Point2> l{{0, 0}, {100, 0}, {100, 100}, {50, 100}, {50, edge}, {0, edge}};
    std::vector<Handle> all{near};
    all.insert(all.end(), inside.begin(), inside.end());
    for (const Search search : {Search::LinearScan, Search::Indexed}) {
        SCOPED_TRACE(search == Search::Indexed ? "indexed" : "scan");
        EXPECT_EQ(selectCrossingPolygon(d, l, {}, search), all);
        EXPECT_EQ(selectWindowPolygon(d, l, {}, search), all);
    }
}

class Pick : public ::testing::Test {
protected:
    // Returns the handle the drawing gave, so a test can name the entity it expects.
    Handle add(Geometry g) {
        Entity e;
        e.geometry = std::move(g);
        return m_drawing.add(std::move(e));
    }
    Drawing m_drawing;
};

// The lines are 1 and 2 away and both within the aperture of 3, so distance has to decide before
// age does.
TEST_F(Pick, TheNearestWinsOverANewerOneFurtherAway) {
    Handle near = add(LineData{{0, 1, 0}, {10, 1, 0}});
    add(LineData{{0, 2, 0}, {10, 2, 0}});
    EXPECT_EQ(pickAt(m_drawing, {5, 0}, 3), near);
}

TEST_F(Pick, TheNewestWinsATie) {
    add(LineData{{0, 0, 0}, {10, 10, 0}});
    Handle newer = add(LineData{{0, 10, 0}, {10, 0, 0}});
    // The newest entity of all, but more than 60 away. It shows that age decides only among those
    // equally near.
    add(CircleData{{50, 50, 0}, 1});
    EXPECT_EQ(pickAt(m_drawing, {5, 5}, 1), newer);
}

TEST_F(Pick, NothingWithinTheApertureIsNothing) {
    add(CircleData{{0, 0, 0}, 5});
    // The centre of a circle is one radius, here 5, from its outline. An aperture of exactly 5
    // reaches it and 4.9 does not, so the limit is inclusive.
    EXPECT_EQ(pickAt(m_drawing, {0, 0}, 4.9), std::nullopt);
    EXPECT_NE(pickAt(m_drawing, {0, 0}, 5), std::nullopt);
    EXPECT_EQ(pickAt(Drawing(), {0, 0}, 100), std::nullopt);
}

TEST_F(Pick, ANegativeApertureIsAnError) {
    try {
        pickAt(m_drawing, {0, 0}, -1);
        // Reached only if no exception was thrown, which fails the test.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the pick aperture must be a number not below 0");
    }
}

} // namespace
} // namespace drawhost::model
