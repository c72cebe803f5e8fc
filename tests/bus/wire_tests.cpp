// The wire codec in process: values written into an sd-bus message and read back, and malformed
// payloads refused without leaks. No daemon is needed: a connection over a socket pair can make
// messages, and sealing one makes it readable.

#include "bus/wire.h"
#include "ole/live.h"
#include "testsupport/test_object.h"
#include "values.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

namespace vt = ole::vt;
namespace st = ole::status;

// Paths for objects and back, as the server and the client do, without a bus.
class TableMapper final : public bus::ObjectMapper {
public:
    // Looks an object up by its dispatch pointer and gives the same path each time it is asked
    // for. An object without the dispatch interface gets an empty path, which is how a mapper says
    // that it has none to offer.
    std::string pathOf(ole::Unknown* object) override {
        void* d = nullptr;
        if (ole::failed(object->queryInterface(ole::kDispatchInterfaceId, &d))) {
            return {};
        }
        auto* dispatch = static_cast<ole::Dispatch*>(d);
        // A successful queryInterface hands over a counted reference, which is given back at once.
        // From here on the pointer serves as an identity and as a borrowed entry in the map, so
        // the object must outlive the mapper's use of it.
        dispatch->release();
        for (const auto& [path, known] : m_objects) {
            if (known == dispatch) {
                return path;
            }
        }
        // Entries are never erased, so the size plus one is a number not yet taken: the first
        // object becomes /org/drawlink/obj/1, the second /org/drawlink/obj/2.
        const std::string path = "/org/drawlink/obj/" + std::to_string(m_objects.size() + 1);
        m_objects[path] = dispatch;
        return path;
    }
    // Returns a reference of the caller's own, or null for a path that pathOf never gave out. The
    // decoded value owns that reference, so a decoder that loses it shows up in the live counts at
    // TearDown.
    ole::Dispatch* objectAt(const char* path) override {
        const auto it = m_objects.find(path);
        if (it == m_objects.end()) {
            return nullptr;
        }
        it->second->addRef();
        return it->second;
    }

private:
    std::map<std::string, ole::Dispatch*> m_objects; // borrowed: the test holds them
};

// Gives each test a started bus, one object and one message at a time. A test writes through
// writer(), then calls reader() once to seal that message and read it; the next writer() starts
// over. TearDown compares the live counts with those from before SetUp, so each test also checks
// for leaks without saying so.
class Wire : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0);
        ASSERT_GE(sd_bus_new(&m_bus), 0);
        // The order matters: the descriptor must be set before the bus is started, and sd-bus
        // makes no messages for a bus that was never started. The bus takes ownership of m_fds[0];
        // the other end stays with the fixture.
        ASSERT_GE(sd_bus_set_fd(m_bus, m_fds[0], m_fds[0]), 0);
        ASSERT_GE(sd_bus_start(m_bus), 0);
        m_object = new testsupport::TestObject;
    }
    // Everything the fixture holds goes before the counts are compared, otherwise its own object
    // would look like a leak. Only m_fds[1] is closed by hand, because closing the bus closes the
    // end it was given.
    void TearDown() override {
        sd_bus_message_unref(m_message);
        m_object->release();
        sd_bus_close_unref(m_bus);
        ::close(m_fds[1]);
        EXPECT_EQ(ole::liveCounts(), m_before) << "a string, array or object leaked";
    }

    // A fresh message to write into.
    sd_bus_message* writer() {
        // Drops the message of the previous round, so a pointer from an earlier writer() or
        // reader() must not be used after this call. Clearing the member keeps TearDown from
        // releasing the old message again if making the new one fails.
        sd_bus_message_unref(m_message);
        m_message = nullptr;
        // The destination, path and member only have to be well formed, since the message is never
        // sent.
        EXPECT_GE(sd_bus_message_new_method_call(m_bus, &m_message, "org.drawlink.Test", "/", "org.drawlink.Test", "M"),
                  0);
        return m_message;
    }
    // The message written so far, ready to be read from the start.
    sd_bus_message* reader() {
        // A D-Bus serial may not be zero, hence the increment before use: the first message gets
        // 1. Sealing fails on a message that is already sealed or still has an open container, so
        // a writer that forgets to close one is noticed here.
        EXPECT_GE(sd_bus_message_seal(m_message, ++m_cookie, 0), 0);
        // The 1 asks for a rewind to the start of the whole message, not just of the current
        // container.
        EXPECT_GE(sd_bus_message_rewind(m_message, 1), 0);
        return m_message;
    }

    bus::ObjectMapper& mapper() { return m_mapper; }
    // Borrowed: TearDown releases it. A test that wants to release it itself must take a reference
    // first.
    ole::Dispatch* someObject() { return m_object; }

