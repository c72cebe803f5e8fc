/*
 * Gives the program an owning value around one variant, with conversions to numbers and text and
 * access to safe arrays. The program's own text is a counted block under kind 256, which copying
 * and clearing handle here; other kinds go to the ole services. Conversions first look through
 * references and then decide by kind. The array functions find the array, then the element, and
 * use the same conversions when storing. Because kind 256 means nothing outside this program, text
 * becomes an automation string before it is detached, normalized or stored in an array.
 */
#include "automation/value.h"

#include "automation/errors.h"

#include "ole/live.h"
#include "ole/safearray.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace automation {

namespace {

// The payload of kind 256: one block shared by every value that holds the same text. Counted with the
// automation strings so that tests see a leaked text as well.
struct SharedText {
    // Starts at one for the value that makeText fills. The text is not changed after that, so
    // values can share the block without copying it on a write.
    std::atomic<std::uint32_t> refs{1};
    std::string text;
};

SharedText* sharedText(const ole::Variant& v) { return static_cast<SharedText*>(v.byref); }

// Changes the count alone. The caller copies the variant's bytes itself, and the two steps belong
// together.
void retainText(const ole::Variant& v) { ++sharedText(v)->refs; }

// The last reference deletes the block and takes back the count added by makeText. The variant is
// reset in either case, so it no longer points at a block it has given up.
void releaseText(ole::Variant& v) {
    SharedText* block = sharedText(v);
    if (--block->refs == 0) {
        delete block;
        ole::detail::countString(-1);
    }
    ole::variantInit(v);
}

ole::Variant makeText(std::string_view utf8) {
    ole::Variant v;
    ole::variantInit(v);
    auto* block = new SharedText;
    block->text.assign(utf8);
    ole::detail::countString(+1);
    v.vt = kTextKind;
    v.byref = block;
    return v;
}

// `from` is the source's actual kind. An automation string asked for as an integer gives "Could
// not convert variant of type (OleStr) into type (Integer)".
[[noreturn]] void refuse(ole::VarType from, const char* to) {
    throw ConversionError("Could not convert variant of type (" + kindName(from) + ") into type (" + to + ")");
}

[[noreturn]] void overflow(ole::VarType from, const char* to) {
    throw ConversionError("Overflow while converting variant of type (" + kindName(from) + ") into type (" + to + ")");
}

// A non-owning view of what a by-reference variant points to; other variants are returned as they are.
ole::Variant dereferenced(const ole::Variant& v) {
    // A null reference is returned with its flag still set, so a later refusal names it as ByRef.
    if ((v.vt & ole::vt::kByRef) == 0 || v.byref == nullptr) {
        return v;
    }
    // References to variants are followed to the end, so a reference to a variant that is itself a
    // reference also yields the final value.
    if ((v.vt & ~ole::vt::kByRef) == ole::vt::kVariant) {
        return dereferenced(*v.pvar);
    }
    ole::Variant view;
    // If the services cannot view the referenced kind, the original variant goes back and the
    // caller's kind tests deal with it. The view must not be cleared, since the content belongs to
    // someone else.
    return ole::viewReferenced(v, view) ? view : v;
}

// Nearest integer, a half going to the even neighbour, whatever the floating-point rounding mode is.
double roundHalfEven(double d) {
    const double below = std::floor(d);
    const double fraction = d - below; // exact: both share their leading bits
    if (fraction < 0.5) {
        return below;
    }
    if (fraction > 0.5) {
        return below + 1;
    }
    // Reached with a fraction of exactly one half: 2.5 has the even neighbour 2 below and gives 2,
    // 3.5 gives 4, and -2.5 has -3 below, which is odd, and gives -2.
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

bool isFloatKind(ole::VarType type) { return type == ole::vt::kR8 || type == ole::vt::kR4; }

double floatOf(const ole::Variant& v) { return v.vt == ole::vt::kR8 ? v.r8 : double{v.r4}; }

// The 64-bit conversion, with the target's limits and name for the messages.
std::int64_t toInteger(const ole::Variant& value, std::int64_t low, std::int64_t high, const char* target) {
    const ole::Variant v = dereferenced(value);
    // An Empty value reads as zero, without an error.
    if (v.vt == ole::vt::kEmpty) {
        return 0;
    }
    if (ole::isIntegerKind(v.vt)) {
        const auto n = ole::integerValue(v);
        // An integer for which no signed 64-bit value is given counts as overflow too, and is
        // tested first so that *n is not read without a value.
        if (!n || *n < low || *n > high) {
            overflow(v.vt, target);
        }
        return *n;
    }
    if (isFloatKind(v.vt)) {
        // Rounding comes before the range test. For Integer, 2147483647.4 becomes 2147483647 and
        // passes, while 2147483647.5 becomes 2147483648 and overflows. The test is written in the
        // negative so that NaN, for which both comparisons are false, is reported as overflow
        // instead of reaching the cast.
        const double r = roundHalfEven(floatOf(v));
        // 2^63 itself is not a 64-bit value; the comparison is exact because both limits are powers of two
        // or representable.
        if (!(r >= static_cast<double>(low) && r < static_cast<double>(high) + 1.0)) {
            overflow(v.vt, target);
        }
        return static_cast<std::int64_t>(r);
    }
    // Text ends here as well. It is not parsed, so the text "12" is refused as a number.
    refuse(v.vt, target);
}

// Serves both as the list of element kinds createArray accepts and as the test of what
// storeElement may take. Whole type codes are compared, so a kind with an array or by-reference
// flag is not in the list, and neither are the 64-bit integers.
bool arrayCanHold(ole::VarType kind) {
    switch (kind) {
    case ole::vt::kI2:
    case ole::vt::kI4:
    case ole::vt::kR4:
    case ole::vt::kR8:
    case ole::vt::kCurrency:
    case ole::vt::kDate:
    case ole::vt::kString:
    case ole::vt::kDispatch:
    case ole::vt::kError:
    case ole::vt::kBool:
    case ole::vt::kVariant:
    case ole::vt::kUnknown:
    case ole::vt::kI1:
    case ole::vt::kUI1:
    case ole::vt::kUI2:
    case ole::vt::kUI4:
        return true;
    default:
        return false;
    }
}

// The safe array of an array value (also behind a reference), or nullptr.
ole::SafeArray* arrayOf(const ole::Variant& v) {
    if ((v.vt & ole::vt::kArray) == 0) {
        return nullptr;
    }
    if ((v.vt & ole::vt::kByRef) != 0) {
        return v.parray == nullptr ? nullptr : *v.parray;
    }
    return v.array;
}

ole::SafeArray* requireArray(const AutomationValue& value) {
    ole::SafeArray* array = arrayOf(value.variant());
    // A value that is no array and an array value that holds none are answered alike.
    if (array == nullptr) {
        throw ArrayAccessError("Invalid argument");
    }
    return array;
}

// The pointer returned leads into the array's own storage. It is valid while the array lives and
// gives the caller no ownership.
void* requireElement(const ole::SafeArray* array, std::span<const std::int32_t> indexes) {
    void* element = nullptr;
    if (ole::failed(ole::safeArrayElement(array, indexes, &element))) {
        throw ArrayAccessError("Variant or safe array index out of bounds");
    }
    return element;
}

void copyInto(ole::Variant& dst, const ole::Variant& src) {
    const ole::Status s = ole::variantCopy(dst, src);
    // Lack of memory is kept apart from a wrong kind. std::bad_alloc is not an automation::Error,
    // so handlers of that type do not take it for a conversion problem.
    if (s == ole::status::kOutOfMemory) {
        throw std::bad_alloc();
    }
    if (ole::failed(s)) {
        throw ValueError("Invalid variant type conversion");
    }
}

// The caller owns the string. Empty text gives null, the same form that a call's text arguments
// use.
ole::AutoString automationStringOf(std::string_view utf8) {
    return utf8.empty() ? nullptr : ole::allocStringUtf8(utf8);
}

// Normalises a raw variant in place (no kind 256 can be inside an array).
void normalizeInPlace(ole::Variant& v) {
    switch (v.vt) {
    case ole::vt::kI1:
    case ole::vt::kUI1:
    case ole::vt::kUI2: {
        // The number is read before the kind changes, because the kind decides how the payload is
        // read. Setting i8 to zero then clears the wider payload before the 32-bit number goes in.
        const std::int32_t n = static_cast<std::int32_t>(*ole::integerValue(v));
        v.vt = ole::vt::kI4;
        v.i8 = 0;
        v.i4 = n;
        return;
    }
    case ole::vt::kUI4:
    case ole::vt::kI8:
    case ole::vt::kUI8: {
        const auto n = ole::integerValue(v);
        // The result is Integer where the number fits and Double otherwise: a LongWord of 7
        // becomes Integer 7, and one of 4000000000 becomes Double 4000000000.
        if (n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max()) {
            v.vt = ole::vt::kI4;
            v.i8 = 0;
            v.i4 = static_cast<std::int32_t>(*n);
        } else {
            // UInt64 is read from its own field because n may be empty for it. Above 2^53 a Double
            // cannot hold every integer, so low digits may be lost.
            const double d = v.vt == ole::vt::kUI8 ? static_cast<double>(v.ui8) : static_cast<double>(*n);
            v.vt = ole::vt::kR8;
            v.r8 = d;
        }
        return;
    }
    default:
        break;
    }
    // Only arrays of variants are entered, since elements of other arrays share one fixed kind.
    // The recursion also reaches arrays nested inside elements.
    if (v.vt == (ole::vt::kVariant | ole::vt::kArray) && v.array != nullptr) {
        auto* elements = static_cast<ole::Variant*>(v.array->data);
        const std::size_t count = ole::safeArrayElementCount(v.array);
        for (std::size_t i = 0; i < count; ++i) {
            normalizeInPlace(elements[i]);
        }
    }
}

} // namespace

// Names the base kind and puts the flags in front: 0x2003 gives "Array Integer" and 0x6003 gives
// "ByRef Array Integer". A base kind without a name is shown in hexadecimal. "String" is the
// program's shared text, "OleStr" the automation string.
std::string kindName(ole::VarType type) {
    const ole::VarType base = type & ~(ole::vt::kArray | ole::vt::kByRef);
    const char* name = nullptr;
    switch (base) {
    case ole::vt::kEmpty:
        name = "Empty";
        break;
    case ole::vt::kNull:
        name = "Null";
        break;
    case ole::vt::kI2:
        name = "Smallint";
        break;
    case ole::vt::kI4:
        name = "Integer";
        break;
    case ole::vt::kR4:
        name = "Single";
        break;
    case ole::vt::kR8:
        name = "Double";
        break;
    case ole::vt::kCurrency:
        name = "Currency";
        break;
    case ole::vt::kDate:
        name = "Date";
        break;
    case ole::vt::kString:
        name = "OleStr";
        break;
    case ole::vt::kDispatch:
        name = "Dispatch";
        break;
    case ole::vt::kError:
        name = "Error";
        break;
    case ole::vt::kBool:
        name = "Boolean";
        break;
    case ole::vt::kVariant:
        name = "Variant";
        break;
    case ole::vt::kUnknown:
        name = "Unknown";
        break;
    case ole::vt::kDecimal:
        name = "Decimal";
        break;
    case ole::vt::kI1:
        name = "ShortInt";
        break;
    case ole::vt::kUI1:
        name = "Byte";
        break;
    case ole::vt::kUI2:
        name = "Word";
        break;
    case ole::vt::kUI4:
        name = "LongWord";
        break;
    case ole::vt::kI8:
        name = "Int64";
        break;
    case ole::vt::kUI8:
        name = "UInt64";
        break;
    case kTextKind:
        name = "String";
        break;
    default:
        break;
    }
    std::string text;
    if (name != nullptr) {
        text = name;
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(base));
        text = hex;
    }
    if ((type & ole::vt::kArray) != 0) {
        text = "Array " + text;
    }
    if ((type & ole::vt::kByRef) != 0) {
        text = "ByRef " + text;
    }
    return text;
}

