#pragma once
// AutomationValue: the variant value in which every host object, argument and result travels, with its
// conversions and array operations.
//
// It holds exactly one ole::Variant and nothing else, so a value passed by reference hands the host the
// caller's own 16 bytes (InvokeByName passes `&value.variant()`).
//
// Kind 256 ("String") is the program's 8-bit text (UTF-8 here), shared by reference count, living in the
// same 16 bytes (the payload points to a counted block). It never reaches the host: calls and array
// stores turn it into an automation string (kind 8). ole functions do not know it, so a raw variant of
// kind 256 must never be handed to variantClear/variantCopy; AutomationValue takes care of that.

#include "ole/dispatch.h"
#include "ole/variant.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace automation {

// The 8-bit text kind, named "String".
constexpr ole::VarType kTextKind = 0x0100;

// The name conversion messages give a type code: "Double", "Array Double", "ByRef Variant",
// "ByRef Array Double"; an unlisted code gives its number, "0x000F".
std::string kindName(ole::VarType type);

class AutomationValue {
public:
    // Empty.
    constexpr AutomationValue() noexcept : m_variant{} {}
    AutomationValue(const AutomationValue& other);
    AutomationValue(AutomationValue&& other) noexcept;
    // Releases what this value held first, then copies: automation strings and arrays duplicated, an
    // 8-bit text or an object given one more reference.
    AutomationValue& operator=(const AutomationValue& other);
    AutomationValue& operator=(AutomationValue&& other) noexcept;
    ~AutomationValue();

    // An integer constant in the smallest kind that holds it: ShortInt (-128..-1), Byte (0..255),
    // Smallint, Word, Integer, LongWord, Int64, in that order.
    static AutomationValue fromConstant(std::int64_t constant);
    // Kind Integer (3).
    static AutomationValue fromInt32(std::int32_t value);
    // Kind Double (5).
    static AutomationValue fromDouble(double value);
    // Kind String (256), the text shared by reference count.
    static AutomationValue fromText(std::string_view utf8);
    // Kind Dispatch (9) with a reference count of its own; nullptr gives an empty object reference.
    static AutomationValue fromObject(ole::Dispatch* object);
    // Takes over what `variant` owns; `variant` is left Empty.
    static AutomationValue adopt(ole::Variant& variant) noexcept;
    // A copy of `variant` by the copy rules above (by-reference variants are copied as pointers).
    // Throws ValueError "Invalid variant type conversion" for a kind the services do not know.
    static AutomationValue copyOf(const ole::Variant& variant);

    ole::VarType type() const { return m_variant.vt; }
    bool isEmpty() const { return m_variant.vt == ole::vt::kEmpty; }
    // The memory form itself, for by-reference arguments and for code that reads payloads.
    const ole::Variant& variant() const { return m_variant; }
    ole::Variant& variant() { return m_variant; }

    // Releases the payload; the value becomes Empty.
    void clear() noexcept;
    // Gives the payload up to the caller; the value becomes Empty. Never yields kind 256.
    ole::Variant detach();

    // An 8-bit text (kind 256) becomes an automation string in place; other kinds are left as they are.
    void makeAutomationString();

    // Conversions; ConversionError on a refused kind or a result out of range.
    std::int32_t toInt32() const;
    std::int64_t toInt64() const;
    double toDouble() const;
    std::string toText() const;

private:
    ole::Variant m_variant;
};
static_assert(sizeof(AutomationValue) == sizeof(ole::Variant), "a value is exactly its 16-byte variant");

// What a variable that keeps values for the host makes of an assigned value: ShortInt, Byte and Word
// become Integer; LongWord and 64-bit integers become Integer when they fit, Double otherwise; an 8-bit
// text becomes an automation string; arrays are copied with Variant elements normalised the same way;
// everything else is copied unchanged.
AutomationValue normalized(const AutomationValue& value);

// Array operations. `bounds` holds low and high bound for each dimension; the element kind must be one
// arrays can hold. ValueError "Error creating variant or safe array" otherwise.
AutomationValue createArray(std::span<const std::int32_t> bounds, ole::VarType elementKind);
AutomationValue createArray(std::initializer_list<std::int32_t> bounds, ole::VarType elementKind);

// For element kind Variant a copy of the element, otherwise a value of the element kind holding it.
AutomationValue readElement(const AutomationValue& array, std::span<const std::int32_t> indexes);
AutomationValue readElement(const AutomationValue& array, std::int32_t index);

// Converts `value` to the element kind (Variant elements take a copy; 8-bit text becomes an automation
// string) and writes it over the element.
void storeElement(AutomationValue& array, const AutomationValue& value, std::span<const std::int32_t> indexes);
void storeElement(AutomationValue& array, const AutomationValue& value, std::int32_t index);

// Lower and upper bound of one dimension (0-based) of an array value; ArrayAccessError as readElement.
std::int32_t arrayLowerBound(const AutomationValue& array, std::size_t dimension = 0);
std::int32_t arrayUpperBound(const AutomationValue& array, std::size_t dimension = 0);

} // namespace automation
