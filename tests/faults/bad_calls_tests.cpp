// Malformed calls written by hand and sent straight over the bus, as a confused or hostile peer sends
// them: each gets a clear error reply, and the server stays up (the next good call succeeds, and the
// references of the sending connection are gone once it closes). The wire rows go to the bus test
// server and to drawhost; the member rows only to drawhost.

#include "fault_support.h"

#include "bus/proxy.h"
#include "bus/wire.h"
#include "ole/status.h"
#include "ole/variant.h"

#include <systemd/sd-bus.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace faults;
namespace vt = ole::vt;

// The error names separate the stages at which a call is refused: BadValue when an argument or the
// argument list can't be decoded, Status when a member or name is not known, and Exception when
// drawhost's object itself rejects what it was given.
constexpr const char* kDispatch = "org.drawlink.Dispatch1";
constexpr const char* kBadValue = "org.drawlink.Error.BadValue";
constexpr const char* kStatus = "org.drawlink.Error.Status";
constexpr const char* kException = "org.drawlink.Error.Exception";

// (qv) with the given kind and payload type; `payload` writes inside the variant.
Writer value(std::uint16_t kind, const char* type, const Writer& payload) {
    // The lambda copies kind, payload and the type pointer, because the writer runs later, when a
    // message exists; type must therefore point to text that outlives it, as a literal does. kind
    // and type are not compared, which is how a row can announce kR8 and carry an "s".
    return [=](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'r', "qv");
        sd_bus_message_append(m, "q", kind);
        sd_bus_message_open_container(m, 'v', type);
        payload(m);
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
    };
}

// One dimension of an array: its last index is lower + count - 1. With lower 0x7FFFFFFF and count
// 2 that is 2^31, one more than a signed 32-bit index can hold.
struct Bound {
    std::int32_t lower;
    std::uint32_t count;
};

// An array payload (a(iu)aE) of doubles (E = d) or of whole values (E = (qv)).
Writer doubles(const std::vector<Bound>& bounds, std::size_t elements) {
    // The bounds and the number of elements are independent, so the two can disagree on purpose:
    // doubles({{0, 2}}, 3) sends bounds for 2 and then 3 values.
    return [=](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'r', "a(iu)ad");
        sd_bus_message_open_container(m, 'a', "(iu)");
        // Counts go out as given, without being multiplied here. Two counts of 0xFFFFFFFF give
        // 18446744065119617025, which still fits 64 bits and is reported as a number; 2^20 * 2^20
        // * 2^24 is 2^64, which would wrap to 0 and match the 0 elements sent, so that row expects
        // an out-of-range error instead.
        for (const Bound& b : bounds) {
            sd_bus_message_append(m, "(iu)", b.lower, b.count);
        }
        sd_bus_message_close_container(m);
        const std::vector<double> data(elements, 1.5);
        sd_bus_message_append_array(m, 'd', data.data(), data.size() * sizeof(double));
        sd_bus_message_close_container(m);
    };
}

// Builds an array payload whose single dimension has lower bound 0 and a count that matches the
// elements. The shape is right, so a refusal comes from what an element holds, such as a
// by-reference value.
Writer variants(const std::vector<Writer>& elements) {
    return [=](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'r', "a(iu)a(qv)");
        // For an array the varargs begin with its length, here one dimension, followed by that
        // dimension's lower bound and count. The cast matters: "u" reads 32 bits, and a size_t
        // passed through varargs need not have that width.
        sd_bus_message_append(m, "a(iu)", 1, 0, static_cast<std::uint32_t>(elements.size()));
        sd_bus_message_open_container(m, 'a', "(qv)");
        for (const auto& e : elements) {
            e(m);
        }
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
    };
}

// Invoke(member, 0, flags 1, args, named, true).
using Body = std::function<void(sd_bus_message*, std::int32_t member)>;
// Builds the whole body of an Invoke call, signature iuqa(qv)aib, and leaves the member id open
// until the row is sent, since the id is looked up at run time. args must already be in wire
// order, last position first; named ids follow as they are, even when there are more of them than
// arguments.
Body invokeWith(std::vector<Writer> args, std::vector<std::int32_t> named = {}, std::uint16_t flags = 1) {
    return [=](sd_bus_message* m, std::int32_t member) {
        sd_bus_message_append(m, "iuq", member, 0u, flags);
        sd_bus_message_open_container(m, 'a', "(qv)");
        for (const auto& a : args) {
            a(m);
        }
        sd_bus_message_close_container(m);
        sd_bus_message_append_array(m, 'i', named.data(), named.size() * sizeof(std::int32_t));
        sd_bus_message_append(m, "b", 1);
    };
}

