/*
 * Converts Variants to and from the D-Bus type (qv), a kind code beside a variant payload,
 * estimates their size in bytes, and maps D-Bus error names to statuses. Encoder and decoder both
 * take a kind's payload type from payloadSignature, so they agree on one table. encodeValueAt and
 * readValueAt recurse through the array functions for nested Variants, passing a depth along,
 * while the ObjectMapper exchanges objects for paths. Failures travel up as a Status, with the
 * first reason kept in `why`. The size functions walk the same shapes without a message, so a
 * value can be measured before it is written.
 */
#include "bus/wire.h"

#include "bus/internal.h"

#include "ole/object.h"
#include "ole/safearray.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace bus {

namespace {

using ole::Status;
using ole::Variant;
using ole::VarType;
namespace vt = ole::vt;
namespace st = ole::status;

// Values nest through Variant arrays and by-reference Variants; deeper than this is not a value any
// caller makes, and bounding it keeps a hostile message from exhausting the stack.
constexpr int kMaxDepth = 16;

// The first text wins: a nested value reports its own reason before its callers fail in turn, and
// `why` keeps that innermost one. This works only if `why` starts out empty; it may also be null
// when nobody wants the text.
Status fail(std::string* why, Status status, std::string text) {
    if (why != nullptr && why->empty()) {
        *why = std::move(text);
    }
    return status;
}

// A failing sd-bus append or read: out of memory, or (for reads) a payload that is not what it claimed.
Status busFailure(std::string* why, int r, const char* what, Status otherwise) {
    // Running out of memory says nothing about the value, so it overrides the status the caller
    // chose for a bad payload.
    if (r == -ENOMEM) {
        return fail(why, st::kOutOfMemory, std::string(what) + ": out of memory");
    }
    return fail(why, otherwise, std::string(what) + ": " + std::strerror(-r));
}

// The D-Bus type of a scalar kind's payload; nullptr when the kind does not travel as a scalar.
const char* scalarSignature(VarType kind) {
    // appendScalar and readScalar switch over the same kinds and must use the types named here,
    // since the variant is opened with this signature. A kind added in one of the three places has
    // to be added in the others.
    switch (kind) {
    // A D-Bus variant must hold exactly one complete type, so kinds without a payload send a byte
    // that readScalar throws away.
    case vt::kEmpty:
    case vt::kNull:
    case vt::kI1:
    case vt::kUI1:
        return "y";
    case vt::kI2:
    case vt::kBool:
        return "n";
    case vt::kI4:
        return "i";
    // D-Bus has no 32-bit floating point type, so an R4 travels as its four raw bytes in a UINT32,
    // and 1.0f arrives as 0x3F800000. Converting it to a double would change the payload type the
    // decoder expects.
    case vt::kR4:
    case vt::kError:
    case vt::kUI4:
        return "u";
    case vt::kR8:
    case vt::kDate:
        return "d";
    case vt::kCurrency:
    case vt::kI8:
        return "x";
    // The flag keeps a null string apart from an empty one. The text goes as 16-bit units because
    // a D-Bus string must be valid UTF-8 without NUL characters, which would rule out unpaired
    // surrogates and embedded zeros.
    case vt::kString:
        return "(baq)";
    case vt::kDispatch:
    case vt::kUnknown:
        return "o";
    case vt::kUI2:
        return "q";
    case vt::kUI8:
        return "t";
    default:
        return nullptr;
    }
}

// The payload type of an array element kind; Variant elements are whole values.
const char* elementSignature(VarType element) {
    if (element == vt::kVariant) {
        return "(qv)";
    }
    // Kinds with an element size of zero stop here, which is what lets readArray divide by the
    // element size later.
    if (element == vt::kEmpty || element == vt::kNull || ole::arrayElementSize(element) == 0) {
        return nullptr;
    }
    return scalarSignature(element);
}

// The payload type of any kind code, by-reference and array forms included; empty when it cannot travel.
std::string payloadSignature(VarType kind) {
    // Any bit besides the type, array and by-reference bits makes the kind unknown to this wire,
    // so it is refused instead of being masked away.
    if ((kind & ~(vt::kTypeMask | vt::kArray | vt::kByRef)) != 0) {
        return {};
    }
    VarType base = kind & ~vt::kByRef;
    // A Variant travels as a kind of its own only by reference. A plain kVariant falls through to
    // scalarSignature, gets nullptr there and ends as the empty signature.
    if ((kind & vt::kByRef) != 0 && base == vt::kVariant) {
        return "(qv)";
    }
    if ((base & vt::kArray) != 0) {
        // The by-reference bit does not alter an array's payload: an array of I4 and a reference
        // to one both give "(a(iu)ai)", and an array of Variants gives "(a(iu)a(qv))". The kind
        // code sent beside the payload tells them apart.
        const char* element = elementSignature(base & vt::kTypeMask);
        return element == nullptr ? std::string{} : std::string("(a(iu)a") + element + ")";
    }
    // There is no variable of kind Empty or Null to refer to, although scalarSignature has a type
    // for both.
    if ((kind & vt::kByRef) != 0 && (base == vt::kEmpty || base == vt::kNull)) {
        return {};
    }
    const char* s = scalarSignature(base);
    return s == nullptr ? std::string{} : s;
}

std::string kindText(VarType kind) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(kind));
    return buffer;
}

// ---- encoding ----------------------------------------------------------------------------------

Status encodeValueAt(sd_bus_message* m, const Variant& value, ObjectMapper& mapper, std::string* why, int depth);

