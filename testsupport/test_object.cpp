/*
 * Serves a late-bound object whose members exercise each way a value can cross a dispatch call:
 * results, write-backs through references, failing statuses, host exceptions and calls that block.
 * A client turns a name into an id with getIDsOfNames and passes that id to invoke, where one
 * switch checks the arguments and acts; callMember does both steps for a test. The lookup counter
 * and the call log belong to the process, so all objects share them. The host pointer is handed on
 * to each object created here, and the blocking members need it.
 */
#include "testsupport/test_object.h"

#include "ole/safearray.h"
#include "ole/string.h"

#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

namespace st = ole::status;
namespace vt = ole::vt;

// These ids are what getIDsOfNames hands out and what invoke switches on. A new member needs an id
// here, a row in kNames and a case in invoke; without the row its name cannot be found.
enum Member : ole::DispId {
    kEcho = 1,
    kChild,
    kSelf,
    kTouch,
    kIncrement,
    kReplace,
    kScale,
    kRaise,
    kFail,
    kWait,
    kHang,
    kCount,
    kLog,
    kReadLog,
    kRepeat,
    kFill,
};

struct Name {
    const char16_t* text;
    ole::DispId id;
};

constexpr Name kNames[] = {
    {u"Echo", kEcho},       {u"Child", kChild}, {u"Self", kSelf},   {u"Touch", kTouch},     {u"Increment", kIncrement},
    {u"Replace", kReplace}, {u"Scale", kScale}, {u"Raise", kRaise}, {u"Fail", kFail},       {u"Wait", kWait},
    {u"Hang", kHang},       {u"Count", kCount}, {u"Log", kLog},     {u"ReadLog", kReadLog}, {u"Repeat", kRepeat},
    {u"Fill", kFill}};

bool sameName(std::u16string_view a, std::u16string_view b) { return ole::equalsAsciiNoCase(a, b); }

// Shared by every object in the process and kept until it ends: reading the log does not empty it.
std::vector<std::string>& callLog() {
    static std::vector<std::string> log;
    return log;
}

// The variable a by-reference argument points to, seen as a Variant when it is one.
ole::Variant* referencedVariant(ole::Variant& arg) {
    return arg.vt == (vt::kByRef | vt::kVariant) ? arg.pvar : nullptr;
}

// Adds no reference: the Variant takes over the one the caller holds. A new object can therefore
// be passed straight in, while kSelf must call addRef first.
ole::Variant objectValue(ole::Dispatch* object) {
    ole::Variant v;
    ole::variantInit(v);
    v.vt = vt::kDispatch;
    v.dispatch = object;
    return v;
}

} // namespace

namespace {
std::uint64_t g_lookups = 0;
} // namespace

std::uint64_t TestObject::lookupsServed() { return g_lookups; }

ole::Status TestObject::getIDsOfNames(const ole::Guid& /*iid*/, const ole::OleChar* const* names, std::uint32_t count,
                                      ole::LocaleId /*locale*/, ole::DispId* ids) {
    // Counted before anything is checked, so failed lookups and those with no names count too.
    ++g_lookups;
    if (count == 0) {
        return st::kOk;
    }
    // Every id starts as unknown, so a failed lookup leaves no entry unset. Only the first name is
    // matched against members; later ones would name parameters, which are not supported. Looking
    // up "Echo" with one further name gives ids 1 and unknown, and the status is kUnknownName.
    for (std::uint32_t i = 0; i < count; ++i) {
        ids[i] = ole::kDispIdUnknown;
    }
    for (const auto& name : kNames) {
        if (sameName(name.text, ole::stringView(names[0]))) {
            ids[0] = name.id;
            return count == 1 ? st::kOk : st::kUnknownName;
        }
    }
    return st::kUnknownName;
}