// One hand-written call and the error it must bring. runRows() fills in the nullptr defaults,
// looks up a member id that it passes to write, and compares the reply with errorName and message.
struct Row {
    const char* name;
    // Some rows are about the spelling of the path: obj/01 and obj/18446744073709551617, which is
    // 2^64 + 1, would both turn into 1, the running object, if the number were parsed loosely or
    // allowed to wrap. They must be unknown objects instead.
    const char* path;      // nullptr: the running object
    const char* interface; // nullptr: Dispatch1
    const char* method;
    Body write;
    const char* errorName;
    std::string message; // exact; empty when any non-empty message will do (the bus's own errors)
};

// Builds the text expected for a kind and payload that disagree: ("0x0005", "s", "d") becomes
// Argument 0: kind 0x0005 with a payload of type 's' (expected 'd'). The index is 0 because each
// row that uses it sends a single argument.
std::string payloadMismatch(const char* kind, const char* got, const char* expected) {
    return std::string("Argument 0: kind ") + kind + " with a payload of type '" + got + "' (expected '" + expected +
           "')";
}

// Malformed at the level of the wire: the same for every server of the dispatch interface.
std::vector<Row> wireRows() {
    const auto text = [](const char* t) {
        return [t](sd_bus_message* m, std::int32_t) { sd_bus_message_append(m, "s", t); };
    };
    // The rows run from the outside in: signature, path, interface and member, then the kind of a
    // value, array bounds, and the argument lists. A row should be wrong in one respect, so that
    // the expected text shows which check refused it; the rows with bad bounds, for instance,
    // declare a payload type that does fit their kind.
    return {
        // Signatures.
        {"Invoke with another signature", nullptr, nullptr, "Invoke", text("Count"), SD_BUS_ERROR_INVALID_ARGS, {}},
        {"Invoke without its lists",
         nullptr,
         nullptr,
         "Invoke",
         [](sd_bus_message* m, std::int32_t id) { sd_bus_message_append(m, "iuq", id, 0u, 1); },
         SD_BUS_ERROR_INVALID_ARGS,
         {}},
        {"Invoke with one argument too many",
         nullptr,
         nullptr,
         "Invoke",
         [](sd_bus_message* m, std::int32_t id) {
             // A complete, valid body comes first, so the trailing string is the one thing wrong:
             // the signature gains an s at its end.
             invokeWith({})(m, id);
             sd_bus_message_append(m, "s", "extra");
         },
         SD_BUS_ERROR_INVALID_ARGS,
         {}},
        {"GetIDsOfNames with numbers for names",
         nullptr,
         nullptr,
         "GetIDsOfNames",
         [](sd_bus_message* m, std::int32_t) { sd_bus_message_append(m, "aiu", 1, 5, 0u); },
         SD_BUS_ERROR_INVALID_ARGS,
         {}},
        {"Release with an argument", nullptr, nullptr, "Release", text("now"), SD_BUS_ERROR_INVALID_ARGS, {}},
        // Paths, interfaces, members.
        {"an object number never handed out",
         "/org/drawlink/obj/999",
         nullptr,
         "Invoke",
         invokeWith({}),
         SD_BUS_ERROR_UNKNOWN_OBJECT,
         {}},
        {"an object number with a leading zero",
         "/org/drawlink/obj/01",
         nullptr,
         "Invoke",
         invokeWith({}),
         SD_BUS_ERROR_UNKNOWN_OBJECT,
         {}},
        {"an object number beyond 64 bits",
         "/org/drawlink/obj/18446744073709551617",
         nullptr,
         "Invoke",
         invokeWith({}),
         SD_BUS_ERROR_UNKNOWN_OBJECT,
         {}},
        {"a path outside the objects",
         "/org/drawlink/nothing",
         nullptr,
         "Invoke",
         invokeWith({}),
         SD_BUS_ERROR_UNKNOWN_OBJECT,
         {}},
        {"an interface the object does not have",
         nullptr,
         "org.drawlink.Dispatch9",
         "Invoke",
         invokeWith({}),
         SD_BUS_ERROR_UNKNOWN_METHOD,
         {}},
        {"a method the interface does not have",
         nullptr,
         nullptr,
         "Frobnicate",
         [](sd_bus_message*, std::int32_t) {},
         SD_BUS_ERROR_UNKNOWN_METHOD,
         {}},
        {"a member id the object never gave", nullptr, nullptr, "Invoke",
         [](sd_bus_message* m, std::int32_t) { invokeWith({})(m, 987654); }, kStatus, "The member was not found"},
        {"a member name the object does not know", nullptr, nullptr, "GetIDsOfNames",
         [](sd_bus_message* m, std::int32_t) { sd_bus_message_append(m, "asu", 1, "NoSuchMember", 0u); }, kStatus,
         "The name is not known"},
        // Kind codes that do not match their payload.
        {"a double sent as text", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kR8, "s", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "1.5"); })}), kBadValue,
         payloadMismatch("0x0005", "s", "d")},
        {"a 32-bit integer sent as 64 bits", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kI4, "x", [](sd_bus_message* m) { sd_bus_message_append(m, "x", INT64_C(5)); })}),
         kBadValue, payloadMismatch("0x0003", "x", "i")},
        {"a text sent as UTF-8", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kString, "s", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "Count"); })}),
         kBadValue, payloadMismatch("0x0008", "s", "(baq)")},
        {"an object sent as a number", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kDispatch, "t", [](sd_bus_message* m) { sd_bus_message_append(m, "t", UINT64_C(1)); })}),
         kBadValue, payloadMismatch("0x0009", "t", "o")},
        {"a null string that holds characters", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kString, "(baq)",
                           [](sd_bus_message* m) {
                               // The flag and the content contradict each other: the boolean says
                               // null, yet one UTF-16 unit follows. A string that is empty but not
                               // null is 0 with no units, as in textArray().
                               const char16_t units[] = {u'A'};
                               sd_bus_message_open_container(m, 'r', "baq");
                               sd_bus_message_append(m, "b", 1);
                               sd_bus_message_append_array(m, 'q', units, sizeof units);
                               sd_bus_message_close_container(m);
                           })}),
         kBadValue, "Argument 0: a null string that holds characters"},
        {"a kind that does not travel (Decimal)", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kDecimal, "y", [](sd_bus_message* m) { sd_bus_message_append(m, "y", 0); })}), kBadValue,
         "Argument 0: kind 0x000E does not travel"},
        {"a kind with an unknown flag bit", nullptr, nullptr, "Invoke",
         invokeWith({value(0x8003, "i", [](sd_bus_message* m) { sd_bus_message_append(m, "i", 1); })}), kBadValue,
         "Argument 0: kind 0x8003 does not travel"},
        {"a Variant by value", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kVariant, "y", [](sd_bus_message* m) { sd_bus_message_append(m, "y", 0); })}), kBadValue,
         "Argument 0: kind 0x000C does not travel"},
        {"a reference to Empty", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kByRef, "y", [](sd_bus_message* m) { sd_bus_message_append(m, "y", 0); })}), kBadValue,
         "Argument 0: kind 0x4000 does not travel"},
        {"an object path naming no object", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kDispatch, "o",
                           [](sd_bus_message* m) { sd_bus_message_append(m, "o", "/org/drawlink/obj/4242"); })}),
         kBadValue, "Argument 0: the path /org/drawlink/obj/4242 names no object"},
        {"an object path of another tree", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kUnknown, "o",
                           [](sd_bus_message* m) { sd_bus_message_append(m, "o", "/org/freedesktop/DBus"); })}),
         kBadValue, "Argument 0: the path /org/freedesktop/DBus names no object"},
        // Arrays with wrong bounds.
        {"an array with more elements than its bounds", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({{0, 2}}, 3))}), kBadValue,
         "Argument 0: an array of 3 elements with bounds for 2"},
        {"an array with bounds and no elements", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({{0, 4}}, 0))}), kBadValue,
         "Argument 0: an array of 0 elements with bounds for 4"},
        {"an array with elements and no bounds", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({}, 1))}), kBadValue,
         "Argument 0: elements without bounds"},
        {"an array of 65 dimensions", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles(std::vector<Bound>(65, Bound{0, 1}), 1))}),
         kBadValue, "Argument 0: an array of more than 64 dimensions"},
        {"an array of huge dimension counts", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({{0, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu}}, 0))}),
         kBadValue, "Argument 0: an array of 0 elements with bounds for 18446744065119617025"},
        {"an array whose counts multiply to 2^64", nullptr, nullptr, "Invoke",
         invokeWith(
             {value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({{0, 1u << 20}, {0, 1u << 20}, {0, 1u << 24}}, 0))}),
         kBadValue, "Argument 0: array bounds out of range"},
        {"an array whose upper bound passes 2^31", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({{0x7FFFFFFF, 2}}, 2))}), kBadValue,
         "Argument 0: array bounds out of range"},
        {"an array of Empty elements", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kEmpty, "(a(iu)ay)",
                           [](sd_bus_message* m) { sd_bus_message_append(m, "(a(iu)ay)", 0, 0); })}),
         kBadValue, "Argument 0: kind 0x2000 does not travel"},
        {"an array whose elements are of another kind", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kR8, "(a(iu)ai)",
                           [](sd_bus_message* m) { sd_bus_message_append(m, "(a(iu)ai)", 1, 0, 1u, 1, 7); })}),
         kBadValue, payloadMismatch("0x2005", "(a(iu)ai)", "(a(iu)ad)")},
        {"a by-reference element inside an array", nullptr, nullptr, "Invoke",
         invokeWith({value(vt::kArray | vt::kVariant, "(a(iu)a(qv))",
                           variants({value(vt::kByRef | vt::kI4, "i",
                                           [](sd_bus_message* m) { sd_bus_message_append(m, "i", 1); })}))}),
         kBadValue, "Argument 0: a by-reference value where a plain value belongs"},
        {"a reference to a reference", nullptr, nullptr, "Invoke",
         invokeWith(
             {value(vt::kByRef | vt::kVariant, "(qv)",
                    value(vt::kByRef | vt::kI4, "i", [](sd_bus_message* m) { sd_bus_message_append(m, "i", 1); }))}),
         kBadValue, "Argument 0: a by-reference value where a plain value belongs"},
        // Argument lists.
        {"1025 arguments", nullptr, nullptr, "Invoke",
         invokeWith(std::vector<Writer>(1025, [](sd_bus_message* m) { appendInt32(m, 1); })), kBadValue,
         "Too many arguments"},
        {"more named ids than arguments", nullptr, nullptr, "Invoke", invokeWith({}, {-3, 4}), kBadValue,
         "Malformed Invoke call"},
    };
}