// Writes the (baq) form that readString expects. The array length is given in bytes, so "ab" sends
// false and 4 bytes of code units. A failure part way leaves the struct open, as in the other
// append functions here, and the message cannot be sent after that.
Status appendString(sd_bus_message* m, const ole::OleChar* s, std::string* why) {
    int r = sd_bus_message_open_container(m, 'r', "baq");
    if (r >= 0) {
        // sd-bus reads a 'b' through a pointer to int, so a one-byte bool would not do here.
        const int isNull = s == nullptr ? 1 : 0;
        r = sd_bus_message_append_basic(m, 'b', &isNull);
    }
    if (r >= 0) {
        const auto text = ole::stringView(s);
        r = sd_bus_message_append_array(m, 'q', text.data(), text.size() * sizeof(ole::OleChar));
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? busFailure(why, r, "string", st::kInvalidArgument) : st::kOk;
}

// A null object is sent as kEmptyObjectPath, because a D-Bus object path cannot be empty;
// readObject turns that path back into null. An empty answer from the mapper means the object has
// no path for this peer and fails the whole value.
Status appendObject(sd_bus_message* m, ole::Unknown* object, ObjectMapper& mapper, std::string* why) {
    std::string path = kEmptyObjectPath;
    if (object != nullptr) {
        path = mapper.pathOf(object);
        if (path.empty()) {
            return fail(why, st::kInvalidArgument, "an object that cannot travel to this peer");
        }
    }
    const int r = sd_bus_message_append_basic(m, 'o', path.c_str());
    return r < 0 ? busFailure(why, r, "object path", st::kInvalidArgument) : st::kOk;
}

// Appends the scalar payload of `value` (kind `kind`, already dereferenced) without a variant around it.
Status appendScalar(sd_bus_message* m, VarType kind, const Variant& value, ObjectMapper& mapper, std::string* why) {
    int r = 0;
    // Each case hands sd-bus the member whose width matches the type from scalarSignature. Kinds
    // that share a type share a member, which relies on the payload members occupying the same
    // storage: a Bool is read through i2, a Date through r8.
    switch (kind) {
    case vt::kEmpty:
    case vt::kNull: {
        const std::uint8_t zero = 0;
        r = sd_bus_message_append_basic(m, 'y', &zero);
        break;
    }
    case vt::kI1:
    case vt::kUI1:
        r = sd_bus_message_append_basic(m, 'y', &value.ui1);
        break;
    case vt::kI2:
    case vt::kBool:
        r = sd_bus_message_append_basic(m, 'n', &value.i2);
        break;
    case vt::kUI2:
        r = sd_bus_message_append_basic(m, 'q', &value.ui2);
        break;
    case vt::kI4:
        r = sd_bus_message_append_basic(m, 'i', &value.i4);
        break;
    case vt::kR4:
    case vt::kError:
    case vt::kUI4:
        r = sd_bus_message_append_basic(m, 'u', &value.ui4);
        break;
    case vt::kR8:
    case vt::kDate:
        r = sd_bus_message_append_basic(m, 'd', &value.r8);
        break;
    case vt::kCurrency:
    case vt::kI8:
        r = sd_bus_message_append_basic(m, 'x', &value.i8);
        break;
    case vt::kUI8:
        r = sd_bus_message_append_basic(m, 't', &value.ui8);
        break;
    case vt::kString:
        return appendString(m, value.str, why);
    case vt::kDispatch:
    case vt::kUnknown:
        return appendObject(m, value.unknown, mapper, why);
    default:
        return fail(why, st::kBadVarType, "kind " + kindText(kind) + " does not travel");
    }
    return r < 0 ? busFailure(why, r, "value", st::kInvalidArgument) : st::kOk;
}

// Writes the bounds as pairs of lower bound and count, then the elements as one flat array. A null
// array sends no bounds and no elements, while an existing array with a count of 0 still sends its
// bounds, so the decoder can tell the two apart.
Status appendArray(sd_bus_message* m, VarType element, const ole::SafeArray* array, ObjectMapper& mapper,
                   std::string* why, int depth) {
    const char* elementSig = elementSignature(element);
    if (elementSig == nullptr) {
        return fail(why, st::kBadVarType, "arrays of kind " + kindText(element) + " do not travel");
    }
    // The receiver interprets the elements by the kind code of the value. An array whose own
    // element kind differs would be copied with the wrong size or read as the wrong pointer type.
    if (array != nullptr && array->elementKind != element) {
        return fail(why, st::kBadVarType,
                    "array value of element kind " + kindText(element) + " holds elements of kind " +
                        kindText(array->elementKind));
    }
    const std::string structSig = std::string("a(iu)a") + elementSig;
    int r = sd_bus_message_open_container(m, 'r', structSig.c_str());
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "(iu)");
    }
    if (r >= 0 && array != nullptr) {
        for (const auto& b : array->bounds) {
            r = sd_bus_message_append(m, "(iu)", b.lowerBound, b.count);
            if (r < 0) {
                break;
            }
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    if (r < 0) {
        return busFailure(why, r, "array bounds", st::kInvalidArgument);
    }
    const std::size_t count = array == nullptr ? 0 : ole::safeArrayElementCount(array);
    // Strings, objects and Variants hold pointers or nested values, so they are written one at a
    // time in the other branch.
    if (element != vt::kString && element != vt::kDispatch && element != vt::kUnknown && element != vt::kVariant) {
        // Fixed-size elements go as one block; R4 as its bits, I1 as its bytes.
        const void* data = count == 0 ? nullptr : array->data;
        // The signature of a fixed-size kind is one letter, so its first character is the whole
        // type. Three I4 elements go out as type 'i' with a size of 12 bytes.
        r = sd_bus_message_append_array(m, elementSig[0], data, count * (array == nullptr ? 0 : array->elementSize));
        if (r < 0) {
            return busFailure(why, r, "array elements", st::kInvalidArgument);
        }
    } else {
        r = sd_bus_message_open_container(m, 'a', elementSig);
        if (r < 0) {
            return busFailure(why, r, "array elements", st::kInvalidArgument);
        }
        for (std::size_t i = 0; i < count; ++i) {
            Status s = st::kOk;
            if (element == vt::kString) {
                s = appendString(m, static_cast<ole::AutoString*>(array->data)[i], why);
            } else if (element == vt::kVariant) {
                const Variant& item = static_cast<const Variant*>(array->data)[i];
                // An element has no variable of its own on the receiving side to point at, and
                // readArray passes no store for its items, so the decoder would refuse this too.
                if ((item.vt & vt::kByRef) != 0) {
                    return fail(why, st::kBadVarType, "a by-reference value inside an array");
                }
                // Depth grows here and for a by-reference Variant, not for the array itself: an I4
                // in an array of Variants inside another such array is encoded at depth 2.
                s = encodeValueAt(m, item, mapper, why, depth + 1);
            } else {
                s = appendObject(m, static_cast<ole::Unknown**>(array->data)[i], mapper, why);
            }
            if (ole::failed(s)) {
                return s;
            }
        }
        r = sd_bus_message_close_container(m);
        if (r < 0) {
            return busFailure(why, r, "array elements", st::kInvalidArgument);
        }
    }
    r = sd_bus_message_close_container(m);
    return r < 0 ? busFailure(why, r, "array", st::kInvalidArgument) : st::kOk;
}

// Writes one (qv): the struct, the kind, then a variant opened with the exact payload type. The
// top value has depth 0 and depth 16 is still accepted, so a chain of 17 values passes and the
// next level is refused. After a failure the message may hold open containers and has to be
// dropped.
Status encodeValueAt(sd_bus_message* m, const Variant& value, ObjectMapper& mapper, std::string* why, int depth) {
    if (depth > kMaxDepth) {
        return fail(why, st::kBadVarType, "values nested too deeply");
    }
    const VarType kind = value.vt;
    // The kind is checked before anything is opened, so an unsupported top-level value adds
    // nothing to the message.
    const std::string signature = payloadSignature(kind);
    if (signature.empty()) {
        return fail(why, st::kBadVarType, "kind " + kindText(kind) + " does not travel");
    }
    int r = sd_bus_message_open_container(m, 'r', "qv");
    if (r >= 0) {
        r = sd_bus_message_append_basic(m, 'q', &kind);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'v', signature.c_str());
    }
    if (r < 0) {
        return busFailure(why, r, "value", st::kInvalidArgument);
    }
    Status s = st::kOk;
    const VarType base = kind & ~vt::kByRef;
    if ((kind & vt::kByRef) != 0) {
        if (value.byref == nullptr) {
            return fail(why, st::kInvalidArgument, "a by-reference value without a variable");
        }
        if (base == vt::kVariant) {
            // A single store is all that decodeArgument has to hold a referenced value, so a
            // reference may lead to a plain value or an array but not to another reference.
            if ((value.pvar->vt & vt::kByRef) != 0) {
                return fail(why, st::kBadVarType, "a reference to a reference");
            }
            s = encodeValueAt(m, *value.pvar, mapper, why, depth + 1);
        } else if ((base & vt::kArray) != 0) {
            // The array pointer is fetched through the reference; if the variable holds a null
            // array, appendArray sends the form without bounds.
            s = appendArray(m, base & vt::kTypeMask, *value.parray, mapper, why, depth);
        } else {
            // Read the referenced variable through a view of the referenced kind.
            Variant view;
            ole::viewReferenced(value, view);
            s = appendScalar(m, base, view, mapper, why);
        }
    } else if ((kind & vt::kArray) != 0) {
        s = appendArray(m, kind & vt::kTypeMask, value.array, mapper, why, depth);
    } else {
        s = appendScalar(m, kind, value, mapper, why);
    }
    if (ole::failed(s)) {
        return s;
    }
    // Closes the variant first and then the struct around it, the reverse of the order in which
    // they were opened.
    r = sd_bus_message_close_container(m);
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? busFailure(why, r, "value", st::kInvalidArgument) : st::kOk;
}

