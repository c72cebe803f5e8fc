/*
 * Carries out one late-bound call on a host object and turns its failures into exceptions.
 * InvokeByName tests the stop flag and lets call() do the work with a private result, which
 * reaches the destination after the host has returned. call() checks the target and the arguments
 * first, then looks up the member's id, and only then builds the argument entries and invokes.
 * Strings made for the call and the host's exception record are held by small owners, so they are
 * released when call() is left by return or by throw. The stop flag is the one piece of state that
 * lasts between calls.
 */
#include "automation/invoke.h"

#include "automation/errors.h"

#include "ole/guid.h"
#include "ole/status.h"
#include "ole/string.h"

#include <atomic>
#include <string>
#include <vector>

namespace automation {

namespace {

// The automation strings made for one call, released last made first however the call ends.
class CallStrings {
public:
    CallStrings() = default;
    // A copy would free the same strings a second time in its destructor.
    CallStrings(const CallStrings&) = delete;
    CallStrings& operator=(const CallStrings&) = delete;
    ~CallStrings() {
        for (auto it = m_strings.rbegin(); it != m_strings.rend(); ++it) {
            ole::freeString(*it);
        }
    }
    // An empty text gives the null string, which stands for the empty one and needs no release.
    ole::AutoString make(std::string_view utf8) {
        if (utf8.empty()) {
            return nullptr;
        }
        // Room is reserved before the string is made. push_back then cannot throw, so a new string
        // cannot be lost between its allocation and its entry in the list.
        m_strings.reserve(m_strings.size() + 1);
        ole::AutoString s = ole::allocStringUtf8(utf8);
        m_strings.push_back(s);
        return s;
    }

private:
    std::vector<ole::AutoString> m_strings;
};

// Clears the host's exception record however call() is left. hostException copies the texts into
// std::string before that happens, so the exception on its way out does not refer to the record.
class ExceptionRecord {
public:
    ExceptionRecord() = default;
    ExceptionRecord(const ExceptionRecord&) = delete;
    ExceptionRecord& operator=(const ExceptionRecord&) = delete;
    ~ExceptionRecord() { ole::clearExcepInfo(info); }
    ole::ExcepInfo info;
};

// Drops the by-reference flag before comparing, so 0x4009 counts as 9. Unknown is let through here
// because call() refuses it later with a message of its own.
bool isObjectReference(ole::VarType type) {
    const ole::VarType base = type & ~ole::vt::kByRef;
    return base == ole::vt::kDispatch || base == ole::vt::kUnknown;
}

[[noreturn]] void raiseMismatch(const CallDescriptor& descriptor) {
    throw AutomationError("Arguments do not match the call site of '" + std::string(descriptor.memberName) + "'");
}

HostException hostException(const ole::ExcepInfo& info) {
    std::u16string_view description = ole::stringView(info.description);
    // The text is cut at its first null character. Without one, find gives npos and substr keeps
    // the whole text.
    description = description.substr(0, description.find(u'\0'));
    std::string message = ole::trimMessage(ole::utf16ToUtf8(description));
    // A record whose fields could not be read (or a host that left them empty) is still a failure:
    // it must never read as "The operation completed".
    const ole::Status scode = ole::failed(info.scode) ? info.scode : ole::status::kException;
    // Tested after trimming, so a description that trims to nothing gets the status text as well.
    if (message.empty()) {
        message = ole::statusMessage(scode);
    }
    return HostException(message, scode, ole::utf16ToUtf8(ole::stringView(info.source)),
                         ole::utf16ToUtf8(ole::stringView(info.helpFile)), info.helpContext);
}

// Steps 2 to 10 of a call; the prepared result is filled only by the host.
void call(ole::Variant* prepared, const AutomationValue& target, const CallDescriptor& descriptor,
          std::span<const CallArgument> arguments) {
    const ole::Variant& t = target.variant();
    if (!isObjectReference(t.vt)) {
        throw ValueError("Invalid variant operation");
    }
    // Missing positions count too: 64 positions pass and 65 are refused, however few arguments the
    // caller supplies.
    const std::size_t count = descriptor.arguments.size();
    if (count > kMaxCallPositions) {
        throw AutomationError("Dispatch methods do not support more than 64 parameters");
    }
    if ((t.vt & ~ole::vt::kByRef) == ole::vt::kUnknown) {
        throw AutomationError("Variant does not reference an automation object");
    }
    // The pointer is borrowed without addRef. The target has to keep its object alive until the
    // host returns.
    ole::Dispatch* object =
        (t.vt & ole::vt::kByRef) != 0 ? (t.pdispatch == nullptr ? nullptr : *t.pdispatch) : t.dispatch;
    if (object == nullptr) {
        throw ValueError("Variant does not reference an object");
    }

    // Every supplied argument must fill a non-missing position of its kind, in order.
    std::size_t supplied = 0;
    // For the positions Text, Missing, Int32 and two arguments, Text is matched with argument 0,
    // Missing is skipped and Int32 is matched with argument 1, which leaves supplied at 2.
    for (ArgumentKind position : descriptor.arguments) {
        if (position == ArgumentKind::Missing) {
            continue;
        }
        // The count is tested before the kind, so a call with too few arguments does not read past
        // the end of the span.
        if (supplied == arguments.size() || arguments[supplied].kind() != position) {
            raiseMismatch(descriptor);
        }
        ++supplied;
    }
    if (supplied != arguments.size()) {
        raiseMismatch(descriptor);
    }

    // Looked up anew on every call: the host may answer differently for each object.
    ole::DispId member = ole::kDispIdUnknown;
    {
        ole::AutoString name = ole::allocStringUtf8(descriptor.memberName);
        const ole::OleChar* names[] = {name};
        const ole::Status looked = object->getIDsOfNames(ole::kNullId, names, 1, ole::threadLocale(), &member);
        // Freed before the status is examined, so neither of the throws below loses the name.
        ole::freeString(name);
        if (looked == ole::status::kUnknownName) {
            // This error carries the member's name but no status, so status() is empty for it,
            // unlike the error for other lookup failures.
            throw AutomationError("Method '" + std::string(descriptor.memberName) +
                                  "' not supported by automation object");
        }
        if (ole::failed(looked)) {
            throw AutomationError(looked);
        }
    }

    // Declared first so that it is cleared after the call's own strings are released.
    ExceptionRecord exception;
    CallStrings strings;
    // The entries own nothing: their strings belong to `strings` and their other payloads to the
    // caller. That is why they are not cleared afterwards.
    std::vector<ole::Variant> entries(count);
    // `next` counts supplied arguments while i counts positions. With Text, Missing, Int32 the
    // text goes from argument 0 to entry 2, the missing marker to entry 1, and the integer from
    // argument 1 to entry 0. The match loop above guarantees that `next` stays within the span.
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ole::Variant& entry = entries[count - 1 - i]; // last position first
        ole::variantInit(entry);
        const ArgumentKind position = descriptor.arguments[i];
        if (position == ArgumentKind::Missing) {
            entry = ole::missingArgument();
            continue;
        }
        const CallArgument& argument = arguments[next++];
        switch (position) {
        case ArgumentKind::Text:
            entry.vt = ole::vt::kString;
            entry.str = strings.make(argument.text());
            break;
        case ArgumentKind::Int32:
            entry.vt = ole::vt::kI4;
            entry.i4 = argument.int32();
            break;
        case ArgumentKind::Value:
            // The host reads the caller's payload for the duration of the call; nothing is duplicated.
            if (argument.value().type() == kTextKind) {
                // The payload of kind 256 is a block of this program that the host could not read.
                // The caller's value keeps its shared text.
                entry.vt = ole::vt::kString;
                entry.str = strings.make(argument.value().toText());
            } else {
                entry = argument.value().variant();
            }
            break;
        case ArgumentKind::ValueByRef: {
            auto& value = *static_cast<AutomationValue*>(argument.reference());
            // Here the caller's own value changes: a shared text becomes an automation string,
            // because the host is given this very variant and may replace its content. The change
            // stays even if the call fails.
            value.makeAutomationString();
            entry.vt = ole::vt::kVariant | ole::vt::kByRef;
            entry.pvar = &value.variant();
            break;
        }
        case ArgumentKind::Int32ByRef:
            entry.vt = ole::vt::kI4 | ole::vt::kByRef;
            entry.pi4 = static_cast<std::int32_t*>(argument.reference());
            break;
        case ArgumentKind::ObjectByRef:
            entry.vt = ole::vt::kDispatch | ole::vt::kByRef;
            entry.pdispatch = static_cast<ole::Dispatch**>(argument.reference());
            break;
        case ArgumentKind::Missing:
            break;
        }
    }

