#include "drawhost/objects/dispatch_base.h"

#include "drawhost/objects/host_objects.h"
#include "drawhost/objects/json_writer.h"

#include "ole/string.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace drawhost::objects::detail {

namespace {

using ole::Variant;
namespace vt = ole::vt;

// Eight characters hold "0x", four hex digits and the terminator; a type code of 8197 gives
// "0x2005".
std::string hex4(ole::VarType type) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(type));
    return text.data();
}

bool isByRef(const Variant& v) { return (v.vt & vt::kByRef) != 0; }

// The value behind a reference, as a shallow view (nothing is copied or owned).
Variant peek(const Variant& entry) {
    if (!isByRef(entry)) {
        return entry;
    }
    Variant v{};
    // A null reference reads as Empty, since there is nothing to follow.
    if (entry.byref == nullptr) {
        return v;
    }
    // Dropping the by-reference bit leaves the kind of the target: 0x400C becomes 0x000C, a
    // Variant.
    const ole::VarType base = entry.vt & static_cast<ole::VarType>(~vt::kByRef);
    if (base == vt::kVariant) {
        const Variant& inner = *entry.pvar;
        // A reference to a reference is not a standard form; follow it once more rather than guess.
        return isByRef(inner) && (inner.vt & vt::kTypeMask) != vt::kVariant ? peek(inner) : inner;
    }
    // When the target cannot be viewed, the by-reference bit stays set in the copy. appendValue
    // tests for that bit to know that there is no readable value.
    if (!ole::viewReferenced(entry, v)) {
        v.vt = entry.vt; // a kind we cannot look into; shown as it is
        v.byref = entry.byref;
    }
    return v;
}

// Widens a numeric variant to double, and returns nothing for a kind that is not a number, so
// callers can use it as the kind test too.
std::optional<double> numberOf(const Variant& v) {
    switch (v.vt) {
    case vt::kR4:
        return v.r4;
    case vt::kR8:
        return v.r8;
    case vt::kUI8:
        // Values above 2^53 may be rounded here, which is why plainJson prints this kind from the
        // integer field instead.
        return static_cast<double>(v.ui8);
    default:
        if (const auto n = ole::integerValue(v)) {
            return static_cast<double>(*n);
        }
        return std::nullopt;
    }
}

// One element of an array as a shallow variant of the element kind (Variant elements as they are).
Variant elementAt(const ole::SafeArray* array, std::size_t i) {
    // The offset is in bytes: element 2 of an array of 8-byte doubles starts at byte 16. The index
    // is not checked here, so callers must keep it below the element count.
    const auto* base = static_cast<const unsigned char*>(array->data) + i * array->elementSize;
    if (array->elementKind == vt::kVariant) {
        // The copy shares any string, object or array pointer with the element, so clearing it
        // would release what the array still owns.
        return *reinterpret_cast<const Variant*>(base);
    }
    Variant v{};
    v.vt = array->elementKind;
    // The raw bytes go into the union's 8-byte field, where the field for the element kind then
    // reads them. A 2-byte element leaves the other bytes zero, and the limit keeps a larger
    // element from writing past the field.
    std::memcpy(&v.ui8, base, std::min<std::size_t>(array->elementSize, sizeof(v.ui8)));
    return v;
}

std::string objectText(ole::Dispatch* object) {
    if (object == nullptr) {
        return "null";
    }
    // Only the host's own objects have a log name. A foreign object is logged by a fixed word,
    // without calling into it.
    if (const auto* ours = dynamic_cast<const HostObject*>(object)) {
        return json::quote(ours->logName());
    }
    return json::quote("object");
}

// Declared ahead because arrays and their elements recurse: plainJson hands an array to arrayJson,
// which comes back here for each plain element.
std::string plainJson(const Variant& v);