// Wrong argument counts and kinds for drawhost's members. `path` names the object ("utility", "set",
// ...) and the body is given the member's own id.
struct MemberRow {
    const char* name;
    // A key of the objects map that DrawhostRefusesWrongArgumentsForEachMemberWithItsReason fills;
    // a new name here needs an entry there, since operator[] would make up an empty path for an
    // unknown one.
    const char* object;
    const char* member;
    std::vector<Writer> args;
    // Ids of named arguments. -3 marks the value of a property write; a write without it, or a
    // read with another id such as 7, is refused.
    std::vector<std::int32_t> named;
    // The invoke kind: 1 is a method call, 4 a property write, and 3 a call or read combined. 0
    // and 64 appear in rows that expect the kind itself to be refused.
    std::uint16_t flags;
    std::string message; // the host exception's description; ending in "...": its beginning
};

// Builds count strings that are empty but not null. The kind and the bounds are right even for 0,
// so the array is decoded and it is the member that objects to getting an array for a text.
Writer textArray(std::size_t count) {
    return value(vt::kArray | vt::kString, "(a(iu)a(baq))", [count](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'r', "a(iu)a(baq)");
        sd_bus_message_append(m, "a(iu)", 1, 0, static_cast<std::uint32_t>(count));
        sd_bus_message_open_container(m, 'a', "(baq)");
        for (std::size_t i = 0; i < count; ++i) {
            sd_bus_message_append(m, "(baq)", 0, 0);
        }
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
    });
}