private:
    // Taken while the fixture is constructed, before SetUp makes m_object, so that object is
    // covered by the leak check as well.
    ole::LiveCounts m_before = ole::liveCounts();
    int m_fds[2] = {-1, -1};
    sd_bus* m_bus = nullptr;
    sd_bus_message* m_message = nullptr;
    std::uint64_t m_cookie = 0;
    TableMapper m_mapper;
    ole::Dispatch* m_object = nullptr;
};

// Comparing pointers is enough here because the mapper turns a path back into the very object it
// was made for; no proxy stands in between.
const bustest::SameObject kSameIdentity = [](ole::Unknown* a, ole::Unknown* b) { return a == b; };

// Sends each sample through encodeValue and decodeValue with the same mapper on both sides. Both
// variants are cleared in each round, as the received one is a separate value with its own
// strings, arrays and references.
TEST_F(Wire, EveryKindRoundTripsExactly) {
    for (const auto& sample : bustest::samples()) {
        SCOPED_TRACE(sample.name);
        ole::Variant sent = sample.make(someObject());
        ASSERT_EQ(bus::encodeValue(writer(), sent, mapper()), st::kOk);
        ole::Variant received;
        ole::variantInit(received);
        std::string why;
        ASSERT_EQ(bus::decodeValue(reader(), received, mapper(), &why), st::kOk) << why;
        EXPECT_TRUE(bustest::sameValue(sent, received, kSameIdentity)) << bustest::describe(received);
        ole::variantClear(sent);
        ole::variantClear(received);
    }
}