// An array of up to kLoggedElements elements is logged whole; a longer one as its count and first
// kLoggedElements elements, so a call with a large array costs the log no more than a small one.
std::string arrayJson(const Variant& v) {
    if (v.array == nullptr) {
        return "null";
    }
    json::Array elements;
    // This counts the elements over all dimensions, so an array with several dimensions is logged
    // as one flat list in storage order.
    const std::size_t n = ole::safeArrayElementCount(v.array);
    for (std::size_t i = 0; i < std::min(n, kLoggedElements); ++i) {
        const Variant element = elementAt(v.array, i);
        // Elements of a Variant array can differ in type, so each is logged with its own "vt". For
        // other arrays the type code of the array already tells the kind, and the bare value is
        // enough.
        elements.raw(v.array->elementKind == vt::kVariant ? valueJson(element) : plainJson(element));
    }
    if (n <= kLoggedElements) {
        return elements.str();
    }
    return json::Object().raw("count", json::number(static_cast<std::uint64_t>(n))).raw("first", elements.str()).str();
}

// The "value" of a value that is not a reference.
std::string plainJson(const Variant& v) {
    // The array bit must be tested before the switch: a code such as 0x2005 matches no case there
    // and would be logged as null.
    if ((v.vt & vt::kArray) != 0) {
        return arrayJson(v);
    }
    switch (v.vt) {
    case vt::kEmpty:
    case vt::kNull:
        return "null";
    case vt::kI1:
    case vt::kUI1:
    case vt::kI2:
    case vt::kUI2:
    case vt::kI4:
    case vt::kUI4:
    case vt::kI8:
        return json::number(*ole::integerValue(v)); // exact: a double holds only 53 bits
    case vt::kR4:
    case vt::kR8:
        return json::number(*numberOf(v));
    case vt::kUI8:
        return json::number(v.ui8);
    case vt::kCurrency:
        // Currency is an integer scaled by 10000, so a stored 12345 is written as 1.2345 without
        // passing through a double.
        return json::fixedPoint(v.i8, 4);
    case vt::kDate:
        return json::number(v.r8);
    case vt::kBool:
        // Automation stores true as -1, but any value other than zero counts as true here.
        return v.boolean != 0 ? "true" : "false";
    case vt::kError:
        return json::number(static_cast<std::uint64_t>(v.scode));
    case vt::kString:
        // A null string pointer is logged as null, which keeps it apart from an allocated string
        // of length zero.
        return v.str == nullptr ? "null" : json::quote(ole::utf16ToUtf8(ole::stringView(v.str)));
    case vt::kDispatch:
        return objectText(v.dispatch);
    case vt::kUnknown:
        return v.unknown == nullptr ? "null" : json::quote("object");
    default:
        return "null";
    }
}

// A reference to the 32-bit integer 7 gives "vt":16387 with "ref":{"vt":3,"value":7}; the plain
// integer gives "vt":3 and "value":7.
void appendValue(json::Object& out, const Variant& v) {
    out.raw("vt", json::number(static_cast<std::uint32_t>(v.vt)));
    if (isByRef(v)) {
        const Variant target = peek(v);
        json::Object ref;
        ref.raw("vt", json::number(static_cast<std::uint32_t>(target.vt)));
        // If the target is still marked as a reference, its pointer must not reach plainJson,
        // which would take it for an array when the array bit is set.
        ref.raw("value", isByRef(target) ? "null" : plainJson(target));
        out.raw("ref", ref.str());
    } else {
        out.raw("value", plainJson(v));
    }
}

// The index is the place in the raw argument array, not the 1-based position that Call uses.
std::string entryJson(std::uint32_t index, const Variant& v) {
    json::Object entry;
    entry.raw("entry", json::number(index));
    appendValue(entry, v);
    return entry.str();
}

// entry() returns a reference, so the marker has to be a static that outlives the call.
const Variant& missingMarker() {
    static const Variant marker = ole::missingArgument();
    return marker;
}