Writer emptyVariantArray() {
    return value(vt::kArray | vt::kVariant, "(a(iu)a(qv))",
                 [](sd_bus_message* m) { sd_bus_message_append(m, "(a(iu)a(qv))", 1, 0, 0u, 0); });
}

// Adds the reference flag to the kind and leaves the payload type alone: kI4 becomes 0x4003 and
// still carries an "i".
Writer byRef(std::uint16_t kind, const char* type, const Writer& payload) {
    return value(vt::kByRef | kind, type, payload);
}

// This and the next three helpers turn the append functions into writers, capturing their values
// so that a row can be built long before there is a message to write to.
Writer point(double x, double y, double z) {
    return [=](sd_bus_message* m) { appendPoint(m, x, y, z); };
}
Writer int32(std::int32_t v) {
    return [=](sd_bus_message* m) { appendInt32(m, v); };
}
Writer text(const std::u16string& t) {
    return [=](sd_bus_message* m) { appendText(m, t); };
}
Writer missing() {
    return [](sd_bus_message* m) { appendMissing(m); };
}
// Builds a well-formed array of 32-bit zeros. Passed as filter types it decodes without error and
// then fails on its element kind, 0x2003 where 0x2002 is wanted.
Writer int32Array(std::size_t count) {
    return value(vt::kArray | vt::kI4, "(a(iu)ai)", [count](sd_bus_message* m) {
        const std::vector<std::int32_t> zeros(count, 0);
        sd_bus_message_open_container(m, 'r', "a(iu)ai");
        sd_bus_message_append(m, "a(iu)", 1, 0, static_cast<std::uint32_t>(count));
        sd_bus_message_append_array(m, 'i', zeros.data(), zeros.size() * sizeof(std::int32_t));
        sd_bus_message_close_container(m);
    });
}