// ---- decoding ----------------------------------------------------------------------------------

// Owns what a half-decoded array holds until it is complete.
template <class T>
struct Pending {
    // Items in here are released by the destructor, so an early return while reading needs no
    // cleanup of its own. Once the elements have been handed to an array, the vector must be
    // emptied, or they would be released twice. Copying is disabled for the same reason.
    std::vector<T> items;
    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        for (auto& item : items) {
            drop(item);
        }
    }
    static void drop(ole::AutoString& s) { ole::freeString(s); }
    static void drop(ole::Dispatch*& d) {
        if (d != nullptr) {
            d->release();
        }
    }
    static void drop(Variant& v) { ole::variantClear(v); }
};

Status readValueAt(sd_bus_message* m, Variant& out, Variant* store, ObjectMapper& mapper, std::string* why, int depth);

// sd-bus read calls return 0 at the end of a container and a negative errno for an error. Both are
// failures here, but 0 has no errno text, so it is reported as missing.
Status readFailure(std::string* why, int r, const char* what) {
    if (r == 0) {
        return fail(why, st::kBadVarType, std::string(what) + ": missing");
    }
    return busFailure(why, r, what, st::kBadVarType);
}

// `out` is written only after the whole struct has been read, so a failure leaves it as it was.
// The flag and the text have to agree: a true flag with any code units is refused, not silently
// turned into null.
Status readString(sd_bus_message* m, ole::AutoString* out, std::string* why) {
    int r = sd_bus_message_enter_container(m, 'r', "baq");
    if (r <= 0) {
        return readFailure(why, r, "string");
    }
    int isNull = 0;
    const void* units = nullptr;
    std::size_t size = 0;
    r = sd_bus_message_read_basic(m, 'b', &isNull);
    if (r > 0) {
        r = sd_bus_message_read_array(m, 'q', &units, &size);
    }
    if (r > 0) {
        r = sd_bus_message_exit_container(m);
    }
    // sd-bus returns a positive value for an empty array too, so an empty string passes this test
    // and comes with a size of 0.
    if (r <= 0) {
        return readFailure(why, r, "string");
    }
    if (isNull != 0 && size != 0) {
        return fail(why, st::kBadVarType, "a null string that holds characters");
    }
    *out = isNull != 0 ? nullptr : ole::allocString(std::u16string_view(static_cast<const char16_t*>(units), size / 2));
    return st::kOk;
}