// A caller may pass no exception structure; it then learns of the failure from the returned status
// alone. The strings allocated here pass to the caller along with the structure.
void fillException(ole::ExcepInfo* exception, ole::Status scode, const std::string& description) {
    if (exception == nullptr) {
        return;
    }
    ole::clearExcepInfo(*exception);
    // Automation uses either the code or the scode field, so the code must stay zero for the scode
    // to count.
    exception->code = 0;
    exception->scode = scode;
    exception->source = ole::allocStringUtf8("drawhost");
    exception->description = ole::allocStringUtf8(description);
    exception->helpFile = nullptr;
    exception->helpContext = 0;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::size_t requiredParams(const ole::MemberDescription& member) {
    std::size_t n = 0;
    for (const ole::ParamDescription& p : member.params) {
        n += p.optional == ole::Optional::No ? 1 : 0;
    }
    return n;
}

// Refuses an invoke kind the member's row does not accept. As a standard server does, a property is
// also read when called as a method (kind 1 or 3), and a property that is written takes its value with
// kind 4 or 8 alike: the member checks the value.
void checkInvokeKind(const ole::MemberDescription& member, std::uint16_t flags, const ole::DispParams& params) {
    const std::string& name = member.name;
    const std::uint16_t writes = ole::invoke::kPropertyPut | ole::invoke::kPropertyPutRef;
    const bool write = (flags & writes) != 0;
    if ((flags & ~0x000Fu) != 0 || flags == 0 ||
        (write && (flags & (ole::invoke::kMethod | ole::invoke::kPropertyGet)) != 0)) {
        throw Refusal(scode::kRefused, name + ": invoke kind " + std::to_string(flags) + " is not supported");
    }
    const bool readable = (member.kinds & ole::invoke::kPropertyGet) != 0;
    if (write) {
        if ((member.kinds & writes) == 0) {
            throw Refusal(scode::kRefused, name + (readable ? " is read-only" : " is a method; it cannot be written"));
        }
        if (params.namedCount != 1 || params.namedArgs[0] != ole::kDispIdPropertyPut) {
            throw Refusal(scode::kRefused, name + ": a property write names its value with the id -3");
        }
        return;
    }
    if (params.namedCount != 0) {
        throw Refusal(ole::status::kNoNamedArgs, name + ": named arguments are not supported");
    }
    if (!readable && (member.kinds & ole::invoke::kMethod) == 0) {
        throw Refusal(scode::kRefused, name + " is write-only");
    }
    if (!readable && (flags & ole::invoke::kMethod) == 0) {
        throw Refusal(scode::kRefused, name + " is a method; call it with invoke kind 1");
    }
}

} // namespace

// Meant for the entry as received, not for its dereferenced value, so that an error message shows
// both how the argument was passed and what it points to.
std::string describeType(const Variant& entry) {
    if (!isByRef(entry)) {
        return hex4(entry.vt);
    }
    if ((entry.vt & vt::kTypeMask) == vt::kVariant && entry.pvar != nullptr) {
        return hex4(entry.vt) + " pointing to " + hex4(entry.pvar->vt);
    }
    return hex4(entry.vt);
}

Variant arrayElement(const ole::SafeArray* array, std::size_t i) { return elementAt(array, i); }
Variant dereferenced(const Variant& entry) { return peek(entry); }

std::string valueJson(const Variant& v) {
    json::Object out;
    appendValue(out, v);
    return out.str();
}

// ---- Call ----

Call::Call(std::string_view member, ole::DispParams& params, bool isWrite)
    : m_member(member), m_params(params), m_isWrite(isWrite),
      m_positional(params.argCount >= params.namedCount ? params.argCount - params.namedCount : 0) {}

// Releases a result that was not handed to the caller, as when the call fails or no result was
// asked for. After a hand-over m_result is Empty, so nothing is released twice.
Call::~Call() { ole::variantClear(m_result); }

// Automation stores arguments last to first. With three arguments, position 1 is entry 2 and
// position 3 is entry 0. Named arguments occupy the lowest entries, so counting down from argCount
// also skips the written value of a property write. The position must already lie in
// 1..m_positional.
std::uint32_t Call::entryIndex(std::size_t position) const {
    return static_cast<std::uint32_t>(m_params.argCount - position);
}