// Arguments in position order here; the wire wants the last position first.
std::vector<MemberRow> memberRows() {
    const std::vector<std::int32_t> none;
    const std::vector<std::int32_t> put{-3};
    // These calls are well-formed on the wire, so the refusal comes from the member, whose message
    // numbers its arguments from 1. The two-number point has bounds for 2 and 2 doubles, for
    // example, and the one of 64 dimensions holds 1 element, the product of 64 counts of 1: the
    // decoder accepts 64 dimensions and refuses 65. The row for Item far beyond the end depends on
    // the 17 objects of the sample drawing.
    return {
        {"GetPoint with three arguments",
         "utility",
         "GetPoint",
         {missing(), text(u"a"), text(u"b")},
         none,
         1,
         "GetPoint takes 0 to 2 arguments; 3 were given"},
        {"GetCorner without its base point",
         "utility",
         "GetCorner",
         {missing(), text(u"Corner: ")},
         none,
         1,
         "GetCorner: argument 1 (base point) is required"},
        {"GetInteger with a number for its prompt",
         "utility",
         "GetInteger",
         {int32(5)},
         none,
         1,
         "GetInteger: argument 1 (prompt) must be a text; got type 0x0003"},
        {"GetEntity with its outputs by value",
         "utility",
         "GetEntity",
         {value(vt::kDispatch, "o", [](sd_bus_message* m) { sd_bus_message_append(m, "o", "/"); }), point(0, 0, 0),
          text(u"Pick: ")},
         none,
         1,
         "GetEntity: argument 1 (entity) must be passed by reference (type 0x400C or 0x4009) so the host can write it; "
         "got type 0x0009"},
        {"Prompt without its text", "utility", "Prompt", {}, none, 1, "Prompt takes 1 argument; 0 were given"},
        {"Prompt with an array for its text",
         "utility",
         "Prompt",
         {textArray(2)},
         none,
         1,
         "Prompt: argument 1 (message) must be a text; got type 0x2008"},
        {"InitializeUserInput with bits the host does not know",
         "utility",
         "InitializeUserInput",
         {int32(0x1000), text(u"Yes No")},
         none,
         1,
         "InitializeUserInput: argument 1 (bits) holds bits this host does not know: 0x1000"},
        {"AddLine with a point of two numbers",
         "modelspace",
         "AddLine",
         {value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({{0, 2}}, 2)), point(1, 1, 0)},
         none,
         1,
         "AddLine: argument 1 (start point) must be a point, an array of 3 doubles; got 2 elements"},
        {"AddLine with a point of 64 dimensions",
         "modelspace",
         "AddLine",
         {value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles(std::vector<Bound>(64, Bound{0, 1}), 1)), point(1, 1, 0)},
         none,
         1,
         "AddLine: argument 1 (start point) must be a point, an array of 3 doubles (type 0x2005); got type 0x2005 "
         "with 64 dimensions"},
        {"AddCircle with a zero radius",
         "modelspace",
         "AddCircle",
         {point(0, 0, 0), value(vt::kR8, "d", [](sd_bus_message* m) { sd_bus_message_append(m, "d", 0.0); })},
         none,
         1,
         "AddCircle: argument 2 (radius) must be greater than 0; got 0"},
        {"Item of model space far beyond its end",
         "modelspace",
         "Item",
         {int32(1000)},
         none,
         1,
         "Item: index 1000 is out of range; model space holds 17 objects"},
        {"Add of a set without a name", "sets", "Add", {text(u"")}, none, 1, "Add: a selection set needs a name"},
        {"Add with an empty text array for the name",
         "sets",
         "Add",
         {textArray(0)},
         none,
         1,
         "Add: argument 1 (name) must be a text; got type 0x2008"},
        {"Item of the sets with an empty variant array",
         "sets",
         "Item",
         {emptyVariantArray()},
         none,
         1,
         "Item: argument 1 (name or index) must be an integer; got type 0x200C"},
        {"Select with a mode that is none",
         "set",
         "Select",
         {int32(9), point(0, 0, 0), point(1, 1, 0)},
         none,
         1,
         "Select: mode 9 is not a selection mode; use 0 (window), 1 (crossing) or 5 (all)"},
        {"SelectByPolygon with an outline of 11 numbers",
         "set",
         "SelectByPolygon",
         {byRef(vt::kI4, "i", [](sd_bus_message* m) { sd_bus_message_append(m, "i", 6); }),
          value(vt::kArray | vt::kR8, "(a(iu)ad)", doubles({{0, 11}}, 11))},
         none,
         1,
         "SelectByPolygon: argument 2 (outline) must hold x, y, z for each vertex; 11 numbers are not a multiple of 3"},
        {"SelectOnScreen with filter types of 32 bits",
         "set",
         "SelectOnScreen",
         {int32Array(1), emptyVariantArray()},
         none,
         1,
         "SelectOnScreen: argument 1 (filter types) must be an array of 16-bit integers (type 0x2002); got type "
         "0x2003"},
        {"SelectAtPoint with a text for the point",
         "set",
         "SelectAtPoint",
         {text(u"50,50")},
         none,
         1,
         "SelectAtPoint: argument 1 (point) must be a point, an array of 3 doubles (type 0x2005); got type 0x0008"},
        {"Color written as 300",
         "entity",
         "Color",
         {int32(300)},
         put,
         4,
         "Color: 300 is not a colour number (0 to 256, 256 by layer)"},
        {"Color written without the put id",
         "entity",
         "Color",
         {int32(1)},
         none,
         4,
         "Color: a property write names its value with the id -3"},
        {"Color read with a named argument",
         "entity",
         "Color",
         {int32(1)},
         {7},
         1,
         "Color: named arguments are not supported"},
        {"a read-only property written", "application", "Name", {text(u"Other")}, put, 4, "Name is read-only"},
        {"an invoke kind of 0",
         "application",
         "ActiveDocument",
         {},
         none,
         0,
         "ActiveDocument: invoke kind 0 is not supported"},
        {"an invoke kind of 64",
         "application",
         "ActiveDocument",
         {},
         none,
         64,
         "ActiveDocument: invoke kind 64 is not supported"},
        {"ActiveDocument with an argument",
         "application",
         "ActiveDocument",
         {int32(1)},
         none,
         3,
         "ActiveDocument takes 0 arguments; 1 was given"},
    };
}