// A by-reference argument travels as the value it refers to, with the by-reference bit kept in its
// kind. On arrival the value is put into a store supplied by the caller and the argument is
// pointed into it, so a callee can write back through the pointer.
TEST_F(Wire, ByReferenceArgumentsPointIntoTheirStore) {
    std::int32_t number = 42;
    ole::AutoString word = ole::allocString(u"слово");
    ole::Variant inner = bustest::point(1, 2, 3);
    ole::Dispatch* held = someObject();
    // Gives the variable a reference of its own, matched by the release at the end of the test;
    // the fixture's reference stays untouched.
    held->addRef();

    struct Row {
        const char* name;
        ole::Variant argument;
        ole::Variant expected; // the referenced value
    };
    // Builds a by-reference variant around the address of a local. It owns nothing, so the row's
    // argument is never cleared; the locals are freed once after the loop, while each row's
    // expected value is cleared in its round.
    const auto ref = [](ole::VarType kind, void* target) {
        ole::Variant v = bustest::scalar<std::int64_t>(vt::kByRef | kind, 0);
        v.byref = target;
        return v;
    };
    std::vector<Row> rows{
        {"integer", ref(vt::kI4, &number), bustest::scalar<std::int32_t>(vt::kI4, 42)},
        {"string", ref(vt::kString, &word), bustest::text(u"слово")},
        {"variant_with_array", ref(vt::kVariant, &inner), bustest::point(1, 2, 3)},
        {"object", ref(vt::kDispatch, &held), bustest::object(vt::kDispatch, someObject())},
        {"array", ref(vt::kArray | vt::kR8, &inner.array), bustest::point(1, 2, 3)},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(bus::encodeValue(writer(), row.argument, mapper()), st::kOk);
        ole::Variant argument;
        ole::Variant store;
        ole::variantInit(argument);
        ole::variantInit(store);
        std::string why;
        ASSERT_EQ(bus::decodeArgument(reader(), argument, store, mapper(), &why), st::kOk) << why;
        EXPECT_EQ(argument.vt, row.argument.vt);
        // Where the pointer must lead depends on the kind: to the whole store for a variant, to
        // its array field for an array, and otherwise to the payload, whose address is taken
        // through i8. The variant case is tested by exact kind because it needs the store's own vt
        // as well.
        if (argument.vt == (vt::kByRef | vt::kVariant)) {
            EXPECT_EQ(argument.pvar, &store);
        } else if ((argument.vt & vt::kArray) != 0) {
            EXPECT_EQ(argument.parray, &store.array);
        } else {
            EXPECT_EQ(argument.byref, static_cast<void*>(&store.i8));
        }
        EXPECT_TRUE(bustest::sameValue(store, row.expected, kSameIdentity)) << bustest::describe(store);

        // A plain value is expected where no store is given.
        ole::Variant plain;
        ole::variantInit(plain);
        // The argument is encoded again because the earlier message is sealed and already read.
        // The by-reference kind must now be refused, and the output left empty.
        ASSERT_EQ(bus::encodeValue(writer(), row.argument, mapper()), st::kOk);
        EXPECT_EQ(bus::decodeValue(reader(), plain, mapper()), st::kBadVarType);
        EXPECT_EQ(plain.vt, vt::kEmpty);
        // Clearing the store frees the decoded value; the argument merely points into it and must
        // not be cleared too.
        ole::variantClear(store);
        ole::variantClear(row.expected);
    }
    ole::freeString(word);
    ole::variantClear(inner);
    held->release();
}

// Writes a (qv) by hand, the way a confused or hostile peer might.
struct Malformed {
    const char* name;
    std::function<void(sd_bus_message*)> write;
    ole::Status expected;
};

// Opens the (qv) structure, writes the kind and opens the variant, leaving two containers open for
// closeValue. Kind and payload signature are separate parameters so that a row can make them
// disagree.
void appendValueHeader(sd_bus_message* m, std::uint16_t kind, const char* payload) {
    sd_bus_message_open_container(m, 'r', "qv");
    sd_bus_message_append_basic(m, 'q', &kind);
    sd_bus_message_open_container(m, 'v', payload);
}
void closeValue(sd_bus_message* m) {
    sd_bus_message_close_container(m);
    sd_bus_message_close_container(m);
}

