// The server's object table and call queue driven directly, without a bus: the reference rules and
// the turns and limits of waiting calls.

#include "bus/call_queue.h"
#include "bus/object_table.h"
#include "ole/live.h"
#include "testsupport/test_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using bus::CallQueue;
using bus::ObjectTable;
using bus::QueuedCall;

// Objects made for one test; the table must have released each of its references at the end.
class Table : public ::testing::Test {
protected:
    void TearDown() override {
        for (ole::Dispatch* object : m_made) {
            object->release();
        }
        EXPECT_EQ(ole::liveCounts().objects, m_before) << "an object was kept or released once too often";
    }
    ole::Dispatch* make() {
        m_made.push_back(new testsupport::TestObject);
        return m_made.back();
    }
    // An object the table alone holds: the test's own reference is given up at once.
    ole::Dispatch* madeForTable(ObjectTable& table, ObjectTable::Id* id) {
        auto* object = new testsupport::TestObject;
        *id = table.exportObject(object);
        object->release();
        return object;
    }

    std::int64_t m_before = ole::liveCounts().objects;
    std::vector<ole::Dispatch*> m_made;
};

TEST_F(Table, AnObjectKeepsItsNumberWhileHeldAndNumbersAreNeverReused) {
    ObjectTable table;
    table.addPeer(":1.7");
    ole::Dispatch* first = make();
    const ObjectTable::Id id = table.exportObject(first);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(table.exportObject(first), id) << "one object, one number";
    table.addReference(":1.7", id);
    table.addReference(":1.7", id);
    EXPECT_EQ(table.referencesHeldBy(":1.7"), 2u);
    EXPECT_TRUE(table.dropReference(":1.7", id));
    EXPECT_EQ(table.objectAt(id), first) << "still held once";
    EXPECT_TRUE(table.dropReference(":1.7", id));
    EXPECT_EQ(table.objectAt(id), nullptr);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.exportObject(first), 2u) << "exported again, under a new number";
    table.dropIfUnused(2);
}

TEST_F(Table, APinnedObjectStaysWithoutReferencesUntilUnpinned) {
    ObjectTable table;
    ObjectTable::Id id = 0;
    madeForTable(table, &id);
    table.pin(id);
    table.dropIfUnused(id);
    EXPECT_NE(table.objectAt(id), nullptr);
    table.unpin(id);
    table.dropIfUnused(id);
    EXPECT_EQ(table.objectAt(id), nullptr);
    EXPECT_EQ(table.idOf(nullptr), 0u);
}

// A reply that reaches a peer after it left (its call was being served) gives it nothing: the object
// made for that reply goes, and nothing is counted for a name that will never release it.
TEST_F(Table, AReferenceForAPeerThatLeftCountsNothingAndTheObjectGoes) {
    ObjectTable table;
    table.addPeer(":1.8");
    ObjectTable::Id id = 0;
    madeForTable(table, &id);
    EXPECT_FALSE(table.removePeer(":1.8")) << "it held nothing yet";
    table.addReference(":1.8", id);
    EXPECT_EQ(table.objectAt(id), nullptr);
    EXPECT_EQ(table.referencesHeldBy(":1.8"), 0u);
    EXPECT_FALSE(table.hasPeer(":1.8"));
}

TEST_F(Table, APeerReleasesOnlyWhatItHoldsAndLeavingDropsAllOfIt) {
    ObjectTable table;
    table.addPeer(":1.1");
    table.addPeer(":1.2");
    ObjectTable::Id shared = 0;
    ObjectTable::Id own = 0;
    madeForTable(table, &shared);
    madeForTable(table, &own);
    table.addReference(":1.1", shared);
    table.addReference(":1.1", own);
    table.addReference(":1.1", own);
    table.addReference(":1.2", shared);
    EXPECT_FALSE(table.dropReference(":1.2", own)) << "a reference another peer holds";
    EXPECT_FALSE(table.dropReference(":1.9", shared)) << "a peer the table does not know";
    EXPECT_EQ(table.referencesHeldBy(":1.1"), 3u);
    EXPECT_TRUE(table.removePeer(":1.1"));
    EXPECT_EQ(table.objectAt(own), nullptr);
    EXPECT_NE(table.objectAt(shared), nullptr) << "the other peer still holds it";
    EXPECT_EQ(table.referencesHeldBy(":1.2"), 1u);
    EXPECT_EQ(table.knownPeers(), 1u);
    EXPECT_TRUE(table.dropReference(":1.2", shared));
    EXPECT_EQ(table.size(), 0u);
}

TEST_F(Table, ATableThatGoesReleasesWhatItHolds) {
    {
        ObjectTable table;
        table.addPeer(":1.3");
        ObjectTable::Id id = 0;
        madeForTable(table, &id);
        table.addReference(":1.3", id);
        table.pin(id);
    }
    // TearDown checks that the object went with the table.
}

QueuedCall callOf(const std::string& sender, std::uint64_t tag, std::size_t bytes = 100) {
    QueuedCall call;
    call.sender = sender;
    call.objectId = tag;
    call.bytes = bytes;
    return call;
}

std::vector<std::uint64_t> drain(CallQueue& queue) {
    std::vector<std::uint64_t> served;
    while (auto call = queue.next()) {
        served.push_back(call->objectId);
    }
    return served;
}