// A server on the private bus, with a connection of the test's own that writes calls by hand.
class BadCalls : public ::testing::Test {
protected:
    // Sends the rows one after another over a single connection and, after each, asks the server
    // for an id again. raw is local, so it is destroyed on return, before a caller goes on to
    // count what stayed exported. A failed ASSERT leaves just this function, and the caller
    // continues.
    void runRows(const std::vector<Row>& rows, const char* defaultMember,
                 const std::function<std::string(const char*)>& pathOf) {
        RawBus raw;
        const std::string app = "/org/drawlink/obj/1";
        const auto member = raw.idOf(m_host->uniqueName(), app, defaultMember);
        ASSERT_TRUE(member) << "the server does not know " << defaultMember;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string path = row.path == nullptr ? app : pathOf(row.path);
            Reply reply = raw.call(m_host->uniqueName(), path, row.interface != nullptr ? row.interface : kDispatch,
                                   row.method, [&](sd_bus_message* m) { row.write(m, *member); });
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.errorName, row.errorName) << reply.errorMessage;
            if (row.message.empty()) {
                EXPECT_FALSE(reply.errorMessage.empty());
            } else {
                EXPECT_EQ(reply.errorMessage, row.message);
            }
            // Still up, and still answering this very connection.
            EXPECT_TRUE(raw.idOf(m_host->uniqueName(), app, defaultMember)) << "no answer after the bad call";
            // A wait of 0 ms polls without blocking. If the process has ended the loop stops here,
            // as the remaining rows would fail for that one reason.
            ASSERT_FALSE(m_host->process().wait(0ms)) << "the server ended";
        }
    }
    // Counts the server's exported objects from a new connection, after the one that sent the bad
    // calls has gone. The check goes through eventually() because the server hears of a closed
    // connection a little later; a count that could not be read is an empty optional and equals no
    // baseline.
    void expectBaselineAfterDisconnect(std::size_t baseline) {
        RawBus observer;
        EXPECT_TRUE(eventually([&] { return exportedObjects(observer.get(), m_host->uniqueName()) == baseline; }))
            << "objects handed to the bad peer stayed exported: "
            << exportedObjects(observer.get(), m_host->uniqueName()).value_or(0);
    }

    // This runs even after an ASSERT has ended the test body early. m_host is null when a test
    // stopped before it had a server, and then there is nothing to stop.
    void TearDown() override {
        if (m_host) {
            EXPECT_TRUE(m_host->stopsCleanly()) << "the server failed at exit";
        }
    }

    // The private bus is declared first, so it exists before a test starts its server and is
    // destroyed after m_host.
    testsupport::PrivateSession m_session;
    std::unique_ptr<Host> m_host;
};

TEST_F(BadCalls, TheTestServerRefusesEachMalformedCallClearlyAndStaysUp) {
    m_host = Host::testPeer();
    runRows(wireRows(), "Echo", [](const char* path) { return std::string(path); });
    // One object may remain, the running object at obj/1; whatever was exported for the closed
    // connection must be gone.
    expectBaselineAfterDisconnect(1);
}

TEST_F(BadCalls, DrawhostRefusesEachMalformedCallClearlyAndStaysUp) {
    m_host = Host::drawhost();
    runRows(wireRows(), "ActiveDocument", [](const char* path) { return std::string(path); });
    expectBaselineAfterDisconnect(1);
}