// Each row breaks one rule and keeps the rest valid, so the expected status can be traced to that
// rule. A payload that contradicts its kind gives kBadVarType, also inside an array, and so does
// nesting too deep; impossible bounds or counts and an unknown path give kInvalidArgument.
std::vector<Malformed> malformedValues() {
    return {
        {"integer_with_string_payload",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kI4, "s");
             sd_bus_message_append(m, "s", "42");
             closeValue(m);
         },
         st::kBadVarType},
        {"decimal_does_not_travel",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kDecimal, "t");
             sd_bus_message_append(m, "t", std::uint64_t{0});
             closeValue(m);
         },
         st::kBadVarType},
        {"unknown_flag_bits",
         [](sd_bus_message* m) {
             appendValueHeader(m, 0x8003, "i");
             sd_bus_message_append(m, "i", 1);
             closeValue(m);
         },
         st::kBadVarType},
        {"not_a_value_at_all", [](sd_bus_message* m) { sd_bus_message_append(m, "i", 1); }, st::kBadVarType},
        {"null_string_with_characters",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kString, "(baq)");
             // The boolean marks the string as null, yet two code units follow. The good strings
             // further down carry 0 there.
             sd_bus_message_append(m, "(baq)", 1, 2, 'h', 'i');
             closeValue(m);
         },
         st::kBadVarType},
        {"fewer_elements_than_bounds",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kArray | vt::kR8, "(a(iu)ad)");
             // Each (iu) is a lower bound and an element count. This one promises 3 elements from
             // 0, but the array holds 2.
             sd_bus_message_append(m, "(a(iu)ad)", 1, 0, 3u, 2, 1.0, 2.0);
             closeValue(m);
         },
         st::kInvalidArgument},
        {"absurd_count_without_elements",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kArray | vt::kVariant, "(a(iu)a(qv))");
             // Two dimensions of 4294967295 elements multiply to about 1.8e19, while none are
             // sent. The declared count has to be checked against the elements present before
             // memory is reserved for it.
             sd_bus_message_append(m, "(a(iu)a(qv))", 2, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0);
             closeValue(m);
         },
         st::kInvalidArgument},
        {"upper_bound_overflows",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kArray | vt::kUI1, "(a(iu)ay)");
             // Count and elements agree at 2, so only the bounds are wrong: 2147483647 + 2 - 1 =
             // 2147483648, one past the largest signed 32-bit index.
             sd_bus_message_append(m, "(a(iu)ay)", 1, 0x7FFFFFFF, 2u, 2, 1, 2);
             closeValue(m);
         },
         st::kInvalidArgument},
        {"elements_without_bounds",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kArray | vt::kI4, "(a(iu)ai)");
             sd_bus_message_append(m, "(a(iu)ai)", 0, 1, 7);
             closeValue(m);
         },
         st::kInvalidArgument},
        {"sixty_five_dimensions",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kArray | vt::kI4, "(a(iu)ai)");
             sd_bus_message_open_container(m, 'r', "a(iu)ai");
             sd_bus_message_open_container(m, 'a', "(iu)");
             // With 65 dimensions of one element each the product is 1, and one element is sent.
             // The counts therefore match and only the number of dimensions can be refused.
             for (int i = 0; i < 65; ++i) {
                 sd_bus_message_append(m, "(iu)", 0, 1u);
             }
             sd_bus_message_close_container(m);
             sd_bus_message_append(m, "ai", 1, 7);
             sd_bus_message_close_container(m);
             closeValue(m);
         },
         st::kInvalidArgument},
        {"path_naming_no_object",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kDispatch, "o");
             // A well-formed object path, so sd-bus accepts it; the refusal has to come from the
             // mapper returning null.
             sd_bus_message_append(m, "o", "/org/drawlink/obj/999");
             closeValue(m);
         },
         st::kInvalidArgument},
        {"bad_element_after_good_ones",
         [](sd_bus_message* m) {
             appendValueHeader(m, vt::kArray | vt::kVariant, "(a(iu)a(qv))");
             sd_bus_message_open_container(m, 'r', "a(iu)a(qv)");
             sd_bus_message_append(m, "a(iu)", 1, 0, 3u);
             sd_bus_message_open_container(m, 'a', "(qv)");
             // Two valid strings come first so that the decoder already owns memory when the third
             // element, an I4 with a string payload, fails. If it did not free them, the count in
             // TearDown would differ.
             sd_bus_message_append(m, "(qv)", vt::kString, "(baq)", 0, 1, 'x');
             sd_bus_message_append(m, "(qv)", vt::kString, "(baq)", 0, 1, 'y');
             sd_bus_message_append(m, "(qv)", vt::kI4, "s", "z");
             sd_bus_message_close_container(m);
             sd_bus_message_close_container(m);
             closeValue(m);
         },
         st::kBadVarType},
        {"nested_too_deeply",
         [](sd_bus_message* m) {
             // Each level opens four containers: the value's structure and variant, then the array
             // payload's structure and its element array. The second loop closes them in reverse,
             // two directly and two through closeValue.
             for (int i = 0; i < 20; ++i) {
                 appendValueHeader(m, vt::kArray | vt::kVariant, "(a(iu)a(qv))");
                 sd_bus_message_open_container(m, 'r', "a(iu)a(qv)");
                 sd_bus_message_append(m, "a(iu)", 1, 0, 1u);
                 sd_bus_message_open_container(m, 'a', "(qv)");
             }
             sd_bus_message_append(m, "(qv)", vt::kI4, "i", 1);
             for (int i = 0; i < 20; ++i) {
                 sd_bus_message_close_container(m);
                 sd_bus_message_close_container(m);
                 closeValue(m);
             }
         },
         st::kBadVarType},
    };
}