// Does not return, so readers may use a checked value right after the test that calls this.
void Call::refuse(ole::Status scode, const std::string& problem) const {
    throw Refusal(scode, m_member + ": " + problem);
}

std::string Call::argument(std::size_t position, std::string_view what) const {
    return "argument " + std::to_string(position) + " (" + std::string(what) + ")";
}

// Counts what was sent, so a missing marker in the middle of the list counts as an argument here
// although supplied() says false for it.
void Call::expectCount(std::size_t min, std::size_t max) const {
    if (m_positional >= min && m_positional <= max) {
        return;
    }
    const std::string takes = min == max ? plural(min, "argument", "arguments")
                                         : std::to_string(min) + " to " + plural(max, "argument", "arguments");
    // Thrown directly because refuse() would put a colon between the member name and "takes".
    throw Refusal(scode::kArgumentCount, m_member + " takes " + takes + "; " + std::to_string(m_positional) +
                                             (m_positional == 1 ? " was" : " were") + " given");
}

// The range test comes before the marker test, and position 0 is rejected as well, since positions
// start at 1.
bool Call::supplied(std::size_t position) const {
    return position >= 1 && position <= m_positional && !ole::isMissing(entry(position));
}

// Works for any position, so error texts can describe an argument that was not sent. For one that
// was, the reference points into the caller's own array, which is what writing through it needs.
const Variant& Call::entry(std::size_t position) const {
    if (position < 1 || position > m_positional) {
        return missingMarker();
    }
    return m_params.args[entryIndex(position)];
}

Variant Call::value(std::size_t position) const { return peek(entry(position)); }

Variant Call::writtenValue() const {
    if (!m_isWrite || m_params.argCount == 0) {
        refuse(scode::kArgumentCount, "the value to write is missing");
    }
    // invoke admits a write only with exactly one named argument, and named arguments come first
    // in the array, so entry 0 is the written value and not a positional argument.
    return peek(m_params.args[0]);
}

std::string Call::text(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    // The kind is tested on the value behind any reference, while the message describes the entry
    // as received. Numbers are not converted to text.
    const Variant v = value(position);
    if (v.vt != vt::kString) {
        refuse(scode::kArgumentKind,
               argument(position, what) + " must be a text; got type " + describeType(entry(position)));
    }
    return ole::utf16ToUtf8(ole::stringView(v.str));
}

// Only an absent argument gives nothing; one that is present with the wrong kind is still refused
// by text().
std::optional<std::string> Call::optionalText(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        return std::nullopt;
    }
    return text(position, what);
}

std::int32_t Call::int32Of(const Variant& v, std::string_view what) const {
    const auto n = numberOf(v);
    // A double with a whole value is accepted, so 3.0 reads as 3 while 2.5 is refused. NaN is
    // refused here too, because it never equals itself.
    if (!n || std::trunc(*n) != *n) {
        refuse(scode::kArgumentKind, std::string(what) + " must be an integer; got type " + hex4(v.vt));
    }
    // Must come before the cast, as converting a double outside the range is undefined. Infinity
    // passes the whole-number test above and is stopped here.
    if (*n < -2147483648.0 || *n > 2147483647.0) {
        refuse(scode::kArgumentValue, std::string(what) + " does not fit in 32 bits");
    }
    return static_cast<std::int32_t>(*n);
}

std::int32_t Call::int32(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    const Variant v = value(position);
    // Tested here although int32Of tests again, because only this method has the original entry
    // and can report how the argument was passed.
    if (!numberOf(v)) {
        refuse(scode::kArgumentKind,
               argument(position, what) + " must be an integer; got type " + describeType(entry(position)));
    }
    return int32Of(v, argument(position, what));
}

double Call::number(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    const auto n = numberOf(value(position));
    // NaN and infinity have a numeric type code but are refused all the same, so members get
    // finite values only.
    if (!n || !std::isfinite(*n)) {
        refuse(scode::kArgumentKind,
               argument(position, what) + " must be a number; got type " + describeType(entry(position)));
    }
    return *n;
}