ole::Status TestObject::invoke(ole::DispId member, const ole::Guid& /*iid*/, ole::LocaleId /*locale*/,
                               std::uint16_t /*flags*/, ole::DispParams& params, ole::Variant* result,
                               ole::ExcepInfo* exception, std::uint32_t* argumentError) {
    // Arguments are stored last first; arg(0) is the first parameter.
    const auto arg = [&](std::uint32_t position) -> ole::Variant& {
        // With two arguments, arg(0) is args[1] and arg(1) is args[0]. The subtraction is unsigned
        // and would wrap for a position that was not passed, so each case checks need() before it
        // calls arg().
        return params.args[params.argCount - 1 - position];
    };
    const auto need = [&](std::uint32_t count) { return params.argCount == count; };
    // Takes ownership of what v holds. The Variant is copied bit for bit into the result; when the
    // caller wants none, it is cleared instead, so that its string or object reference does not
    // leak.
    const auto setResult = [&](const ole::Variant& v) {
        if (result != nullptr) {
            *result = v;
        } else {
            ole::Variant copy = v;
            ole::variantClear(copy);
        }
    };
    ole::Variant v;
    ole::variantInit(v);
    switch (member) {
    case kEcho:
        if (!need(1)) {
            return st::kBadParamCount;
        }
        if (ole::failed(ole::variantCopyDereferenced(v, arg(0)))) {
            return st::kTypeMismatch;
        }
        setResult(v);
        return st::kOk;
    case kChild:
        setResult(objectValue(new TestObject(m_host)));
        return st::kOk;
    case kSelf:
        addRef();
        setResult(objectValue(this));
        return st::kOk;
    case kTouch:
        return need(1) && (arg(0).vt & vt::kByRef) != 0 ? st::kOk : st::kTypeMismatch;
    case kIncrement: {
        if (!need(1)) {
            return st::kBadParamCount;
        }
        // Two shapes are accepted: a direct reference to the integer, or a reference to a Variant
        // that holds one. A late-bound client may send either for the same variable.
        ole::Variant* target = referencedVariant(arg(0));
        if (arg(0).vt == (vt::kByRef | vt::kI4)) {
            *arg(0).pi4 += 1000;
        } else if (target != nullptr && target->vt == vt::kI4) {
            target->i4 += 1000;
        } else {
            // The index of the offending argument within args; with a single argument it can only
            // be 0.
            if (argumentError != nullptr) {
                *argumentError = 0;
            }
            return st::kTypeMismatch;
        }
        return st::kOk;
    }
    case kReplace: {
        if (!need(1)) {
            return st::kBadParamCount;
        }
        ole::Variant* target = referencedVariant(arg(0));
        if (arg(0).vt == (vt::kByRef | vt::kDispatch)) {
            // The new object is stored before the old one is released, so the caller's variable
            // never holds a released pointer, even if the release runs other code.
            ole::Dispatch* previous = *arg(0).pdispatch;
            *arg(0).pdispatch = new TestObject(m_host);
            if (previous != nullptr) {
                previous->release();
            }
        } else if (target != nullptr) {
            ole::variantClear(*target);
            *target = objectValue(new TestObject(m_host));
        } else {
            return st::kTypeMismatch;
        }
        return st::kOk;
    }
    case kScale: {
        if (!need(2) || arg(1).vt != vt::kR8) {
            return st::kBadParamCount;
        }
        // The slot is the place where the caller's array pointer lives, either in its own variable
        // or inside its Variant, so one assignment below serves both shapes.
        ole::SafeArray** slot = nullptr;
        if (arg(0).vt == (vt::kByRef | vt::kArray | vt::kR8)) {
            slot = arg(0).parray;
        } else if (ole::Variant* target = referencedVariant(arg(0));
                   target != nullptr && target->vt == (vt::kArray | vt::kR8)) {
            slot = &target->array;
        }
        if (slot == nullptr || *slot == nullptr) {
            return st::kTypeMismatch;
        }
        // The copy is made first, so running out of memory leaves the caller's array as it was. An
        // array of 1, 2, 3 scaled by 2 arrives back as a new array of 2, 4, 6.
        ole::SafeArray* scaled = ole::safeArrayCopy(*slot);
        if (scaled == nullptr) {
            return st::kOutOfMemory;
        }
        auto* elements = static_cast<double*>(scaled->data);
        for (std::size_t i = 0; i < ole::safeArrayElementCount(scaled); ++i) {
            elements[i] *= arg(1).r8;
        }
        ole::safeArrayDestroy(*slot);
        *slot = scaled;
        return st::kOk;
    }
    case kRaise:
        // Without an exception record there is nowhere to put the description, so the call is
        // refused as a type mismatch.
        if (!need(1) || arg(0).vt != vt::kString || exception == nullptr) {
            return st::kTypeMismatch;
        }
        exception->scode = kRaisedStatus;
        exception->source = ole::allocStringUtf8("TestObject");
        exception->description = ole::copyString(arg(0).str);
        exception->helpFile = ole::allocStringUtf8("testobject.hlp");
        exception->helpContext = 4711;
        return st::kException;
    case kFail:
        // The number is returned as it is, without checking that it means failure.
        return need(1) && arg(0).vt == vt::kI4 ? static_cast<ole::Status>(arg(0).i4) : st::kTypeMismatch;
    case kWait: {
        if (!need(1) || arg(0).vt != vt::kI4 || m_host == nullptr) {
            return st::kTypeMismatch;
        }
        // A steady clock keeps the wait independent of changes to the system time. A wait of zero
        // or less is already over when the condition is first tested.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(arg(0).i4);
        m_host->nestedLoop([&] { return std::chrono::steady_clock::now() >= end; });
        v.vt = vt::kI4;
        v.i4 = arg(0).i4;
        setResult(v);
        return st::kOk;
    }
    case kHang:
        if (m_host == nullptr) {
            return st::kNotImplemented;
        }
        std::printf("hanging\n");
        // Standard output is usually buffered when it is a pipe, so without the flush a process
        // waiting for this line might not see it while the loop runs.
        std::fflush(stdout);
        m_host->nestedLoop([&] { return !m_host->callerPresent(); });
        return st::kCancelled;
    case kCount:
        v.vt = vt::kI4;
        v.i4 = 3;
        setResult(v);
        return st::kOk;
    case kLog:
        if (!need(1) || arg(0).vt != vt::kString) {
            return st::kTypeMismatch;
        }
        callLog().push_back(ole::utf16ToUtf8(ole::stringView(arg(0).str)));
        return st::kOk;
    case kReadLog: {
        std::string joined;
        for (const auto& entry : callLog()) {
            joined += (joined.empty() ? "" : ",") + entry;
        }
        v.vt = vt::kString;
        v.str = ole::allocStringUtf8(joined);
        setResult(v);
        return st::kOk;
    }
    case kRepeat:
        // A negative count would turn into a huge size in the cast below.
        if (!need(1) || arg(0).vt != vt::kI4 || arg(0).i4 < 0) {
            return st::kTypeMismatch;
        }
        v.vt = vt::kString;
        v.str = ole::allocString(std::u16string(static_cast<std::size_t>(arg(0).i4), u'x'));
        setResult(v);
        return st::kOk;
    case kFill: {
        // A wrong argument count yields a null target, which ends the test below before arg(1) is
        // read.
        ole::Variant* target = need(2) ? referencedVariant(arg(0)) : nullptr;
        if (target == nullptr || arg(1).vt != vt::kI4 || arg(1).i4 < 0) {
            return st::kTypeMismatch;
        }
        // Everything has been checked by now, so a refused call leaves the variable untouched.
        // Clearing releases the old value before its fields are overwritten.
        ole::variantClear(*target);
        target->vt = vt::kString;
        target->str = ole::allocString(std::u16string(static_cast<std::size_t>(arg(1).i4), u'x'));
        return st::kOk;
    }
    default:
        return st::kMemberNotFound;
    }
}

ole::Status callMember(ole::Dispatch* object, const char* name, std::uint16_t flags, std::vector<ole::Variant> args,
                       ole::Variant* result, ole::ExcepInfo* exception) {
    const ole::AutoString wide = ole::allocStringUtf8(name);
    ole::DispId id = ole::kDispIdUnknown;
    const ole::OleChar* names[] = {wide};
    const ole::Status looked = object->getIDsOfNames(ole::kNullId, names, 1, ole::kUserDefaultLocale, &id);
    // The name is needed only for the lookup; freeing it here covers both the failing and the
    // succeeding path.
    ole::freeString(wide);
    if (ole::failed(looked)) {
        return looked;
    }
    // Arguments a, b are sent as b, a. By-reference entries still point at the caller's variables,
    // so write-backs reach them. Nothing here clears the arguments afterwards.
    std::vector<ole::Variant> reversed(args.rbegin(), args.rend());
    ole::DispParams params{reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0};
    return object->invoke(id, ole::kNullId, ole::kUserDefaultLocale, flags, params, result, exception, nullptr);
}

} // namespace testsupport
