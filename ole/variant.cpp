/*
 * Clears, copies and writes variants, with ownership decided by the kind code: a string, array or
 * object held directly is owned, what lies behind kByRef is borrowed. Clearing and copying check
 * the code first, since it picks the union member to read. Copying through a reference goes by way
 * of a borrowed view, while writing through one moves ownership out of the value. Variant has no
 * destructor, so a holder calls variantInit before first use and variantClear at the end.
 */
#include "ole/variant.h"

#include "ole/dispatch.h"
#include "ole/safearray.h"

#include <cstring>
#include <limits>

namespace ole {

namespace {

bool isKnownScalar(VarType kind) {
    switch (kind) {
    case vt::kEmpty:
    case vt::kNull:
    case vt::kI2:
    case vt::kI4:
    case vt::kR4:
    case vt::kR8:
    case vt::kCurrency:
    case vt::kDate:
    case vt::kString:
    case vt::kDispatch:
    case vt::kError:
    case vt::kBool:
    case vt::kUnknown:
    case vt::kI1:
    case vt::kUI1:
    case vt::kUI2:
    case vt::kUI4:
    case vt::kI8:
    case vt::kUI8:
        return true;
    default:
        return false;
    }
}

bool isKnownKind(VarType kind) {
    const VarType base = kind & vt::kTypeMask;
    // A code with a bit outside the type mask and the two flags, such as 0x1000, is refused before
    // its base is looked at.
    if ((kind & ~(vt::kTypeMask | vt::kArray | vt::kByRef)) != 0) {
        return false;
    }
    if ((kind & (vt::kArray | vt::kByRef)) != 0) {
        // An array or reference needs a real element kind, so Empty and Null are out. Variant is
        // allowed only here: 0x400C passes, while plain 12 fails below.
        return base == vt::kVariant || (isKnownScalar(base) && base != vt::kEmpty && base != vt::kNull);
    }
    return isKnownScalar(base);
}

} // namespace

void variantInit(Variant& v) { std::memset(&v, 0, sizeof v); }

Status variantClear(Variant& v) {
    if (!isKnownKind(v.vt)) {
        return status::kBadVarType;
    }
    if ((v.vt & vt::kByRef) == 0) {
        if ((v.vt & vt::kArray) != 0) {
            safeArrayDestroy(v.array);
        } else if (v.vt == vt::kString) {
            freeString(v.str);
        } else if ((v.vt == vt::kDispatch || v.vt == vt::kUnknown) && v.unknown != nullptr) {
            v.unknown->release();
        }
    }
    variantInit(v);
    return status::kOk;
}

Status variantCopy(Variant& dst, const Variant& src) {
    if (&dst == &src) {
        return status::kOk;
    }
    if (!isKnownKind(src.vt)) {
        return status::kBadVarType;
    }
    // The copy is finished before dst is cleared. A failed array copy therefore leaves dst as it
    // was, and src may even lie inside something dst owns, because it is not read after the clear.
    Variant copy = src;
    if ((src.vt & vt::kByRef) == 0) {
        if ((src.vt & vt::kArray) != 0) {
            if (src.array != nullptr) {
                copy.array = safeArrayCopy(src.array);
                if (copy.array == nullptr) {
                    return status::kOutOfMemory;
                }
            }
        } else if (src.vt == vt::kString) {
            copy.str = copyString(src.str);
        } else if ((src.vt == vt::kDispatch || src.vt == vt::kUnknown) && src.unknown != nullptr) {
            src.unknown->addRef();
        }
    }
    const Status cleared = variantClear(dst);
    if (failed(cleared)) {
        // dst had an unknown kind and was not touched, so the duplicate or added reference has to
        // be given back here.
        variantClear(copy);
        return cleared;
    }
    dst = copy;
    return status::kOk;
}

Status variantCopyDereferenced(Variant& dst, const Variant& src) {
    if ((src.vt & vt::kByRef) == 0) {
        return variantCopy(dst, src);
    }
    if (src.byref == nullptr) {
        return status::kPointer;
    }
    // Only one level is followed: if the variant pointed to is itself a reference, variantCopy
    // copies it as a pointer.
    if ((src.vt & ~vt::kByRef) == vt::kVariant) {
        return variantCopy(dst, *src.pvar);
    }
    Variant view;
    if (!viewReferenced(src, view)) {
        return status::kBadVarType;
    }
    // The view borrows its payload, so it is copied and must not be cleared: that would free the
    // string or array of the referenced variable.
    return variantCopy(dst, view);
}

bool viewReferenced(const Variant& ref, Variant& view) {
    variantInit(view);
    const VarType base = ref.vt & ~vt::kByRef;
    if ((ref.vt & vt::kByRef) == 0 || base == vt::kVariant) {
        return false;
    }
    // The kind is set before the null check, so a caller still learns it when the result is false.
    view.vt = base;
    if (ref.byref == nullptr) {
        return false;
    }
    if ((base & vt::kArray) != 0) {
        view.array = *ref.parray;
        return true;
    }
    const std::size_t size = arrayElementSize(base);
    // The payload has 8 bytes; this bound keeps the copy below from running past it.
    if (size == 0 || size > sizeof(view.i8)) {
        return false;
    }
    // Union members share one address, so a 2-byte I2 lands in view.i2 and the other bytes stay
    // zero from variantInit.
    std::memcpy(&view.i8, ref.byref, size);
    return true;
}

Status writeReferenced(const Variant& ref, Variant& value) {
    if ((ref.vt & vt::kByRef) == 0 || ref.byref == nullptr) {
        return status::kInvalidArgument;
    }
    // Except for a Variant target the kinds must be equal, with no conversion: an I2 value for an
    // I4 variable is a mismatch.
    const VarType referenced = ref.vt & ~vt::kByRef;
    if (referenced == vt::kVariant) {
        variantClear(*ref.pvar);
        *ref.pvar = value;
    } else if (value.vt != referenced) {
        return status::kTypeMismatch;
    } else if ((referenced & vt::kArray) != 0) {
        safeArrayDestroy(*ref.parray);
        *ref.parray = value.array;
    } else if (referenced == vt::kString) {
        freeString(*ref.pstr);
        *ref.pstr = value.str;
    } else if (referenced == vt::kDispatch || referenced == vt::kUnknown) {
        Unknown* previous = *ref.punknown;
        *ref.punknown = value.unknown;
        // The old object is released after the new pointer is stored, so the variable does not
        // point to a released object while release() runs.
        if (previous != nullptr) {
            previous->release();
        }
    } else {
        const std::size_t size = arrayElementSize(referenced);
        if (size == 0 || size > sizeof(value.i8)) {
            return status::kTypeMismatch;
        }
        std::memcpy(ref.byref, &value.i8, size);
    }
    // The variable now owns the contents, so value is emptied without releasing; variantClear here
    // would free what was just written.
    variantInit(value);
    return status::kOk;
}

bool isIntegerKind(VarType kind) {
    switch (kind) {
    case vt::kI1:
    case vt::kUI1:
    case vt::kI2:
    case vt::kUI2:
    case vt::kI4:
    case vt::kUI4:
    case vt::kI8:
    case vt::kUI8:
        return true;
    default:
        return false;
    }
}

std::optional<std::int64_t> integerValue(const Variant& v) {
    switch (v.vt) {
    case vt::kI1:
        return v.i1;
    case vt::kUI1:
        return v.ui1;
    case vt::kI2:
        return v.i2;
    case vt::kUI2:
        return v.ui2;
    case vt::kI4:
        return v.i4;
    case vt::kUI4:
        return v.ui4;
    case vt::kI8:
        return v.i8;
    case vt::kUI8:
        // 9223372036854775807 still fits and is returned; one more gives nullopt instead of a
        // negative number.
        if (v.ui8 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(v.ui8);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

Variant missingArgument() {
    Variant v;
    variantInit(v);
    v.vt = vt::kError;
    v.scode = status::kParamNotFound;
    return v;
}

// Both parts must match: an error variant with another status is an ordinary argument.
bool isMissing(const Variant& v) { return v.vt == vt::kError && v.scode == status::kParamNotFound; }

void clearExcepInfo(ExcepInfo& info) {
    freeString(info.source);
    freeString(info.description);
    freeString(info.helpFile);
    // Resetting drops the freed pointers, so a second call does not free them again.
    info = ExcepInfo{};
}

} // namespace ole