// Walks from the running object to one object of each kind the rows need, then sends the rows to
// them. The walk and the rows share raw, because references belong to the connection that was
// given them and are released when it closes.
TEST_F(BadCalls, DrawhostRefusesWrongArgumentsForEachMemberWithItsReason) {
    m_host = Host::drawhost();
    RawBus raw;
    const std::string& host = m_host->uniqueName();
    std::map<std::string, std::string> objects{{"application", "/org/drawlink/obj/1"}};
    const std::string document = raw.objectOf(host, objects["application"], "ActiveDocument");
    objects["utility"] = raw.objectOf(host, document, "Utility");
    objects["modelspace"] = raw.objectOf(host, document, "ModelSpace");
    objects["sets"] = raw.objectOf(host, document, "SelectionSets");
    // The set is created here so that Select and its relatives have a target. Its name is checked
    // again at the end, where it must still be the single set, since the refused calls to Add must
    // not have made another.
    objects["set"] = raw.invoke(host, objects["sets"], "Add", 1, text(u"Faults")).resultPath();
    objects["entity"] = raw.invoke(host, objects["modelspace"], "Item", 1, int32(0)).resultPath();
    for (const auto& [name, path] : objects) {
        ASSERT_FALSE(path.empty()) << "no " << name;
    }
    for (const MemberRow& row : memberRows()) {
        SCOPED_TRACE(row.name);
        // The rows list arguments by position and the wire takes them reversed: AddCircle's point
        // and radius go out as radius, then point.
        std::vector<Writer> wire(row.args.rbegin(), row.args.rend());
        Reply reply = raw.invoke(
            host, objects[row.object], row.member, row.flags,
            [&](sd_bus_message* m) {
                for (const auto& w : wire) {
                    w(m);
                }
            },
            row.named);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.errorName, kException) << reply.errorMessage;
        // A message ending in "..." is compared without those three characters: "AddLine: ..."
        // would check the first 9 characters of the reply. substr() accepts a reply shorter than
        // that, so a short reply fails the comparison and does not throw.
        if (row.message.ends_with("...")) {
            EXPECT_EQ(reply.errorMessage.substr(0, row.message.size() - 3),
                      row.message.substr(0, row.message.size() - 3));
        } else {
            EXPECT_EQ(reply.errorMessage, row.message);
        }
        EXPECT_TRUE(raw.idOf(host, objects["application"], "ActiveDocument")) << "no answer after the bad call";
        ASSERT_FALSE(m_host->process().wait(0ms)) << "drawhost ended";
    }
    // Nothing refused changed the drawing: the one set made here, empty, and the sample's 17 entities.
    const auto json = describe(raw.get(), host);
    ASSERT_TRUE(json);
    const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(*json)).object();
    EXPECT_EQ(state.value("entities").toArray().size(), 17);
    // ASSERT and not EXPECT, because the next line takes element 0 of the array.
    ASSERT_EQ(state.value("selectionSets").toArray().size(), 1);
    EXPECT_EQ(state.value("selectionSets").toArray()[0].toObject().value("name").toString(), "Faults");
}

// Filter groups nested a hundred thousand deep, as one call needs no input to send them (Select all
// with a filter): a clear refusal, not a stack that runs out.
TEST_F(BadCalls, DrawhostRefusesAFilterNestedTooDeeplyAndStaysUp) {
    m_host = Host::drawhost();
    RawBus raw;
    const std::string& host = m_host->uniqueName();
    const std::string document = raw.objectOf(host, "/org/drawlink/obj/1", "ActiveDocument");
    const std::string sets = raw.objectOf(host, document, "SelectionSets");
    const std::string set = raw.invoke(host, sets, "Add", 1, text(u"Deep")).resultPath();
    ASSERT_FALSE(set.empty());
    constexpr std::size_t kDepth = 100000;
    // The list starts out filled with -4, the code that goes with a group mark. For a depth of
    // 100000 that is 200001 entries: 100000 openings, one condition at index 100000, and 100000
    // closings.
    std::vector<std::int16_t> codes(2 * kDepth + 1, -4);
    // The middle entry is the condition; with code 0 its text is LINE, so the filter is balanced
    // and complete and its depth is what there is to object to.
    codes[kDepth] = 0;
    // These two writers capture by reference, unlike the helpers above, which works because they
    // run inside this function while codes is alive.
    const Writer types = value(vt::kArray | vt::kI2, "(a(iu)an)", [&](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'r', "a(iu)an");
        sd_bus_message_append(m, "a(iu)", 1, 0, static_cast<std::uint32_t>(codes.size()));
        sd_bus_message_append_array(m, 'n', codes.data(), codes.size() * sizeof(std::int16_t));
        sd_bus_message_close_container(m);
    });
    const Writer data = value(vt::kArray | vt::kVariant, "(a(iu)a(qv))", [&](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'r', "a(iu)a(qv)");
        sd_bus_message_append(m, "a(iu)", 1, 0, static_cast<std::uint32_t>(codes.size()));
        sd_bus_message_open_container(m, 'a', "(qv)");
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // The split must match the one in codes: indexes 0 to 99999 open a group, 100000 is
            // the condition, and 100001 to 200000 close the groups.
            appendText(m, i < kDepth ? u"<not" : i == kDepth ? u"LINE" : u"not>");
        }
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
    });
    // Position order: mode 5 (all), no corners, the filter types and data.
    const std::vector<Writer> wire{data, types, missing(), missing(), int32(5)};
    Reply reply = raw.invoke(host, set, "Select", 1, [&](sd_bus_message* m) {
        for (const auto& w : wire) {
            w(m);
        }
    });
    EXPECT_EQ(reply.errorName, kException) << reply.errorMessage;
    // rfind() with position 0 tests for a prefix: the refusal must come from Select, but the rest
    // of its wording is left open.
    EXPECT_EQ(reply.errorMessage.rfind("Select: ", 0), 0u) << reply.errorMessage;
    // A stack that ran out would have ended the process, so an ordinary answer afterwards is the
    // real proof.
    EXPECT_TRUE(raw.idOf(host, "/org/drawlink/obj/1", "ActiveDocument")) << "drawhost did not survive the filter";
}