// Gives the caller the object for a path, or null for kEmptyObjectPath. A path the mapper does not
// know is an error, so a null result with kOk means that null was sent.
Status readObject(sd_bus_message* m, ole::Dispatch** out, ObjectMapper& mapper, std::string* why) {
    const char* path = nullptr;
    const int r = sd_bus_message_read_basic(m, 'o', &path);
    if (r <= 0) {
        return readFailure(why, r, "object path");
    }
    if (std::strcmp(path, kEmptyObjectPath) == 0) {
        *out = nullptr;
        return st::kOk;
    }
    *out = mapper.objectAt(path);
    if (*out == nullptr) {
        return fail(why, st::kInvalidArgument, std::string("the path ") + path + " names no object");
    }
    return st::kOk;
}

// Reads a scalar payload of kind `kind` into `out`, which is Empty and stays so on failure.
Status readScalar(sd_bus_message* m, VarType kind, Variant& out, ObjectMapper& mapper, std::string* why) {
    // The value is built in a local whose kind stays Empty until the read has succeeded. A failed
    // read therefore never leaves `out` with a kind that does not match its payload.
    Variant v;
    ole::variantInit(v);
    int r = 0;
    switch (kind) {
    case vt::kEmpty:
    case vt::kNull: {
        std::uint8_t ignored = 0;
        r = sd_bus_message_read_basic(m, 'y', &ignored);
        break;
    }
    case vt::kI1:
    case vt::kUI1:
        r = sd_bus_message_read_basic(m, 'y', &v.ui1);
        break;
    case vt::kI2:
    case vt::kBool:
        r = sd_bus_message_read_basic(m, 'n', &v.i2);
        break;
    case vt::kUI2:
        r = sd_bus_message_read_basic(m, 'q', &v.ui2);
        break;
    case vt::kI4:
        r = sd_bus_message_read_basic(m, 'i', &v.i4);
        break;
    case vt::kR4:
    case vt::kError:
    case vt::kUI4:
        r = sd_bus_message_read_basic(m, 'u', &v.ui4);
        break;
    case vt::kR8:
    case vt::kDate:
        r = sd_bus_message_read_basic(m, 'd', &v.r8);
        break;
    case vt::kCurrency:
    case vt::kI8:
        r = sd_bus_message_read_basic(m, 'x', &v.i8);
        break;
    case vt::kUI8:
        r = sd_bus_message_read_basic(m, 't', &v.ui8);
        break;
    case vt::kString: {
        const Status s = readString(m, &v.str, why);
        if (ole::failed(s)) {
            return s;
        }
        // The helper has done the reading and checking; 1 stands for a successful read in the
        // shared test after the switch.
        r = 1;
        break;
    }
    case vt::kDispatch:
    case vt::kUnknown: {
        ole::Dispatch* object = nullptr;
        const Status s = readObject(m, &object, mapper, why);
        if (ole::failed(s)) {
            return s;
        }
        // Both kinds arrive as a Dispatch pointer. The assignment to `unknown` converts it to the
        // base pointer, so each kind fills its own member.
        if (kind == vt::kDispatch) {
            v.dispatch = object;
        } else {
            v.unknown = object;
        }
        r = 1;
        break;
    }
    default:
        return fail(why, st::kBadVarType, "kind " + kindText(kind) + " does not travel");
    }
    if (r <= 0) {
        return readFailure(why, r, "value");
    }
    v.vt = kind;
    out = v;
    return st::kOk;
}

// Reads elements until the array ends and gives each one to `pending` after it has been read in
// full. The readers leave the item owning nothing when they fail, so the item that failed needs no
// release, and the earlier ones go with `pending`.
template <class T, class ReadOne>
Status readElements(sd_bus_message* m, const char* signature, Pending<T>& pending, ReadOne readOne, std::string* why) {
    int r = sd_bus_message_enter_container(m, 'a', signature);
    if (r <= 0) {
        return readFailure(why, r, "array elements");
    }
    // The second argument of 0 asks about the current container, not the whole message.
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        T item{};
        const Status s = readOne(item);
        if (ole::failed(s)) {
            return s;
        }
        pending.items.push_back(item);
    }
    if (r < 0) {
        return readFailure(why, r, "array elements");
    }
    r = sd_bus_message_exit_container(m);
    return r < 0 ? readFailure(why, r, "array elements") : st::kOk;
}