TEST(CallQueue, SendersTakeTurnsAndEachOnesCallsKeepTheirOrder) {
    CallQueue queue;
    for (std::uint64_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(queue.push(callOf(":1.1", 10 + i)), std::nullopt);
    }
    ASSERT_EQ(queue.push(callOf(":1.2", 21)), std::nullopt);
    ASSERT_EQ(queue.push(callOf(":1.3", 31)), std::nullopt);
    ASSERT_EQ(queue.push(callOf(":1.2", 22)), std::nullopt);
    EXPECT_EQ(queue.size(), 7u);
    // The flood of :1.1 delays each other sender by one of its calls at most.
    EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{11, 21, 31, 12, 22, 13, 14}));
    EXPECT_EQ(queue.size(), 0u);
}

TEST(CallQueue, ASenderThatLeftLosesItsCallsAndTheOthersGoOn) {
    CallQueue queue;
    ASSERT_EQ(queue.push(callOf(":1.1", 11)), std::nullopt);
    ASSERT_EQ(queue.push(callOf(":1.2", 21)), std::nullopt);
    ASSERT_EQ(queue.push(callOf(":1.1", 12)), std::nullopt);
    queue.dropSender(":1.1");
    EXPECT_EQ(queue.waitingOf(":1.1"), 0u);
    EXPECT_EQ(queue.bytes(), 100u);
    EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{21}));
}

// A sender's connection closed while the sender stays: only the calls that came over it go, and the
// sender keeps its place in the turns while any call of it waits.
TEST(CallQueue, DroppingSomeCallsOfASenderKeepsTheRestInTheirOrder) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> dropped; // of :1.1's calls 11, 12, 13
        std::vector<std::uint64_t> served;
        std::size_t bytes;
    };
    const Row rows[] = {
        {"none", {}, {11, 21, 12, 13}, 400},
        {"the_first", {11}, {12, 21, 13}, 300},
        {"the_middle", {12}, {11, 21, 13}, 300},
        {"all", {11, 12, 13}, {21}, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallQueue queue;
        for (const auto& [sender, tag] : {std::pair{":1.1", 11}, {":1.2", 21}, {":1.1", 12}, {":1.1", 13}}) {
            ASSERT_EQ(queue.push(callOf(sender, static_cast<std::uint64_t>(tag))), std::nullopt);
        }
        queue.dropCalls(":1.1", [&](const QueuedCall& call) {
            return std::find(row.dropped.begin(), row.dropped.end(), call.objectId) != row.dropped.end();
        });
        queue.dropCalls(":1.9", [](const QueuedCall&) { return true; }); // no such sender: nothing
        EXPECT_EQ(queue.size(), 4 - row.dropped.size());
        EXPECT_EQ(queue.bytes(), row.bytes);
        EXPECT_EQ(queue.bytesOf(":1.1"), row.bytes - 100);
        EXPECT_EQ(drain(queue), row.served);
    }
}

// Both sides of each limit, for one sender; another sender is not affected by it.
// A sender that may not be served now (its replies wait unread) is passed over and keeps its place;
// the bytes of what waits are counted per sender and in all.
TEST(CallQueue, ASenderPassedOverKeepsItsPlaceAndItsCallsOrder) {
    CallQueue queue;
    ASSERT_EQ(queue.push(callOf(":1.1", 11, 10)), std::nullopt);
    ASSERT_EQ(queue.push(callOf(":1.2", 21, 20)), std::nullopt);
    ASSERT_EQ(queue.push(callOf(":1.1", 12, 30)), std::nullopt);
    ASSERT_EQ(queue.push(callOf(":1.3", 31, 40)), std::nullopt);
    EXPECT_EQ(queue.bytesOf(":1.1"), 40u);
    EXPECT_EQ(queue.bytes(), 100u);
    const auto notFirst = [](const std::string& sender) { return sender != ":1.1"; };
    EXPECT_EQ(queue.next(notFirst)->objectId, 21u);
    EXPECT_EQ(queue.next(notFirst)->objectId, 31u);
    EXPECT_EQ(queue.next(notFirst), std::nullopt) << "only the passed-over sender waits";
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.bytes(), 40u);
    EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{11, 12}));
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(CallQueue, EachSendersCallsAndBytesAreBounded) {
    const bus::CallLimits limits;
    EXPECT_EQ(limits.calls, 32u);
    EXPECT_EQ(limits.bytes, 32u * 1024 * 1024);
    struct Row {
        const char* name;
        std::vector<std::size_t> waiting; // bytes of the calls queued first
        std::size_t bytes;                // of the call pushed then
        std::optional<std::string> refusal;
    };
    const std::vector<std::size_t> full(32, 1);
    const std::vector<std::size_t> oneShort(31, 1);
    const Row rows[] = {
        {"the last call that fits", oneShort, 1, std::nullopt},
        {"one call too many", full, 1,
         "This client has 32 calls of 32 bytes waiting; one more of 1 bytes would pass the limit of 32 calls and "
         "33554432 bytes. Wait for their answers first"},
        {"bytes up to the limit", {limits.bytes - 10}, 10, std::nullopt},
        {"one byte past",
         {limits.bytes - 10},
         11,
         "This client has 1 calls of 33554422 bytes waiting; one more of 11 bytes would pass the limit of 32 calls "
         "and 33554432 bytes. Wait for their answers first"},
        {"a first call larger than the limit", {}, limits.bytes + 1, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallQueue queue;
        for (std::size_t bytes : row.waiting) {
            ASSERT_EQ(queue.push(callOf(":1.1", 1, bytes)), std::nullopt);
        }
        EXPECT_EQ(queue.push(callOf(":1.1", 2, row.bytes)), row.refusal);
        EXPECT_EQ(queue.waitingOf(":1.1"), row.waiting.size() + (row.refusal ? 0 : 1));
        EXPECT_EQ(queue.push(callOf(":1.2", 3, row.bytes)), std::nullopt) << "another sender has its own limits";
    }
}

} // namespace