    ole::DispParams params;
    params.args = entries.data();
    params.argCount = static_cast<std::uint32_t>(count);
    // Must live until invoke returns, because params points at it.
    ole::DispId propertyPut = ole::kDispIdPropertyPut;
    std::uint16_t flags = ole::invoke::kMethod;
    if (descriptor.callKind == CallKind::PropertyWrite) {
        flags = ole::invoke::kPropertyPut;
        if (count > 0) {
            // The value written is the last position, which is entry 0.
            params.namedArgs = &propertyPut;
            params.namedCount = 1;
            // The mask drops the flag bits, so an object passed by reference also selects the
            // by-reference form of the write.
            if ((entries[0].vt & ole::vt::kTypeMask) == ole::vt::kDispatch) {
                flags = ole::invoke::kPropertyPutRef;
            }
        }
    } else if (count == 0 && prepared != nullptr) {
        // Without arguments a wanted result may come from a method or from a property, so the host
        // is offered both forms. One Missing position is enough to make count nonzero and leave
        // the plain method form.
        flags = ole::invoke::kMethod | ole::invoke::kPropertyGet;
    }

    const ole::Status called =
        object->invoke(member, ole::kNullId, 0, flags, params, prepared, &exception.info, nullptr);
    // This one status is success. Another code that is not a failure still ends in the throw
    // below, and its result is dropped.
    if (called == ole::status::kOk) {
        return;
    }
    if (called == ole::status::kException) {
        throw hostException(exception.info);
    }
    throw AutomationError(called);
}

// Relaxed order is enough, since the flag announces no other data.
std::atomic<bool> g_callsRefused{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

} // namespace

void refuseFurtherCalls() noexcept { g_callsRefused.store(true, std::memory_order_relaxed); }

void InvokeByName(AutomationValue* destination, const AutomationValue& target, const CallDescriptor& descriptor,
                  std::span<const CallArgument> arguments) {
    AutomationValue prepared;
    try {
        // Tested inside the try block, so a refused call empties the destination as well. A call
        // that the host is already working on is not interrupted.
        if (g_callsRefused.load(std::memory_order_relaxed)) {
            throw AutomationError("The program is ending");
        }
        call(destination != nullptr ? &prepared.variant() : nullptr, target, descriptor, arguments);
    } catch (...) {
        // Whatever the host may have left in the result before failing is not delivered.
        prepared.clear();
        if (destination != nullptr) {
            *destination = std::move(prepared);
        }
        throw;
    }
    // Assigned after the host has returned, so the destination may be the same value as the target
    // or an argument: its old content lives through the call.
    if (destination != nullptr) {
        *destination = std::move(prepared);
    }
}

void InvokeByName(AutomationValue* destination, const AutomationValue& target, const CallDescriptor& descriptor,
                  std::initializer_list<CallArgument> arguments) {
    // The list's array lives until the end of the caller's full expression, so the span stays
    // valid during the call.
    InvokeByName(destination, target, descriptor, std::span<const CallArgument>(arguments.begin(), arguments.size()));
}

} // namespace automation