// Reads the bounds, then the elements, and builds the array last, when their number can be
// compared with the bounds. `out` is null from the start and stays null on failure, so the caller
// never sees a partly filled array.
Status readArray(sd_bus_message* m, VarType element, ole::SafeArray** out, ObjectMapper& mapper, std::string* why,
                 int depth) {
    *out = nullptr;
    const char* elementSig = elementSignature(element);
    if (elementSig == nullptr) {
        return fail(why, st::kBadVarType, "arrays of kind " + kindText(element) + " do not travel");
    }
    const std::string structSig = std::string("a(iu)a") + elementSig;
    int r = sd_bus_message_enter_container(m, 'r', structSig.c_str());
    if (r > 0) {
        r = sd_bus_message_enter_container(m, 'a', "(iu)");
    }
    if (r <= 0) {
        return readFailure(why, r, "array");
    }
    std::vector<ole::SafeArrayBound> bounds;
    std::uint64_t expected = 1;
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        ole::SafeArrayBound b{};
        r = sd_bus_message_read(m, "(iu)", &b.lowerBound, &b.count);
        if (r <= 0) {
            return readFailure(why, r, "array bounds");
        }
        // Tested before the push, so exactly kMaxArrayDimensions bounds are still accepted and one
        // more is refused.
        if (bounds.size() == ole::kMaxArrayDimensions) {
            return fail(why, st::kInvalidArgument, "an array of more than 64 dimensions");
        }
        bounds.push_back(b);
        // Saturate: the element count that arrives decides, this only has to stay comparable.
        expected = expected > (std::uint64_t{1} << 40) ? expected : expected * b.count;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return readFailure(why, r, "array bounds");
    }

    // Shared last step for the element kinds: checks the count, creates the array, lets `fill` put
    // the elements in and closes the outer struct. If it returns before calling `fill`, the
    // elements still belong to the caller's Pending.
    const auto finish = [&](std::size_t received, auto fill) -> Status {
        // No bounds is how appendArray writes a null array, so `out` stays null here and the
        // result is still kOk.
        if (bounds.empty()) {
            if (received != 0) {
                return fail(why, st::kInvalidArgument, "elements without bounds");
            }
        } else {
            // Bounds with counts 2 and 3 call for 6 elements. The check comes before the array is
            // created because `fill` copies as many elements as arrived, whatever the array has
            // room for.
            if (received != expected) {
                return fail(why, st::kInvalidArgument,
                            "an array of " + std::to_string(received) + " elements with bounds for " +
                                std::to_string(expected));
            }
            ole::SafeArray* array = ole::safeArrayCreate(element, bounds);
            if (array == nullptr) {
                return fail(why, st::kInvalidArgument, "array bounds out of range");
            }
            fill(array);
            *out = array;
        }
        const int closed = sd_bus_message_exit_container(m);
        // By now the elements belong to the array, so destroying it releases them as well; without
        // bounds `out` is still null.
        if (closed < 0) {
            ole::safeArrayDestroy(*out);
            *out = nullptr;
            return readFailure(why, closed, "array");
        }
        return st::kOk;
    };

    if (element == vt::kString) {
        Pending<ole::AutoString> items;
        Status s = readElements(
            m, elementSig, items, [&](ole::AutoString& item) { return readString(m, &item, why); }, why);
        if (ole::failed(s)) {
            return s;
        }
        return finish(items.items.size(), [&](ole::SafeArray* a) {
            if (!items.items.empty()) {
                // Copies the string pointers, not the text, so ownership moves to the array. The
                // clear() that follows keeps Pending from freeing the same strings.
                std::memcpy(a->data, items.items.data(), items.items.size() * sizeof(ole::AutoString));
            }
            items.items.clear();
        });
    }
    if (element == vt::kDispatch || element == vt::kUnknown) {
        Pending<ole::Dispatch*> items;
        Status s = readElements(
            m, elementSig, items, [&](ole::Dispatch*& item) { return readObject(m, &item, mapper, why); }, why);
        if (ole::failed(s)) {
            return s;
        }
        return finish(items.items.size(), [&](ole::SafeArray* a) {
            auto* slots = static_cast<ole::Unknown**>(a->data);
            for (std::size_t i = 0; i < items.items.size(); ++i) {
                // The slots hold Unknown pointers, also for kDispatch, and appendArray reads them
                // that way. Assigning one by one lets the compiler convert each Dispatch pointer,
                // which a block copy would not do.
                slots[i] = items.items[i];
            }
            items.items.clear();
        });
    }
    if (element == vt::kVariant) {
        Pending<Variant> items;
        Status s = readElements(
            m, elementSig, items,
            [&](Variant& item) {
                ole::variantInit(item);
                // Passing no store makes a by-reference item fail, which matches the refusal in
                // appendArray.
                return readValueAt(m, item, nullptr, mapper, why, depth + 1);
            },
            why);
        if (ole::failed(s)) {
            return s;
        }
        return finish(items.items.size(), [&](ole::SafeArray* a) {
            if (!items.items.empty()) {
                // The Variants are moved as raw bytes, including the strings, objects and arrays
                // they own; clear() then drops the old copies without calling variantClear,
                // because it empties the vector and not the Variants.
                std::memcpy(a->data, items.items.data(), items.items.size() * sizeof(Variant));
            }
            items.items.clear();
        });
    }
    const void* data = nullptr;
    std::size_t size = 0;
    // `data` points into the message, so the elements must be copied while the message is still
    // alive; `finish` does so before returning.
    r = sd_bus_message_read_array(m, elementSig[0], &data, &size);
    if (r <= 0) {
        return readFailure(why, r, "array elements");
    }
    const std::size_t elementSize = ole::arrayElementSize(element);
    // The block size is in bytes: 12 bytes of I4 are 3 elements. The divisor is not zero, since
    // elementSignature has already refused such kinds.
    return finish(size / elementSize, [&](ole::SafeArray* a) {
        if (size != 0) {
            std::memcpy(a->data, data, size);
        }
    });
}