// Decodes through decodeArgument, which has two outputs. After a refusal both must be empty and a
// reason given; neither is cleared here, so anything left behind in them is counted as a leak.
TEST_F(Wire, MalformedValuesAreRefusedWithoutLeaks) {
    for (const auto& row : malformedValues()) {
        SCOPED_TRACE(row.name);
        row.write(writer());
        ole::Variant out;
        ole::Variant store;
        ole::variantInit(out);
        ole::variantInit(store);
        std::string why;
        EXPECT_EQ(bus::decodeArgument(reader(), out, store, mapper(), &why), row.expected);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(out.vt, vt::kEmpty);
        EXPECT_EQ(store.vt, vt::kEmpty);
    }
}

// Arrays of variants inside one another, `levels` deep, around one I4.
void writeNested(sd_bus_message* m, int levels) {
    // Each level is a one-dimensional array with a single element, which is the next level or, at
    // the bottom, the I4. The count of levels is thus the count of arrays around that value.
    for (int i = 0; i < levels; ++i) {
        appendValueHeader(m, vt::kArray | vt::kVariant, "(a(iu)a(qv))");
        sd_bus_message_open_container(m, 'r', "a(iu)a(qv)");
        sd_bus_message_append(m, "a(iu)", 1, 0, 1u);
        sd_bus_message_open_container(m, 'a', "(qv)");
    }
    sd_bus_message_append(m, "(qv)", vt::kI4, "i", 1);
    for (int i = 0; i < levels; ++i) {
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
        closeValue(m);
    }
}

// Pins the nesting limit from both sides: an I4 inside 16 arrays is read, inside 17 it is refused
// with the message checked below.
TEST_F(Wire, SixteenNestedArraysAreReadAndSeventeenAreRefused) {
    for (const auto& [levels, expected] : {std::pair{16, st::kOk}, std::pair{17, st::kBadVarType}}) {
        SCOPED_TRACE(levels);
        writeNested(writer(), levels);
        ole::Variant out;
        ole::variantInit(out);
        std::string why;
        EXPECT_EQ(bus::decodeValue(reader(), out, mapper(), &why), expected) << why;
        if (expected == st::kOk) {
            // The innermost value came through at the bottom of the nest.
            const ole::Variant* at = &out;
            // Steps to the first element of each array, 16 times in all. Checking the kind on each
            // step ends the walk early if a level is missing, so the test fails on the checks
            // below instead of following a pointer that is not an array.
            for (int i = 0; i < levels && at->vt == (vt::kArray | vt::kVariant); ++i) {
                at = static_cast<const ole::Variant*>(at->array->data);
            }
            EXPECT_EQ(at->vt, vt::kI4);
            EXPECT_EQ(at->i4, 1);
        } else {
            EXPECT_EQ(why, "values nested too deeply");
            EXPECT_EQ(out.vt, vt::kEmpty);
        }
        ole::variantClear(out);
    }
}