bool Call::boolean(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    const Variant v = value(position);
    if (v.vt == vt::kBool) {
        return v.boolean != 0;
    }
    // Numbers are accepted in place of a boolean, and any nonzero value is true, 0.5 included.
    if (const auto n = numberOf(v)) {
        return *n != 0;
    }
    refuse(scode::kArgumentKind,
           argument(position, what) + " must be a boolean; got type " + describeType(entry(position)));
}

namespace {

// The numbers of a one-dimensional array of numbers, or nothing when it is not one.
std::optional<std::vector<double>> numericArray(const Variant& v) {
    // The order matters: the pointer means an array only if the array bit is set, and the bounds
    // can be read only if the pointer is not null.
    if ((v.vt & vt::kArray) == 0 || v.array == nullptr || v.array->bounds.size() != 1) {
        return std::nullopt;
    }
    const std::size_t n = ole::safeArrayElementCount(v.array);
    std::vector<double> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Going through elementAt lets arrays of integers, floats and Variants holding numbers
        // pass alike. One bad element rejects the whole array, so no partial list is returned; an
        // array with no elements gives an empty list.
        const auto x = numberOf(elementAt(v.array, i));
        if (!x || !std::isfinite(*x)) {
            return std::nullopt;
        }
        out.push_back(*x);
    }
    return out;
}

// Why an array that has the right type code is still not a list of numbers; empty otherwise.
std::string arrayShapeNote(const Variant& v) {
    // Call this only after numericArray has failed. The last text is reached by elimination: the
    // value is an array with one dimension, so an element must have been the cause.
    if ((v.vt & vt::kArray) == 0 || v.array == nullptr) {
        return {};
    }
    if (v.array->bounds.size() != 1) {
        return " with " + std::to_string(v.array->bounds.size()) + " dimensions";
    }
    return " holding an element that is not a finite number";
}

} // namespace

std::vector<double> Call::numbers(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    auto values = numericArray(value(position));
    if (!values) {
        refuse(scode::kArgumentKind, argument(position, what) +
                                         " must be a one-dimensional array of doubles (type 0x2005); got type " +
                                         describeType(entry(position)) + arrayShapeNote(value(position)));
    }
    // Moves the list out of the optional; returning *values alone would copy it.
    return std::move(*values);
}

namespace {
std::string theValueOf(std::string_view member) { return "the value of " + std::string(member); }
} // namespace

double Call::writtenNumber() const {
    const Variant v = writtenValue();
    const auto n = numberOf(v);
    if (!n || !std::isfinite(*n)) {
        refuse(scode::kArgumentKind, theValueOf(m_member) + " must be a number; got type " + describeType(v));
    }
    return *n;
}

bool Call::writtenBoolean() const {
    const Variant v = writtenValue();
    if (v.vt == vt::kBool) {
        return v.boolean != 0;
    }
    if (const auto n = numberOf(v)) {
        return *n != 0;
    }
    refuse(scode::kArgumentKind, theValueOf(m_member) + " must be a boolean; got type " + describeType(v));
}

std::string Call::writtenText() const {
    const Variant v = writtenValue();
    if (v.vt != vt::kString) {
        refuse(scode::kArgumentKind, theValueOf(m_member) + " must be a text; got type " + describeType(v));
    }
    return ole::utf16ToUtf8(ole::stringView(v.str));
}

std::vector<double> Call::writtenNumbers() const {
    const Variant v = writtenValue();
    auto values = numericArray(v);
    if (!values) {
        refuse(scode::kArgumentKind, theValueOf(m_member) +
                                         " must be a one-dimensional array of doubles (type 0x2005); got type " +
                                         describeType(v) + arrayShapeNote(v));
    }
    return std::move(*values);
}