// Reads one (qv) into `out`. A by-reference value needs `store`, the variable it will point at; a
// null `store` means plain values only. `out` is overwritten without being cleared and written
// only on success, so it must own nothing beforehand. On failure whatever was decoded so far is
// released here.
Status readValueAt(sd_bus_message* m, Variant& out, Variant* store, ObjectMapper& mapper, std::string* why, int depth) {
    if (depth > kMaxDepth) {
        return fail(why, st::kBadVarType, "values nested too deeply");
    }
    int r = sd_bus_message_enter_container(m, 'r', "qv");
    if (r <= 0) {
        return readFailure(why, r, "value");
    }
    VarType kind = 0;
    r = sd_bus_message_read_basic(m, 'q', &kind);
    if (r <= 0) {
        return readFailure(why, r, "kind");
    }
    char type = 0;
    const char* contents = nullptr;
    r = sd_bus_message_peek_type(m, &type, &contents);
    // Looks at the payload's type before entering it, so that a mismatch can be reported with both
    // types. For example, kI4 with a payload of type "s" is refused because "i" is expected.
    if (r <= 0 || type != 'v' || contents == nullptr) {
        return readFailure(why, r < 0 ? r : -EBADMSG, "payload");
    }
    const std::string expected = payloadSignature(kind);
    if (expected.empty()) {
        return fail(why, st::kBadVarType, "kind " + kindText(kind) + " does not travel");
    }
    const bool byRef = (kind & vt::kByRef) != 0;
    if (byRef && store == nullptr) {
        return fail(why, st::kBadVarType, "a by-reference value where a plain value belongs");
    }
    // The code after this trusts the kind to choose how to read, so the type that was sent must
    // equal the one payloadSignature gives, character for character.
    if (expected != contents) {
        return fail(why, st::kBadVarType,
                    "kind " + kindText(kind) + " with a payload of type '" + contents + "' (expected '" + expected +
                        "')");
    }
    r = sd_bus_message_enter_container(m, 'v', contents);
    if (r <= 0) {
        return readFailure(why, r, "payload");
    }
    Variant value;
    ole::variantInit(value);
    Status s = st::kOk;
    const VarType base = kind & ~vt::kByRef;
    if (byRef) {
        // The kind can be set at once because a reference owns nothing: the payload lives in
        // `store`, and a failure clears that instead.
        value.vt = kind;
        if (base == vt::kVariant) {
            // The nested read gets no store, so a reference to a reference fails here as it does
            // in the encoder.
            s = readValueAt(m, *store, nullptr, mapper, why, depth + 1);
            value.pvar = store;
        } else if ((base & vt::kArray) != 0) {
            s = readArray(m, base & vt::kTypeMask, &store->array, mapper, why, depth);
            if (ole::succeeded(s)) {
                // The array kind is set only after readArray has succeeded. Until then `store`
                // counts as Empty, so clearing it after a failure does not look for an array.
                store->vt = base;
            }
            value.parray = &store->array;
        } else {
            s = readScalar(m, base, *store, mapper, why);
            // The address of one payload member serves for each scalar kind, which relies on the
            // members sharing their storage.
            value.byref = &store->i8;
        }
    } else if ((kind & vt::kArray) != 0) {
        s = readArray(m, kind & vt::kTypeMask, &value.array, mapper, why, depth);
        if (ole::succeeded(s)) {
            value.vt = kind;
        }
    } else {
        s = readScalar(m, kind, value, mapper, why);
    }
    if (ole::succeeded(s)) {
        r = sd_bus_message_exit_container(m);
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        if (r < 0) {
            s = readFailure(why, r, "value");
        }
    }
    if (ole::failed(s)) {
        // Exactly one of the two owns the decoded payload: `store` for a reference, the local
        // `value` otherwise. Clearing the reference instead would leave the contents of `store`
        // behind.
        if (byRef) {
            ole::variantClear(*store);
        } else {
            ole::variantClear(value);
        }
        return s;
    }
    out = value;
    return st::kOk;
}

// ---- sizes -------------------------------------------------------------------------------------

// A (qv): alignment to 8, the kind, the payload's signature (the longest is "(a(iu)a(qv))").
constexpr std::size_t kValueBytes = 32;
// An object path of this wire ("/org/drawlink/obj/" and at most 20 digits) with its length and NUL.
constexpr std::size_t kPathBytes = 48;

// A (baq): alignment, the null flag, the code units' length, the code units.
std::size_t unitBytes(const ole::OleChar* s) { return 2 * ole::stringView(s).size(); }
// The 24 bytes cover the padding, flag and length around the text, so "abc" counts as 24 + 6 = 30.
std::size_t stringBytes(const ole::OleChar* s) { return 24 + unitBytes(s); }