// The encoder must refuse these values itself and say why, before they reach a peer.
TEST_F(Wire, ValuesThatCannotTravelAreRefusedWhenWritten) {
    struct Row {
        const char* name;
        ole::Variant value;
        ole::Status expected;
    };
    ole::Variant inner = bustest::scalar<std::int32_t>(vt::kI4, 1);
    ole::Variant refToRef = bustest::scalar<std::int64_t>(vt::kByRef | vt::kVariant, 0);
    ole::Variant refToInner = bustest::scalar<std::int64_t>(vt::kByRef | vt::kVariant, 0);
    refToInner.pvar = &inner;
    // The chain is refToRef to refToInner to inner, all locals that own nothing, so none of them
    // needs clearing. One step of reference can be sent; the second cannot.
    refToRef.pvar = &refToInner;
    ole::Variant mislabelled = bustest::point(1, 2, 3);
    // The array really holds kR8 elements; only the label on the variant is changed, so that the
    // two disagree.
    mislabelled.vt = vt::kArray | vt::kI4;
    // Stands for a mapper with no path for an object: the empty string must make encodeValue fail
    // rather than write an empty path.
    class Refusing final : public bus::ObjectMapper {
    public:
        std::string pathOf(ole::Unknown*) override { return {}; }
        ole::Dispatch* objectAt(const char*) override { return nullptr; }
    } refusing;
    // The last row differs in status because its kind is acceptable and only the pointer is null,
    // which makes it an invalid argument rather than a bad kind.
    std::vector<Row> rows{
        {"decimal", bustest::scalar<std::int64_t>(vt::kDecimal, 0), st::kBadVarType},
        {"reference_to_a_reference", refToRef, st::kBadVarType},
        {"array_kind_disagrees_with_elements", mislabelled, st::kBadVarType},
        {"reference_without_variable", bustest::scalar<std::int64_t>(vt::kByRef | vt::kI4, 0), st::kInvalidArgument},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        EXPECT_EQ(bus::encodeValue(writer(), row.value, mapper(), &why), row.expected);
        EXPECT_FALSE(why.empty());
    }
    // An object the mapper cannot give a path (a local object on the client side).
    ole::Variant local = bustest::object(vt::kDispatch, someObject());
    EXPECT_EQ(bus::encodeValue(writer(), local, refusing), st::kInvalidArgument);
    ole::variantClear(local);
    // The true kind is put back first, so the array is cleared under the kind it was made with.
    mislabelled.vt = vt::kArray | vt::kR8;
    ole::variantClear(mislabelled);
}

// Both sides of each bus limit; a text's code units are one array of exactly their bytes.
TEST(BusLimits, AReplyUpToEachLimitPassesAndOneBytePastIsRefused) {
    // The largest body that still fits once the reply header is added. With it the total is
    // exactly 134217728 bytes and passes; one byte more gives the 134217729 in the message below.
    constexpr std::size_t kBody = bus::kMaxMessageBytes - bus::kReplyHeaderBytes;
    EXPECT_EQ(bus::overBusLimits({kBody, bus::kMaxArrayBytes}), std::nullopt);
    EXPECT_EQ(bus::overBusLimits({kBody + 1, 0}),
              "The reply would be 134217729 bytes, over the bus limit of 134217728 bytes");
    // The array limit is checked independently of the total: a body of 1000 bytes is far below the
    // message limit and is still refused.
    EXPECT_EQ(bus::overBusLimits({1000, bus::kMaxArrayBytes + 1}),
              "The reply would hold an array of 67108865 bytes, over the bus limit of 67108864 bytes per array");
    ole::Variant text = bustest::text(std::u16string(1000, u'x'));
    EXPECT_EQ(bus::wireSize(text).largestArray, 2000u);
    // Only a lower bound, as the whole value also carries its kind, signature, lengths and padding
    // around the 2000 bytes of text.
    EXPECT_GE(bus::wireSize(text).bytes, 2000u);
    ole::variantClear(text);
}