model::Point3 Call::writtenPoint() const {
    const Variant v = writtenValue();
    const auto values = numericArray(v);
    if (!values) {
        refuse(scode::kArgumentKind, theValueOf(m_member) +
                                         " must be a point, an array of 3 doubles (type 0x2005); got type " +
                                         describeType(v) + arrayShapeNote(v));
    }
    if (values->size() != 3) {
        refuse(scode::kArgumentValue, theValueOf(m_member) + " must be a point, an array of 3 doubles; got " +
                                          plural(values->size(), "element", "elements"));
    }
    return {(*values)[0], (*values)[1], (*values)[2]};
}

model::Point3 Call::point(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    const auto values = numericArray(value(position));
    if (!values) {
        refuse(scode::kArgumentKind, argument(position, what) +
                                         " must be a point, an array of 3 doubles (type 0x2005); got type " +
                                         describeType(entry(position)) + arrayShapeNote(value(position)));
    }
    // A list of numbers of the wrong length is refused as a bad value rather than a bad kind, so
    // two doubles are answered with "got 2 elements".
    if (values->size() != 3) {
        refuse(scode::kArgumentValue, argument(position, what) + " must be a point, an array of 3 doubles; got " +
                                          plural(values->size(), "element", "elements"));
    }
    return {(*values)[0], (*values)[1], (*values)[2]};
}

std::optional<model::Point3> Call::optionalPoint(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        return std::nullopt;
    }
    // A by-reference variable that is still Empty counts as not given.
    if (value(position).vt == vt::kEmpty) {
        return std::nullopt;
    }
    return point(position, what);
}

std::vector<ole::Dispatch*> Call::objects(std::size_t position, std::string_view what) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    const Variant v = value(position);
    // These are exact comparisons, so an array of another interface kind is refused even if its
    // elements could be asked for a dispatch interface.
    const bool objectArray = v.vt == (vt::kArray | vt::kDispatch) || v.vt == (vt::kArray | vt::kVariant);
    if (!objectArray || v.array == nullptr || v.array->bounds.size() != 1) {
        refuse(scode::kArgumentKind, argument(position, what) +
                                         " must be a one-dimensional array of objects (type 0x2009 or 0x200C); "
                                         "got type " +
                                         describeType(entry(position)));
    }
    const std::size_t n = ole::safeArrayElementCount(v.array);
    std::vector<ole::Dispatch*> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Elements of a Variant array may themselves be references, so each is followed before its
        // kind is tested.
        const Variant element = peek(elementAt(v.array, i));
        if (element.vt != vt::kDispatch) {
            refuse(scode::kArgumentKind, argument(position, what) + " element " + std::to_string(i) +
                                             " must be an object; got type " + hex4(element.vt));
        }
        if (element.dispatch == nullptr) {
            refuse(scode::kArgumentValue,
                   argument(position, what) + " element " + std::to_string(i) + " is an empty object reference");
        }
        // The pointers are borrowed from the array without addRef. A member that keeps an object
        // beyond the call has to take its own reference.
        out.push_back(element.dispatch);
    }
    return out;
}

const ole::SafeArray* Call::typedArray(std::size_t position, std::string_view what, ole::VarType elementKind,
                                       std::string_view kindText) const {
    const Variant v = value(position);
    // A position that was not sent arrives here as the missing marker and is refused for its type,
    // not as "is required". The exact element kind lets the caller read the storage with one
    // element type; the returned array still belongs to the argument.
    if (v.vt != (vt::kArray | elementKind) || v.array == nullptr || v.array->bounds.size() != 1) {
        refuse(scode::kArgumentKind, argument(position, what) + " must be " + std::string(kindText) + " (type " +
                                         hex4(vt::kArray | elementKind) + "); got type " +
                                         describeType(entry(position)));
    }
    return v.array;
}

