#pragma once
// The automation variant: a 16-bit kind code, three reserved words and an 8-byte payload.

#include "ole/status.h"
#include "ole/string.h"

#include <cstdint>
#include <optional>

namespace ole {

class Unknown;
class Dispatch;
struct SafeArray;

using VarType = std::uint16_t;

namespace vt {
constexpr VarType kEmpty = 0;
constexpr VarType kNull = 1;
constexpr VarType kI2 = 2; // 16-bit signed
constexpr VarType kI4 = 3; // 32-bit signed
constexpr VarType kR4 = 4;
constexpr VarType kR8 = 5;
constexpr VarType kCurrency = 6;
constexpr VarType kDate = 7;
constexpr VarType kString = 8; // automation string
constexpr VarType kDispatch = 9;
constexpr VarType kError = 10; // a status; with kParamNotFound, the missing-argument marker
constexpr VarType kBool = 11;
constexpr VarType kVariant = 12; // only as an array element kind or behind a reference
constexpr VarType kUnknown = 13;
constexpr VarType kDecimal = 14;
constexpr VarType kI1 = 16;
constexpr VarType kUI1 = 17;
constexpr VarType kUI2 = 18;
constexpr VarType kUI4 = 19;
constexpr VarType kI8 = 20;
constexpr VarType kUI8 = 21;
constexpr VarType kVoid = 24; // only in type information: a member without a result

constexpr VarType kArray = 0x2000;
constexpr VarType kByRef = 0x4000;
constexpr VarType kTypeMask = 0x0FFF;
} // namespace vt

struct Variant {
    VarType vt;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint16_t reserved3;
    union {
        std::int8_t i1;
        std::uint8_t ui1;
        std::int16_t i2;
        std::uint16_t ui2;
        std::int32_t i4;
        std::uint32_t ui4;
        std::int64_t i8;
        std::uint64_t ui8;
        float r4;
        double r8;
        std::int16_t boolean;
        Status scode;
        AutoString str;
        Unknown* unknown;
        Dispatch* dispatch;
        SafeArray* array;
        void* byref;
        Variant* pvar;
        std::int16_t* pi2;
        std::int32_t* pi4;
        double* pr8;
        AutoString* pstr;
        Dispatch** pdispatch;
        Unknown** punknown;
        SafeArray** parray;
    };
};
static_assert(sizeof(Variant) == 16, "the variant must keep the 16-byte memory form");

// Sets the variant Empty without looking at what it held.
void variantInit(Variant& v);
// Releases what the variant owns (string, array, object; nothing behind a reference) and makes it Empty.
// Returns kBadVarType for a kind code it does not know, leaving the variant untouched.
Status variantClear(Variant& v);
// Clears `dst`, then makes it a copy of `src`: strings and arrays duplicated, objects given a reference,
// references copied as pointers.
Status variantCopy(Variant& dst, const Variant& src);
// As variantCopy, but a by-reference `src` is followed and what it points to is copied.
Status variantCopyDereferenced(Variant& dst, const Variant& src);

// A non-owning view of the variable a by-reference variant points to, for every referenced kind but
// Variant (whose target is a variant already: follow `pvar`). `view` gets the referenced kind and, when it
// can be read (an array, or a scalar of fixed size behind a non-null pointer), the variable's payload;
// returns whether it was read, the payload staying zero otherwise. A variant that is not a reference, or
// refers to a Variant, gives an Empty view and false.
bool viewReferenced(const Variant& ref, Variant& view);

// Writes `value` into the variable the by-reference variant `ref` points to, as a host writes an output
// argument: what the variable held is released first, and `value`'s contents move into it (`value` is
// left Empty). A Variant variable takes any value; a variable of another kind only a value of its kind.
// kTypeMismatch (nothing written, `value` untouched) otherwise; kInvalidArgument for a `ref` that is not
// a reference or points nowhere.
Status writeReferenced(const Variant& ref, Variant& value);

// The integer kinds: I1, UI1, I2, UI2, I4, UI4, I8 and UI8 (Bool is not one of them).
bool isIntegerKind(VarType kind);

// The value of an integer kind (I1, UI1, I2, UI2, I4, UI4, I8, and UI8 up to the largest Int64);
// nullopt for every other kind.
std::optional<std::int64_t> integerValue(const Variant& v);

// The missing-argument marker: kind kError holding kParamNotFound.
Variant missingArgument();
bool isMissing(const Variant& v);

} // namespace ole