// An Invoke reply is measured with its write-backs: each alone, all of them together as one array, and
// with the result against the message limit. Both sides of the array limit for a write-back.
TEST(BusLimits, AnInvokeReplyCountsItsWriteBacks) {
    // At two bytes per code unit this is 67108864 / 2 = 33554432 units.
    constexpr std::size_t kWholeArray = bus::kMaxArrayBytes / 2; // code units that fill one array
    struct Row {
        const char* name;
        std::size_t resultUnits;
        std::vector<std::size_t> writeBackUnits;
        std::optional<std::string> refusal;
    };
    // The figures imply 64 bytes of overhead per write-back here. With 32 units fewer than a full
    // array the sum is exactly the limit; with 31 fewer it is 67108864 - 62 + 64 = 67108866. Two
    // of 20971520 units give 2 * (41943040 + 64) = 83886208. In the last row the result and the
    // write-backs each just fit their array, but together with the rest of the message they pass
    // the message limit.
    const Row rows[] = {
        {"result_filling_an_array_alone", kWholeArray, {}, std::nullopt},
        {"write_back_at_the_array_limit", 0, {kWholeArray - 32}, std::nullopt},
        {"write_back_one_unit_past_the_array_limit",
         0,
         {kWholeArray - 31},
         "The reply would hold an array of 67108866 bytes, over the bus limit of 67108864 bytes per array"},
        {"two_write_backs_past_the_array_limit_together",
         0,
         {kWholeArray * 5 / 8, kWholeArray * 5 / 8},
         "The reply would hold an array of 83886208 bytes, over the bus limit of 67108864 bytes per array"},
        {"result_and_write_back_past_the_message_limit",
         kWholeArray,
         {kWholeArray - 32},
         "The reply would be 134239768 bytes, over the bus limit of 134217728 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ole::Variant result = bustest::text(std::u16string(row.resultUnits, u'x'));
        std::vector<ole::Variant> stores;
        for (const std::size_t units : row.writeBackUnits) {
            stores.push_back(bustest::text(std::u16string(units, u'y')));
        }
        std::vector<const ole::Variant*> writeBacks;
        // The pointers are collected only after stores is complete, because a push_back that
        // reallocates would leave earlier ones dangling.
        for (const ole::Variant& store : stores) {
            writeBacks.push_back(&store);
        }
        EXPECT_EQ(bus::overBusLimits(bus::invokeReplySize(result, writeBacks)), row.refusal);
        for (ole::Variant& store : stores) {
            ole::variantClear(store);
        }
        ole::variantClear(result);
    }
}

// A service that cannot be found is kept apart from one lost during use: the first gives
// kServerUnavailable, while a missing reply, a vanished object or no error name at all gives
// kDisconnected. A name not known to the mapping falls back to kCallFailed.
TEST(StatusFromError, TellsFailuresApartByName) {
    struct Row {
        const char* name;
        ole::Status expected;
    };
    for (const Row& row :
         {Row{SD_BUS_ERROR_SERVICE_UNKNOWN, st::kServerUnavailable},
          Row{SD_BUS_ERROR_NAME_HAS_NO_OWNER, st::kServerUnavailable}, Row{SD_BUS_ERROR_NO_REPLY, st::kDisconnected},
          Row{SD_BUS_ERROR_DISCONNECTED, st::kDisconnected}, Row{SD_BUS_ERROR_UNKNOWN_OBJECT, st::kDisconnected},
          Row{SD_BUS_ERROR_TIMEOUT, st::kTimeout}, Row{SD_BUS_ERROR_ACCESS_DENIED, st::kAccessDenied},
          Row{SD_BUS_ERROR_INVALID_ARGS, st::kInvalidArgument}, Row{bus::kErrorException, st::kException},
          Row{"org.example.Error.Whatever", st::kCallFailed}, Row{nullptr, st::kDisconnected}}) {
        EXPECT_EQ(bus::statusFromError(row.name, nullptr), row.expected) << (row.name ? row.name : "(none)");
    }
}

} // namespace