// A copied text shares its block and costs one count. Other kinds are copied by the services,
// which need a valid Empty destination, hence the initializer.
AutomationValue::AutomationValue(const AutomationValue& other) : m_variant{} {
    if (other.m_variant.vt == kTextKind) {
        retainText(other.m_variant);
        m_variant = other.m_variant;
    } else {
        copyInto(m_variant, other.m_variant);
    }
}

AutomationValue::AutomationValue(AutomationValue&& other) noexcept : m_variant(other.m_variant) {
    // The source becomes Empty, so the payload has one owner and is released once.
    ole::variantInit(other.m_variant);
}

AutomationValue& AutomationValue::operator=(const AutomationValue& other) {
    if (this != &other) {
        // The copy is made before the old content is given up. If it throws, this value is
        // unchanged.
        AutomationValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

AutomationValue& AutomationValue::operator=(AutomationValue&& other) noexcept {
    // Without this test, moving a value onto itself would clear the very content it is to keep.
    if (this != &other) {
        clear();
        m_variant = other.m_variant;
        ole::variantInit(other.m_variant);
    }
    return *this;
}

AutomationValue::~AutomationValue() { clear(); }

void AutomationValue::clear() noexcept {
    // Kind 256 must be handled before the services are asked, since its block is counted here.
    // Both ways leave the value Empty and ready for use.
    if (m_variant.vt == kTextKind) {
        releaseText(m_variant);
        return;
    }
    if (ole::failed(ole::variantClear(m_variant))) {
        // A kind the services do not know owns nothing they could release.
        ole::variantInit(m_variant);
    }
}

// Passes ownership to the caller, who has to clear the variant. Text is converted first so that
// kind 256 does not get out, and the value itself is left Empty.
ole::Variant AutomationValue::detach() {
    makeAutomationString();
    const ole::Variant out = m_variant;
    ole::variantInit(m_variant);
    return out;
}

void AutomationValue::makeAutomationString() {
    if (m_variant.vt != kTextKind) {
        return;
    }
    ole::Variant converted;
    ole::variantInit(converted);
    converted.vt = ole::vt::kString;
    // The string is made while the shared block still exists, because its text lives there. If the
    // allocation throws, the value still holds its text.
    converted.str = automationStringOf(sharedText(m_variant)->text);
    releaseText(m_variant);
    m_variant = converted;
}

// Picks the first kind in this order that holds the constant, so the order of the tests decides
// the type code. -1 gives ShortInt, 200 Byte, 300 Smallint, 40000 Word, 70000 Integer, 3000000000
// LongWord and 5000000000 Int64.
AutomationValue AutomationValue::fromConstant(std::int64_t constant) {
    AutomationValue value;
    ole::Variant& v = value.m_variant;
    if (constant >= -128 && constant < 0) {
        v.vt = ole::vt::kI1;
        v.i1 = static_cast<std::int8_t>(constant);
    } else if (constant >= 0 && constant <= 255) {
        v.vt = ole::vt::kUI1;
        v.ui1 = static_cast<std::uint8_t>(constant);
    } else if (constant >= -32768 && constant <= 32767) {
        v.vt = ole::vt::kI2;
        v.i2 = static_cast<std::int16_t>(constant);
    } else if (constant >= 0 && constant <= 65535) {
        v.vt = ole::vt::kUI2;
        v.ui2 = static_cast<std::uint16_t>(constant);
    } else if (constant >= std::numeric_limits<std::int32_t>::min() &&
               constant <= std::numeric_limits<std::int32_t>::max()) {
        v.vt = ole::vt::kI4;
        v.i4 = static_cast<std::int32_t>(constant);
    } else if (constant >= 0 && constant <= std::numeric_limits<std::uint32_t>::max()) {
        v.vt = ole::vt::kUI4;
        v.ui4 = static_cast<std::uint32_t>(constant);
    } else {
        v.vt = ole::vt::kI8;
        v.i8 = constant;
    }
    return value;
}

// The kind is Integer whatever the size of the number: 7 stays Integer here, while fromConstant(7)
// makes a Byte.
AutomationValue AutomationValue::fromInt32(std::int32_t n) {
    AutomationValue value;
    value.m_variant.vt = ole::vt::kI4;
    value.m_variant.i4 = n;
    return value;
}

AutomationValue AutomationValue::fromDouble(double d) {
    AutomationValue value;
    value.m_variant.vt = ole::vt::kR8;
    value.m_variant.r8 = d;
    return value;
}

// An empty text gives a value of kind String with a block of its own, not an Empty value.
AutomationValue AutomationValue::fromText(std::string_view utf8) {
    AutomationValue value;
    value.m_variant = makeText(utf8);
    return value;
}

// Takes a reference of its own, which clear() gives back later; the caller keeps the one it had.
// Null is accepted and gives a Dispatch value without an object, which InvokeByName refuses as a
// target.
AutomationValue AutomationValue::fromObject(ole::Dispatch* object) {
    AutomationValue value;
    if (object != nullptr) {
        object->addRef();
    }
    value.m_variant.vt = ole::vt::kDispatch;
    value.m_variant.dispatch = object;
    return value;
}

// Takes the payload over without copying it or adding a reference, so the variant passed in must
// own its content. It is left Empty, and clearing it afterwards releases nothing twice.
AutomationValue AutomationValue::adopt(ole::Variant& variant) noexcept {
    AutomationValue value;
    value.m_variant = variant;
    ole::variantInit(variant);
    return value;
}

// The source keeps its content, so this also suits a borrowed view: the result has a payload or
// count of its own.
AutomationValue AutomationValue::copyOf(const ole::Variant& variant) {
    AutomationValue value;
    if (variant.vt == kTextKind) {
        retainText(variant);
        value.m_variant = variant;
    } else {
        copyInto(value.m_variant, variant);
    }
    return value;
}

std::int32_t AutomationValue::toInt32() const {
    // The cast loses nothing, because toInteger has already refused numbers outside the 32-bit
    // limits.
    return static_cast<std::int32_t>(toInteger(m_variant, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), "Integer"));
}

std::int64_t AutomationValue::toInt64() const {
    return toInteger(m_variant, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     "Int64");
}

double AutomationValue::toDouble() const {
    const ole::Variant v = dereferenced(m_variant);
    if (v.vt == ole::vt::kEmpty) {
        return 0.0;
    }
    if (isFloatKind(v.vt)) {
        return floatOf(v);
    }
    // Must come before the general integer case, which reads the optional without testing it. A
    // UInt64 may have no signed value to give.
    if (v.vt == ole::vt::kUI8) {
        return static_cast<double>(v.ui8);
    }
    if (ole::isIntegerKind(v.vt)) {
        return static_cast<double>(*ole::integerValue(v));
    }
    refuse(v.vt, "Double");
}

std::string AutomationValue::toText() const {
    if (m_variant.vt == kTextKind) {
        return sharedText(m_variant)->text;
    }
    const ole::Variant v = dereferenced(m_variant);
    if (v.vt == ole::vt::kEmpty) {
        return {};
    }
    if (v.vt == ole::vt::kString) {
        // As with the host's error texts, the string ends at its first null character even if its
        // stored length is greater.
        std::u16string_view units = ole::stringView(v.str);
        units = units.substr(0, units.find(u'\0'));
        return ole::utf16ToUtf8(units);
    }
    // Printed from the unsigned field, so numbers above the signed 64-bit maximum keep their
    // digits.
    if (v.vt == ole::vt::kUI8) {
        return std::to_string(v.ui8);
    }
    if (ole::isIntegerKind(v.vt)) {
        return std::to_string(*ole::integerValue(v));
    }
    // Floating-point values are refused too: no text form is chosen for them here.
    refuse(v.vt, "String");
}

AutomationValue normalized(const AutomationValue& value) {
    // Works on a copy, so the caller's value keeps its kind. Shared text is converted as well, and
    // the result is therefore not of kind 256.
    AutomationValue copy(value);
    copy.makeAutomationString();
    normalizeInPlace(copy.variant());
    return copy;
}

AutomationValue createArray(std::span<const std::int32_t> bounds, ole::VarType elementKind) {
    const auto refused = [] { return ValueError("Error creating variant or safe array"); };
    // Bounds come in pairs of lower and upper, so an odd number of them is refused before the loop
    // reads i + 1.
    if (bounds.size() % 2 != 0 || bounds.size() / 2 > ole::kMaxArrayDimensions || !arrayCanHold(elementKind)) {
        throw refused();
    }
    std::vector<ole::SafeArrayBound> dimensions;
    for (std::size_t i = 0; i < bounds.size(); i += 2) {
        // Both bounds are inclusive. The pair 1, 3 gives three elements, 0, -1 gives zero and is
        // accepted as an empty dimension, and 1, -1 gives -1 and is refused.
        const std::int64_t count = std::int64_t{bounds[i + 1]} - bounds[i] + 1;
        if (count < 0) {
            throw refused();
        }
        dimensions.push_back({static_cast<std::uint32_t>(count), bounds[i]});
    }
    ole::SafeArray* array = ole::safeArrayCreate(elementKind, dimensions);
    if (array == nullptr) {
        throw refused();
    }
    ole::Variant v;
    ole::variantInit(v);
    v.vt = elementKind | ole::vt::kArray;
    v.array = array;
    // From here the value owns the array and releases it when cleared.
    return AutomationValue::adopt(v);
}

AutomationValue createArray(std::initializer_list<std::int32_t> bounds, ole::VarType elementKind) {
    return createArray(std::span<const std::int32_t>(bounds.begin(), bounds.size()), elementKind);
}

AutomationValue readElement(const AutomationValue& array, std::span<const std::int32_t> indexes) {
    const ole::SafeArray* safeArray = requireArray(array);
    void* element = requireElement(safeArray, indexes);
    if (safeArray->elementKind == ole::vt::kVariant) {
        return AutomationValue::copyOf(*static_cast<const ole::Variant*>(element));
    }
    // The view borrows the element's bytes and is not cleared. copyOf makes the result
    // independent, so it can outlive the array.
    ole::Variant view;
    ole::variantInit(view);
    view.vt = safeArray->elementKind;
    std::memcpy(&view.i8, element, safeArray->elementSize);
    return AutomationValue::copyOf(view);
}

AutomationValue readElement(const AutomationValue& array, std::int32_t index) {
    return readElement(array, std::span<const std::int32_t>(&index, 1));
}

void storeElement(AutomationValue& array, const AutomationValue& value, std::span<const std::int32_t> indexes) {
    const ole::SafeArray* safeArray = requireArray(array);
    // A by-reference value stores what it refers to.
    const ole::Variant v = value.type() == kTextKind ? value.variant() : dereferenced(value.variant());
    // The kind is checked before the indexes, so a value that cannot be stored is reported as such
    // even when the index is wrong too. Arrays pass here and are left to the element's own case.
    const bool holdable = v.vt == ole::vt::kEmpty || v.vt == ole::vt::kNull || arrayCanHold(v.vt) || v.vt == kTextKind;
    if (!holdable && (v.vt & ole::vt::kArray) == 0) {
        throw ValueError("Invalid variant type conversion");
    }
    void* element = requireElement(safeArray, indexes);
    // The conversions look through references themselves and so receive the value as it came; v
    // serves for the kind tests and the messages.
    const AutomationValue& source = value;

    switch (safeArray->elementKind) {
    case ole::vt::kVariant: {
        auto& slot = *static_cast<ole::Variant*>(element);
        if (v.vt == kTextKind) {
            ole::Variant text;
            ole::variantInit(text);
            text.vt = ole::vt::kString;
            // The new string exists before the slot is cleared, so a failed allocation leaves the
            // old element in place. Storing it as OleStr keeps kind 256 out of arrays.
            text.str = automationStringOf(source.toText());
            ole::variantClear(slot);
            slot = text;
        } else {
            copyInto(slot, v);
        }
        return;
    }
    case ole::vt::kI2:
    case ole::vt::kI1:
    case ole::vt::kUI1:
    case ole::vt::kUI2: {
        // Converted to 32 bits first and then held against the narrower limits. Integer 300 into a
        // Byte element overflows with "Byte" in the message, while a number beyond 32 bits is
        // already refused by toInt32 with "Integer".
        const std::int32_t n = source.toInt32();
        struct Range {
            std::int32_t low, high;
            const char* name;
        };
        const Range range = safeArray->elementKind == ole::vt::kI2    ? Range{-32768, 32767, "Smallint"}
                            : safeArray->elementKind == ole::vt::kI1  ? Range{-128, 127, "ShortInt"}
                            : safeArray->elementKind == ole::vt::kUI1 ? Range{0, 255, "Byte"}
                                                                      : Range{0, 65535, "Word"};
        if (n < range.low || n > range.high) {
            overflow(v.vt, range.name);
        }
        // The signed types serve the unsigned elements too, because only the bits matter: 200 is
        // written as -56 in eight bits and reads back as the Byte 200.
        if (safeArray->elementSize == 1) {
            *static_cast<std::int8_t*>(element) = static_cast<std::int8_t>(n);
        } else {
            *static_cast<std::int16_t*>(element) = static_cast<std::int16_t>(n);
        }
        return;
    }
    case ole::vt::kI4:
        *static_cast<std::int32_t*>(element) = source.toInt32();
        return;
    case ole::vt::kUI4: {
        // Goes through 64 bits because toInt32 would refuse the upper half of the range, such as
        // 3000000000.
        const std::int64_t n = source.toInt64();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
            overflow(v.vt, "LongWord");
        }
        *static_cast<std::uint32_t*>(element) = static_cast<std::uint32_t>(n);
        return;
    }
    case ole::vt::kR8:
        *static_cast<double*>(element) = source.toDouble();
        return;
    case ole::vt::kR4: {
        const double d = source.toDouble();
        // Finite numbers beyond the range of float, such as 1e39, are refused. Infinity and NaN
        // have a float form and pass.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
            overflow(v.vt, "Single");
        }
        *static_cast<float*>(element) = static_cast<float>(d);
        return;
    }
    case ole::vt::kString: {
        // Converted before the old string is freed, so a refused value leaves the element as it
        // was.
        ole::AutoString text = automationStringOf(source.toText());
        auto& slot = *static_cast<ole::AutoString*>(element);
        ole::freeString(slot);
        slot = text;
        return;
    }
    case ole::vt::kDispatch:
    case ole::vt::kUnknown: {
        // An Unknown element takes both object kinds, a Dispatch element only Dispatch. Empty
        // stores null, which drops the object held so far.
        const bool isObject =
            v.vt == ole::vt::kDispatch || (safeArray->elementKind == ole::vt::kUnknown && v.vt == ole::vt::kUnknown);
        if (!isObject && v.vt != ole::vt::kEmpty) {
            refuse(v.vt, safeArray->elementKind == ole::vt::kDispatch ? "Dispatch" : "Unknown");
        }
        ole::Unknown* object = isObject ? v.unknown : nullptr;
        if (object != nullptr) {
            // The new reference is taken before the old one is released. Storing an object over
            // itself could otherwise destroy it when the slot held the last reference.
            object->addRef();
        }
        auto& slot = *static_cast<ole::Unknown**>(element);
        if (slot != nullptr) {
            slot->release();
        }
        slot = object;
        return;
    }
    case ole::vt::kError:
        // Status codes are not converted from numbers: an Integer is refused here even if it holds
        // the same bits.
        if (v.vt != ole::vt::kError) {
            refuse(v.vt, "Error");
        }
        *static_cast<ole::Status*>(element) = v.scode;
        return;
    default:
        // Boolean, Currency and Date elements: the program never stores into them.
        refuse(v.vt, kindName(safeArray->elementKind).c_str());
    }
}

void storeElement(AutomationValue& array, const AutomationValue& value, std::int32_t index) {
    storeElement(array, value, std::span<const std::int32_t>(&index, 1));
}

std::int32_t arrayLowerBound(const AutomationValue& array, std::size_t dimension) {
    const ole::SafeArray* safeArray = requireArray(array);
    // Dimensions count from zero, so a one-dimensional array accepts 0 and nothing else.
    if (dimension >= safeArray->bounds.size()) {
        throw ArrayAccessError("Variant or safe array index out of bounds");
    }
    return safeArray->bounds[dimension].lowerBound;
}

std::int32_t arrayUpperBound(const AutomationValue& array, std::size_t dimension) {
    const ole::SafeArray* safeArray = requireArray(array);
    // Checked here so that the services are asked about an existing dimension only, and the error
    // matches that of arrayLowerBound.
    if (dimension >= safeArray->bounds.size()) {
        throw ArrayAccessError("Variant or safe array index out of bounds");
    }
    return ole::safeArrayUpperBound(safeArray, dimension);
}

} // namespace automation