void sizeAt(const Variant& value, WireSize& size, int depth);

// Adds an array's estimated size and raises largestArray to the biggest single array met, which
// may be the elements as a whole or one nested inside them. Strings count as arrays too, since
// their code units travel as one. For {"ab", "c"} the elements take 28 + 26 = 54 bytes, and with
// 24 for the frame and 8 for one bound the total grows by 86.
void sizeOfArray(VarType element, const ole::SafeArray* array, WireSize& size, int depth) {
    // Alignment, the bounds' length and the elements' length with their padding.
    size.bytes += 24;
    if (array == nullptr) {
        return;
    }
    size.bytes += 8 * array->bounds.size();
    const std::size_t count = ole::safeArrayElementCount(array);
    std::size_t elements = 0;
    if (element == vt::kString) {
        for (std::size_t i = 0; i < count; ++i) {
            const ole::AutoString item = static_cast<ole::AutoString*>(array->data)[i];
            size.largestArray = std::max(size.largestArray, unitBytes(item));
            elements += stringBytes(item);
        }
    } else if (element == vt::kVariant) {
        for (std::size_t i = 0; i < count; ++i) {
            // Each item is measured separately because its bytes are part of this array's length,
            // while its largest array is compared, not added.
            WireSize item;
            sizeAt(static_cast<const Variant*>(array->data)[i], item, depth + 1);
            size.largestArray = std::max(size.largestArray, item.largestArray);
            elements += item.bytes;
        }
    } else if (element == vt::kDispatch || element == vt::kUnknown) {
        elements = count * kPathBytes;
    } else {
        elements = count * array->elementSize;
    }
    size.largestArray = std::max(size.largestArray, elements);
    size.bytes += elements;
}

// Adds the estimate for one (qv) to `size`, rounding up instead of following the exact padding. An
// I4 counts 32 + 8 = 40 bytes, and a reference to a Variant holding that I4 counts 32 + 40 = 72.
void sizeAt(const Variant& value, WireSize& size, int depth) {
    // The encoder refuses values this deep, so their size does not matter; the test is here to
    // bound the recursion.
    if (depth > kMaxDepth) {
        return;
    }
    size.bytes += kValueBytes;
    const VarType kind = value.vt;
    const VarType base = kind & ~vt::kByRef;
    // Leaves before the pointer is followed. The encoder rejects such a value, so the partial size
    // is never needed for a message.
    if ((kind & vt::kByRef) != 0 && value.byref == nullptr) {
        return;
    }
    if ((kind & vt::kByRef) != 0 && base == vt::kVariant) {
        sizeAt(*value.pvar, size, depth + 1);
    } else if ((base & vt::kArray) != 0) {
        sizeOfArray(base & vt::kTypeMask, (kind & vt::kByRef) != 0 ? *value.parray : value.array, size, depth);
    } else if (base == vt::kString) {
        const ole::AutoString text = (kind & vt::kByRef) != 0 ? *value.pstr : value.str;
        size.largestArray = std::max(size.largestArray, unitBytes(text));
        size.bytes += stringBytes(text);
    } else if (base == vt::kDispatch || base == vt::kUnknown) {
        size.bytes += kPathBytes;
    } else {
        size.bytes += 8;
    }
}

// Reads the rest of the current container, adding what it holds.
std::size_t bytesAt(sd_bus_message* m) {
    std::size_t total = 0;
    char type = 0;
    const char* contents = nullptr;
    while (sd_bus_message_peek_type(m, &type, &contents) > 0) {
        // A one-letter element type from this list allows the block to be read in a single call
        // instead of one call per element.
        if (type == SD_BUS_TYPE_ARRAY && contents != nullptr && contents[0] != '\0' && contents[1] == '\0' &&
            std::strchr("ynqiuxtdbh", contents[0]) != nullptr) {
            // A block of fixed-size elements: its size at once.
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (sd_bus_message_read_array(m, contents[0], &data, &bytes) < 0) {
                break;
            }
            total += 8 + bytes;
        } else if (type == SD_BUS_TYPE_ARRAY || type == SD_BUS_TYPE_STRUCT || type == SD_BUS_TYPE_VARIANT ||
                   type == SD_BUS_TYPE_DICT_ENTRY) {
            if (sd_bus_message_enter_container(m, type, contents) <= 0) {
                break;
            }
            // 8 bytes stand for the length, signature or padding a container adds, and the
            // recursion reads its contents to the end, which sd-bus requires before the container
            // can be left.
            total += 8 + bytesAt(m);
            if (sd_bus_message_exit_container(m) < 0) {
                break;
            }
        } else {
            union {
                std::uint64_t number;
                const char* text;
            } basic{};
            if (sd_bus_message_read_basic(m, type, &basic) <= 0) {
                break;
            }
            // Text counts its characters plus 5, for a four-byte length and the closing NUL. Other
            // basic types count 8, the widest of them, whatever their real width.
            total += type == SD_BUS_TYPE_STRING || type == SD_BUS_TYPE_OBJECT_PATH || type == SD_BUS_TYPE_SIGNATURE
                         ? 5 + std::strlen(basic.text)
                         : 8;
        }
    }
    return total;
}

} // namespace

WireSize wireSize(const Variant& value) {
    WireSize size;
    sizeAt(value, size, 0);
    return size;
}