// Members call this before they do any work, so that a bad output argument is refused before
// anything has changed.
void Call::expectWritable(std::size_t position, std::string_view what, ole::VarType typedRef) const {
    if (!supplied(position)) {
        refuse(scode::kArgumentCount, argument(position, what) + " is required");
    }
    const Variant& e = entry(position);
    // With a typedRef of 0x4009, both 0x400C and 0x4009 are accepted; a null pointer is refused in
    // either form.
    if ((e.vt == (vt::kByRef | vt::kVariant) || e.vt == typedRef) && e.byref != nullptr) {
        return;
    }
    refuse(scode::kArgumentKind, argument(position, what) + " must be passed by reference (type 0x400C or " +
                                     hex4(typedRef) + ") so the host can write it; got type " + describeType(e));
}

void Call::writeObject(std::size_t position, ole::Dispatch* object) {
    // The caller's variable gets a reference of its own. If the write succeeds that reference
    // passes to the variable; if it fails, clearing the local variant gives it back. A null object
    // needs none and is written as an empty object reference.
    if (object != nullptr) {
        object->addRef();
    }
    Variant value;
    ole::variantInit(value);
    value.vt = vt::kDispatch;
    value.dispatch = object;
    // expectWritable() checked the entry before the member ran.
    if (ole::failed(ole::writeReferenced(entry(position), value))) {
        ole::variantClear(value);
    }
    // The raw entry index is kept because invoke uses it to read the variable back for the log.
    m_written.push_back(entryIndex(position));
}

void Call::writePoint(std::size_t position, const model::Point3& p) {
    // The new variant owns its array, so it follows the same rule as in writeObject: it is cleared
    // here only when the write fails.
    Variant point = pointResult(p);
    if (ole::failed(ole::writeReferenced(entry(position), point))) {
        ole::variantClear(point);
    }
    m_written.push_back(entryIndex(position));
}

void Call::setResult(Variant result) {
    // Clearing first keeps a second call from leaking the earlier result. The new one is taken
    // over without a copy, so the caller must not clear it.
    ole::variantClear(m_result);
    m_result = result;
}

// ---- HostObject ----

ole::Status HostObject::getIDsOfNames(const ole::Guid& /*iid*/, const ole::OleChar* const* names, std::uint32_t count,
                                      ole::LocaleId /*locale*/, ole::DispId* ids) {
    if (names == nullptr || ids == nullptr || count == 0) {
        return ole::status::kInvalidArgument;
    }
    // Names are plain NUL-terminated texts (not necessarily automation strings with a length prefix).
    const std::string asked = names[0] == nullptr ? std::string() : ole::utf16ToUtf8(std::u16string_view(names[0]));
    if (const ole::MemberDescription* found = table().find(asked)) {
        ids[0] = found->id;
        if (count == 1) {
            return ole::status::kOk;
        }
        // No member takes named arguments.
        for (std::uint32_t k = 1; k < count; ++k) {
            ids[k] = ole::kDispIdUnknown;
        }
        return ole::status::kUnknownName;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        ids[k] = ole::kDispIdUnknown;
    }
    if (const auto state = m_state.lock()) {
        CallRecord record;
        record.seq = state->log.nextSeq();
        record.object = logName();
        record.member = asked;
        record.failed = true;
        record.error = ole::statusMessage(ole::status::kUnknownName);
        json::Object error;
        error.raw("status", json::number(ole::status::kUnknownName)).text("description", record.error);
        record.batch = state->batchOfCaller();
        json::Object out;
        out.raw("seq", json::number(record.seq));
        if (record.batch != 0) {
            out.raw("batch", json::number(record.batch));
        }
        record.json = out.text("object", record.object)
                          .text("member", record.member)
                          .raw("invoke", "null")
                          .raw("args", "[]")
                          .raw("named", "[]")
                          .raw("byrefOut", "[]")
                          .raw("error", error.str())
                          .str();
        state->log.publish(record);
    }
    return ole::status::kUnknownName;
}

