// The event source: what one batch (a client's call, a command) tells, the order, the gathering of
// handles, and subscriptions that end with their owner. Then the object model's own calls through it.
#include "tests/drawhost_objects/object_model_fixture.h"

#include "drawhost/objects/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using drawhost::objects::Event;
using drawhost::objects::EventKind;
using drawhost::objects::eventName;
using drawhost::objects::EventSource;
namespace model = drawhost::model;

// An event as one line: "EntityAdded 100 101", "CommandStarted LINE".
std::string line(const Event& e) {
    std::string out(eventName(e.kind));
    for (const std::string& h : e.handles) {
        out += " " + h;
    }
    if (!e.text.empty()) {
        out += " " + e.text;
    }
    return out;
}

// What a listener heard, as lines.
class Heard {
public:
    explicit Heard(EventSource& source)
        : subscription(source.subscribe([this](const Event& e) { lines.push_back(line(e)); })) {}
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;
    std::vector<std::string> lines;

private:
    model::Subscription subscription;
};

model::Change change(model::ChangeKind kind, std::uint64_t h) { return {kind, model::Handle(h)}; }

TEST(EventSource, OneBatchTellsEachHandleOnceInTheOrderOfItsKinds) {
    using K = model::ChangeKind;
    struct Row {
        const char* name;
        std::vector<model::Change> changes;
        std::vector<std::string> told;
    };
    const std::vector<Row> rows = {
        {"AddedThenModifiedIsAdded", {change(K::Added, 0x100), change(K::Modified, 0x100)}, {"EntityAdded 100"}},
        {"ModifiedTwiceIsOnce",
         {change(K::Modified, 0x2A), change(K::Modified, 0x2B), change(K::Modified, 0x2A)},
         {"EntityModified 2A 2B"}},
        {"ModifiedThenErasedIsErased", {change(K::Modified, 0x10), change(K::Erased, 0x10)}, {"EntityErased 10"}},
        {"AddedThenErasedIsBoth",
         {change(K::Added, 0x11), change(K::Erased, 0x11)},
         {"EntityAdded 11", "EntityErased 11"}},
        {"KindsInTheirOrderNotTheChanges'",
         {change(K::Erased, 1), change(K::Modified, 2), change(K::Added, 3)},
         {"EntityAdded 3", "EntityModified 2", "EntityErased 1"}},
        {"LayersTellNothing", {change(K::Layers, 0)}, {}},
        {"AResetForgetsWhatCameBefore",
         {change(K::Added, 5), change(K::Reset, 0), change(K::Added, 6)},
         {"EntityAdded 6"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EventSource source;
        Heard heard(source);
        {
            const EventSource::Batch outer(source);
            const EventSource::Batch inner(source); // nested batches join the outermost
            for (const model::Change& c : row.changes) {
                source.entityChanged(c);
            }
        }
        EXPECT_EQ(heard.lines, row.told);
    }
}

TEST(EventSource, OutsideABatchEachChangeIsToldAtOnce) {
    EventSource source;
    Heard heard(source);
    source.entityChanged(change(model::ChangeKind::Added, 0x100));
    EXPECT_EQ(heard.lines, std::vector<std::string>{"EntityAdded 100"});
    source.entityChanged(change(model::ChangeKind::Modified, 0x100));
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"EntityAdded 100", "EntityModified 100"}));
}

TEST(EventSource, ChangesOutsideABatchWaitForTheDeferredFlushAndComeTogether) {
    EventSource source;
    Heard heard(source);
    int scheduled = 0;
    source.setDeferredFlush([&] { ++scheduled; });
    source.entityChanged(change(model::ChangeKind::Erased, 0x100));
    source.entityChanged(change(model::ChangeKind::Erased, 0x101));
    EXPECT_EQ(scheduled, 1); // once per turn, not per change
    EXPECT_EQ(heard.lines, std::vector<std::string>{});
    source.flushPending();
    EXPECT_EQ(heard.lines, std::vector<std::string>{"EntityErased 100 101"});
    // What waits is told before a command starts, and before a batch's own changes.
    source.entityChanged(change(model::ChangeKind::Added, 0x102));
    source.tell(EventKind::CommandStarted, "LINE");
    source.tell(EventKind::CommandEnded, "LINE");
    source.entityChanged(change(model::ChangeKind::Added, 0x103));
    {
        const EventSource::Batch call(source);
        source.entityChanged(change(model::ChangeKind::Added, 0x104));
    }
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"EntityErased 100 101", "EntityAdded 102", "CommandStarted LINE",
                                                     "CommandEnded LINE", "EntityAdded 103", "EntityAdded 104"}));
    EXPECT_EQ(scheduled, 3);
}