// Estimates a reply that carries a result, the values written back and a list of kinds. The kinds
// are not passed in, so room for kMaxKindsPerReply of them is always reserved. The write-backs
// count together as one array: two I4 values make 2 * (8 + 40) = 96 bytes for largestArray to be
// compared with.
WireSize invokeReplySize(const Variant& result, const std::vector<const Variant*>& writeBacks) {
    constexpr std::size_t kKindsBytes = 16 + kMaxKindsPerReply * (8 + 64 + kMaxKindName + 8);
    WireSize size = wireSize(result);
    std::size_t writeBackBytes = 0;
    for (const Variant* value : writeBacks) {
        const WireSize one = wireSize(*value);
        writeBackBytes += 8 + one.bytes;
        size.largestArray = std::max(size.largestArray, one.largestArray);
    }
    size.bytes += 16 + writeBackBytes + kKindsBytes;
    size.largestArray = std::max(size.largestArray, writeBackBytes);
    return size;
}

// Returns a readable reason when a limit is exceeded and nothing when the size fits; a size
// exactly at a limit fits. The header allowance is added here, so callers pass the size of the
// body alone.
std::optional<std::string> overBusLimits(const WireSize& size) {
    const std::size_t message = size.bytes + kReplyHeaderBytes;
    if (message > kMaxMessageBytes) {
        return "The reply would be " + std::to_string(message) + " bytes, over the bus limit of " +
               std::to_string(kMaxMessageBytes) + " bytes";
    }
    if (size.largestArray > kMaxArrayBytes) {
        return "The reply would hold an array of " + std::to_string(size.largestArray) +
               " bytes, over the bus limit of " + std::to_string(kMaxArrayBytes) + " bytes per array";
    }
    return std::nullopt;
}

// Counts from the start of the message and rewinds again afterwards, so the caller's read position
// is lost and the next read begins at the first field. A message that cannot be rewound counts as
// 0.
std::size_t messageBytes(sd_bus_message* m) {
    if (sd_bus_message_rewind(m, 1) < 0) {
        return 0;
    }
    const std::size_t bytes = bytesAt(m);
    sd_bus_message_rewind(m, 1);
    return bytes;
}

Status encodeValue(sd_bus_message* m, const Variant& value, ObjectMapper& mapper, std::string* why) {
    return encodeValueAt(m, value, mapper, why, 0);
}

// Without a store, a by-reference value is refused at the top level as well; decodeArgument is the
// variant that accepts one.
Status decodeValue(sd_bus_message* m, Variant& out, ObjectMapper& mapper, std::string* why) {
    return readValueAt(m, out, nullptr, mapper, why, 0);
}

namespace detail {

// These two pass no place for a reason, so callers learn the status but not the text.
Status appendWireString(sd_bus_message* m, const ole::OleChar* s) { return appendString(m, s, nullptr); }
Status readWireString(sd_bus_message* m, ole::AutoString* out) { return readString(m, out, nullptr); }

} // namespace detail

// For a by-reference argument `out` points into `store`, which owns the payload. `store` must
// therefore start out Empty, stay where it is and outlive `out`. For a plain argument `store` is
// left untouched and `out` owns the payload.
Status decodeArgument(sd_bus_message* m, Variant& out, Variant& store, ObjectMapper& mapper, std::string* why) {
    return readValueAt(m, out, &store, mapper, why, 0);
}

// Turns the name of a D-Bus error into a status; names that match none of the tests become
// kCallFailed. The reply is consulted for kErrorStatus and kErrorBadValue only, and may be null.
Status statusFromError(const char* name, sd_bus_message* reply) {
    if (name == nullptr) {
        // A local failure without a reply: our own connection is gone.
        return st::kDisconnected;
    }
    const auto is = [name](const char* other) { return std::strcmp(name, other) == 0; };
    if (is(kErrorException)) {
        return st::kException;
    }
    if (is(kErrorStatus) || is(kErrorBadValue)) {
        Status status = st::kFail;
        // The status is expected as a UINT32 after a first string. The rewind makes this work even
        // if the reply has been read before. A code that does not count as a failure is ignored,
        // so an error reply cannot come out as success.
        if (reply != nullptr && sd_bus_message_rewind(reply, 1) >= 0 && sd_bus_message_skip(reply, "s") >= 0 &&
            sd_bus_message_read_basic(reply, 'u', &status) > 0 && ole::failed(status)) {
            return status;
        }
        return st::kFail;
    }
    if (is(SD_BUS_ERROR_SERVICE_UNKNOWN) || is(SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        return st::kServerUnavailable;
    }
    // An object missing from a connection that still answers is treated like a lost connection:
    // the reference held by the caller leads nowhere in both cases.
    if (is(SD_BUS_ERROR_NO_REPLY) || is(SD_BUS_ERROR_DISCONNECTED) || is(SD_BUS_ERROR_UNKNOWN_OBJECT)) {
        return st::kDisconnected;
    }
    // Two D-Bus error names exist for a timeout, and both give the same status.
    if (is(SD_BUS_ERROR_TIMEOUT) || is("org.freedesktop.DBus.Error.TimedOut")) {
        return st::kTimeout;
    }
    if (is(SD_BUS_ERROR_ACCESS_DENIED)) {
        return st::kAccessDenied;
    }
    if (is(SD_BUS_ERROR_NO_MEMORY)) {
        return st::kOutOfMemory;
    }
    if (is(SD_BUS_ERROR_INVALID_ARGS)) {
        return st::kInvalidArgument;
    }
    if (is(SD_BUS_ERROR_UNKNOWN_METHOD) || is(SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
        return st::kNotImplemented;
    }
    return st::kCallFailed;
}

} // namespace bus