// Console1.Enqueue past the queue's bound: refused whole and clearly; the text that fits is taken.
TEST_F(BadCalls, DrawhostRefusesConsoleTextPastTheQueuesBound) {
    m_host = Host::drawhost();
    RawBus raw;
    const std::string& host = m_host->uniqueName();
    const auto send = [&](const std::string& text) {
        return raw.call(host, "/org/drawlink/console", "org.drawlink.Console1", "Enqueue",
                        [&](sd_bus_message* m) { sd_bus_message_append(m, "s", text.c_str()); });
    };
    constexpr std::size_t kLimit = 1024 * 1024;
    // One byte over the limit: 1048577 against 1048576. The error name is the standard D-Bus one,
    // and the 0 in the message shows that the queue was empty before.
    Reply over = send(std::string(kLimit + 1, '\n'));
    EXPECT_EQ(over.errorName, "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_EQ(over.errorMessage, "Enqueue: the text is 1048577 bytes and 0 wait already, over the limit of 1048576");
    // A text of exactly the limit fits only if nothing of the refused one was kept, so this must
    // come after it and before the short text.
    EXPECT_TRUE(send(std::string(kLimit, 'x')).ok) << "a text of the limit was refused";
    // The queue is now full, so 3 more bytes are refused: the bound is on what waits in total, not
    // on a single text.
    Reply full = send("1,1");
    EXPECT_EQ(full.errorMessage, "Enqueue: the text is 3 bytes and 1048576 wait already, over the limit of 1048576");
    EXPECT_TRUE(describe(raw.get(), host)) << "drawhost did not survive";
}

// A UTF-16 text with a lone surrogate is not refused: the host takes texts as UTF-16 and turns a unit
// that stands for no character into U+FFFD where it needs UTF-8 (the command line, names, Describe).
TEST_F(BadCalls, DrawhostTakesATextWithALoneSurrogateAsTheReplacementCharacter) {
    m_host = Host::drawhost();
    RawBus raw;
    const std::string& host = m_host->uniqueName();
    const std::string document = raw.objectOf(host, "/org/drawlink/obj/1", "ActiveDocument");
    const std::string utility = raw.objectOf(host, document, "Utility");
    const std::string sets = raw.objectOf(host, document, "SelectionSets");
    // Put together from pieces because a literal cannot name a surrogate with a universal
    // character name. 0xD800 opens a pair but is followed by an exclamation mark, and 0xDC00
    // closes a pair that was not opened, so both halves are covered.
    const std::u16string lone = std::u16string(u"Bad") + char16_t(0xD800) + u"!" + char16_t(0xDC00);
    EXPECT_TRUE(raw.invoke(host, sets, "Add", 1, text(lone)).ok);
    EXPECT_TRUE(raw.invoke(host, utility, "Prompt", 1, text(lone)).ok);
    const auto json = describe(raw.get(), host);
    ASSERT_TRUE(json);
    QJsonParseError error{};
    const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(*json), &error).object();
    // The parser refuses ill-formed UTF-8, so a lone surrogate passed through as bytes would be
    // caught here, before the texts are compared.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << *json;
    // Each lone unit becomes one U+FFFD and the characters around them stay: six units in, six
    // characters out.
    EXPECT_EQ(state.value("selectionSets").toArray()[0].toObject().value("name").toString(),
              QString("Bad\uFFFD!\uFFFD"));
    EXPECT_EQ(state.value("commandLine").toString(), QString("Bad\uFFFD!\uFFFD"));
}

} // namespace