TEST(EventSource, NothingIsGatheredWhileNobodyWantsIt) {
    EventSource source;
    Heard heard(source);
    bool wanted = false;
    source.setWanted([&] { return wanted; });
    {
        const EventSource::Batch call(source);
        source.entityChanged(change(model::ChangeKind::Added, 0x100));
        wanted = true;
        source.entityChanged(change(model::ChangeKind::Added, 0x101));
    }
    EXPECT_EQ(heard.lines, std::vector<std::string>{"EntityAdded 101"});
}

TEST(EventSource, ACommandsChangesAreToldBetweenItsStartAndEnd) {
    EventSource source;
    Heard heard(source);
    source.tell(EventKind::CommandStarted, "LINE");
    source.entityChanged(change(model::ChangeKind::Added, 0x100));
    source.entityChanged(change(model::ChangeKind::Added, 0x101));
    EXPECT_EQ(heard.lines, std::vector<std::string>{"CommandStarted LINE"});
    source.tell(EventKind::CommandEnded, "LINE");
    source.tell(EventKind::DocumentSaved, "/tmp/a.dxf");
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"CommandStarted LINE", "EntityAdded 100 101", "CommandEnded LINE",
                                                     "DocumentSaved /tmp/a.dxf"}));
    // An end without a start closes nothing it did not open.
    source.tell(EventKind::CommandEnded, "LINE");
    source.entityChanged(change(model::ChangeKind::Erased, 0x100));
    EXPECT_EQ(heard.lines.back(), "EntityErased 100");
}

TEST(EventSource, ASubscriptionEndsWithItsOwnerAndMayOutliveTheSource) {
    auto source = std::make_unique<EventSource>();
    std::vector<std::string> lines;
    model::Subscription kept;
    {
        Heard gone(*source);
        kept = source->subscribe([&](const Event& e) { lines.push_back(line(e)); });
    }
    source->tell(EventKind::DocumentOpened, "a.dxf");
    EXPECT_EQ(lines, std::vector<std::string>{"DocumentOpened a.dxf"});
    kept.unsubscribe();
    source->tell(EventKind::DocumentClosed, "a.dxf");
    EXPECT_EQ(lines.size(), 1u);
    kept = source->subscribe([&](const Event& e) { lines.push_back(line(e)); });
    source.reset();
    kept.unsubscribe(); // the source is gone: nothing to do, nothing touched
}

class ObjectModelEvents : public objects_test::ObjectModel {
protected:
    std::vector<std::string> lines;
    model::Subscription subscription = m_host->events().subscribe([this](const Event& e) { lines.push_back(line(e)); });
};

TEST_F(ObjectModelEvents, OneCallThatErasesASetIsOneEventWithEveryHandle) {
    objects_test::AutomationValue set = newSet();
    const automation::CallDescriptor selectAll{automation::CallKind::Method, "Select", calls::shape::kInt32};
    InvokeByName(nullptr, set, selectAll, {std::int32_t{5}});
    const auto items = setItems();
    ASSERT_GT(items.size(), 2u);
    EXPECT_EQ(lines, std::vector<std::string>{}); // selecting changes nothing
    InvokeByName(nullptr, set, calls::kErase);
    std::string erased = "EntityErased";
    for (const model::Handle h : items) {
        erased += " " + h.text();
    }
    EXPECT_EQ(lines, std::vector<std::string>{erased});
}

TEST_F(ObjectModelEvents, AColourWrittenIsOneModificationOfThatEntity) {
    objects_test::AutomationValue line0;
    InvokeByName(&line0, modelSpace(),
                 automation::CallDescriptor{automation::CallKind::Method, "Item", calls::shape::kInt32},
                 {std::int32_t{0}});
    const std::string handle = drawing().begin()->handle.text();
    InvokeByName(nullptr, line0, calls::kColorPutByValue, {std::int32_t{4}});
    EXPECT_EQ(lines, std::vector<std::string>{"EntityModified " + handle});
}

} // namespace