ole::Status HostObject::invoke(ole::DispId member, const ole::Guid& /*iid*/, ole::LocaleId /*locale*/,
                               std::uint16_t flags, ole::DispParams& params, Variant* result, ole::ExcepInfo* exception,
                               std::uint32_t* /*argumentError*/) {
    // The object and the state stay alive for the whole call, also if every client lets go meanwhile.
    const ole::Ref<HostObject> self = ole::Ref<HostObject>::share(this);
    const std::shared_ptr<HostState> state = m_state.lock();
    if (!state) {
        fillException(exception, scode::kRefused, "drawhost has closed this drawing");
        return ole::status::kException;
    }
    if (params.argCount > 0 && params.args == nullptr) {
        return ole::status::kInvalidArgument;
    }
    if (params.namedCount > params.argCount || (params.namedCount > 0 && params.namedArgs == nullptr)) {
        return ole::status::kInvalidArgument;
    }

    CallRecord record;
    record.seq = state->log.nextSeq();
    record.object = logName();
    record.invoke = flags;
    // The markers belong to their batch too: EndBatch closes it, StartBatch opens it.
    record.batch = state->batchOfCaller();
    json::Array args;
    for (std::uint32_t i = params.argCount; i-- > 0;) {
        args.raw(entryJson(i, params.args[i]));
    }
    json::Array named;
    for (std::uint32_t i = 0; i < params.namedCount; ++i) {
        named.raw(json::number(params.namedArgs[i]));
    }

    const KindTable& kind = table();
    const ole::MemberDescription* info = kind.find(member);
    ole::Status status = ole::status::kOk;
    std::string resultJson;
    json::Array byrefOut;
    if (info == nullptr) {
        status = ole::status::kMemberNotFound;
        record.member = "#" + std::to_string(member);
        record.failed = true;
        record.error = ole::statusMessage(status);
    } else {
        record.member = info->name;
        const bool write = (flags & (ole::invoke::kPropertyPut | ole::invoke::kPropertyPutRef)) != 0;
        try {
            checkInvokeKind(*info, flags, params);
            Call call(info->name, params, write);
            checkUsable(call);
            call.expectCount(requiredParams(*info), info->params.size());
            {
                // What one call changes is told to subscribers once, after it is done.
                const EventSource::Batch batch(state->events);
                // Whatever one call changes, a person undoes at once (SelectionSet.Erase included), as "Undo MEMBER".
                const model::History::Step step(state->history, info->name);
                kind.run(*info, *this, call, *state);
            }
            for (const auto& action : call.afterStepActions()) {
                action();
            }
            for (const std::uint32_t index : call.written()) {
                json::Object out;
                out.raw("entry", json::number(index));
                appendValue(out, peek(params.args[index]));
                byrefOut.raw(out.str());
            }
            resultJson = valueJson(call.result());
            if (result != nullptr) {
                *result = std::exchange(call.result(), Variant{});
            }
        } catch (const Refusal& refusal) {
            status = ole::status::kException;
            record.failed = true;
            record.error = refusal.what();
            fillException(exception, refusal.scode(), record.error);
        } catch (const std::bad_alloc&) {
            status = ole::status::kOutOfMemory;
            record.failed = true;
            record.error = ole::statusMessage(status);
        } catch (const std::exception& fault) {
            // A fault of ours must not take the host down: the caller learns of it as a refusal.
            status = ole::status::kException;
            record.failed = true;
            record.error = record.member + ": drawhost could not carry out the call: " + fault.what();
            fillException(exception, ole::status::kUnexpected, record.error);
        }
    }

    if (record.batch == 0) {
        record.batch = state->batchOfCaller();
    }
    json::Object out;
    out.raw("seq", json::number(record.seq));
    if (record.batch != 0) {
        out.raw("batch", json::number(record.batch));
    }
    out.text("object", record.object)
        .text("member", record.member)
        .raw("invoke", json::number(static_cast<std::uint32_t>(flags)))
        .raw("args", args.str())
        .raw("named", named.str())
        .raw("byrefOut", byrefOut.str());
    if (record.failed) {
        json::Object error;
        error.raw("status", json::number(status)).text("description", record.error);
        out.raw("error", error.str());
    } else {
        out.raw("result", resultJson);
    }
    record.json = out.str();
    state->log.publish(record);
    return status;
}

} // namespace drawhost::objects::detail
