/*
 * Answers dispatch calls from a script and keeps a readable copy of what arrived. on() registers a
 * member and gives it the id that getIDsOfNames() hands out; invoke() finds the script by that id,
 * copies the arguments through record(), logs the call and then plays the member's next reply.
 * Recording comes before replying, so the log shows by-reference variables as they were before the
 * script wrote to them. Objects made with child() append to the same log, which keeps their calls
 * in one sequence, and the describe() functions turn it into text.
 */
#include "testsupport/recording_dispatch.h"

#include "ole/safearray.h"
#include "ole/string.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// std::to_chars gives the shortest text that reads back as the same double, whatever the locale:
// 50.0 becomes "50" and 0.1 becomes "0.1". Expected strings in tests depend on that form.
std::string number(double d) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, d).ptr;
    return std::string(text, end);
}

// The kinds the recorder keeps as a whole number: the integers and Bool.
bool isRecordedAsInteger(ole::VarType type) { return ole::isIntegerKind(type) || type == ole::vt::kBool; }

// Booleans are recorded as their 16-bit value; an Int64-sized UI8 beyond Int64 keeps its bits.
std::int64_t integerOf(const ole::Variant& v) {
    return v.vt == ole::vt::kBool ? v.boolean : ole::integerValue(v).value_or(v.i8);
}

// What a by-reference variant points to, as a plain (non-owning) variant; a kind that cannot be read
// shows with a zero payload.
ole::Variant referencedView(const ole::Variant& v) {
    // This is a shallow copy: it shares its string, array or object with the caller's variable, so
    // it must not be cleared.
    if ((v.vt & ~ole::vt::kByRef) == ole::vt::kVariant) {
        return *v.pvar;
    }
    ole::Variant view;
    ole::viewReferenced(v, view);
    return view;
}

// Gives the value's text without its leading type code, which RecordedValue::describe() adds. The
// two call each other for referenced values and for Variant elements. Empty and Null give no text,
// so describe() shows the type code alone.
std::string payload(const RecordedValue& r) {
    if (r.byRef()) {
        return r.referenced.empty() ? "-> nothing" : "-> " + r.target().describe();
    }
    if ((r.type & ole::vt::kArray) != 0) {
        if (r.address == nullptr) {
            return "[no array]";
        }
        std::string text = "[";
        for (std::size_t d = 0; d < r.bounds.size(); ++d) {
            text +=
                (d == 0 ? "" : ", ") + std::to_string(r.bounds[d].first) + ".." + std::to_string(r.bounds[d].second);
        }
        text += ":";
        for (std::size_t i = 0; i < r.elements.size(); ++i) {
            const auto& e = r.elements[i];
            // Elements of a Variant array may differ in kind, so each shows its own type code. In
            // a typed array the code in front already tells the kind: three doubles read "2005
            // [0..2: 50, 50, 0]".
            const std::string shown = r.elementKind == ole::vt::kVariant ? e.describe() : payload(e);
            text += (i == 0 ? " " : ", ") + shown;
        }
        return text + "]";
    }
    switch (r.type) {
    case ole::vt::kEmpty:
    case ole::vt::kNull:
        return {};
    case ole::vt::kR4:
    case ole::vt::kR8:
        return number(r.real);
    case ole::vt::kString:
        return r.nullString ? "null" : "\"" + r.utf8() + "\"";
    case ole::vt::kDispatch:
    case ole::vt::kUnknown:
        if (r.object == nullptr) {
            return "null";
        }
        return "<" + (r.objectName.empty() ? std::string("object") : r.objectName) + ">";
    case ole::vt::kError:
        return hex(static_cast<std::uint32_t>(r.integer), 8);
    default:
        if (isRecordedAsInteger(r.type)) {
            return std::to_string(r.integer);
        }
        return "?";
    }
}

} // namespace

// Copies a value deeply enough to outlive the call: text, numbers, array elements and the target
// of a reference are captured by recursion. The address and object fields stay bare pointers that
// hold no reference, so they are fit for comparing identity but not for dereferencing later.
RecordedValue record(const ole::Variant& v) {
    RecordedValue r;
    r.type = v.vt;
    if ((v.vt & ole::vt::kByRef) != 0) {
        r.address = v.byref;
        if (v.byref != nullptr) {
            r.referenced.push_back(record(referencedView(v)));
        }
        return r;
    }
    if ((v.vt & ole::vt::kArray) != 0) {
        r.address = v.array;
        if (v.array == nullptr) {
            return r;
        }
        r.elementKind = v.array->elementKind;
        for (const auto& b : v.array->bounds) {
            // The upper bound is inclusive: lower bound 0 with count 3 is kept as (0, 2), and an
            // empty dimension starting at 0 as (0, -1).
            r.bounds.emplace_back(b.lowerBound, b.lowerBound + static_cast<std::int32_t>(b.count) - 1);
        }
        const std::size_t count = ole::safeArrayElementCount(v.array);
        for (std::size_t i = 0; i < count; ++i) {
            const char* element = static_cast<const char*>(v.array->data) + i * v.array->elementSize;
            if (r.elementKind == ole::vt::kVariant) {
                r.elements.push_back(record(*reinterpret_cast<const ole::Variant*>(element)));
            } else {
                // A typed element has no type tag of its own, so its bytes are placed in a
                // temporary variant tagged with the array's element kind. The view only borrows a
                // string or object from the array and is therefore never cleared.
                ole::Variant view;
                ole::variantInit(view);
                view.vt = r.elementKind;
                std::memcpy(&view.i8, element, v.array->elementSize);
                r.elements.push_back(record(view));
            }
        }
        return r;
    }
    switch (v.vt) {
    case ole::vt::kR4:
        r.real = v.r4;
        break;
    case ole::vt::kR8:
        r.real = v.r8;
        break;
    case ole::vt::kString:
        // The flag keeps a null string apart from an empty one: payload() prints null for the
        // first and a pair of quotes for the second.
        r.nullString = v.str == nullptr;
        r.string = std::u16string(ole::stringView(v.str));
        break;
    case ole::vt::kDispatch:
    case ole::vt::kUnknown:
        r.object = v.unknown;
        if (v.vt == ole::vt::kDispatch && v.dispatch != nullptr) {
            // Only another RecordingDispatch has a name to report; a different object leaves
            // objectName empty and is shown as "<object>".
            if (const auto* recorder = dynamic_cast<const RecordingDispatch*>(v.dispatch)) {
                r.objectName = recorder->name();
            }
        }
        break;
    case ole::vt::kError:
        r.integer = v.scode;
        break;
    default:
        if (isRecordedAsInteger(v.vt)) {
            r.integer = integerOf(v);
        }
        break;
    }
    return r;
}

std::string RecordedValue::utf8() const { return ole::utf16ToUtf8(string); }

std::string RecordedValue::describe() const {
    const std::string shown = payload(*this);
    return hex(type, 4) + (shown.empty() ? "" : " " + shown);
}

std::vector<RecordedValue> RecordedCall::positions() const { return {entries.rbegin(), entries.rend()}; }

const RecordedValue& RecordedCall::position(std::size_t oneBased) const {
    // Entries arrive last parameter first, so with three entries position 1 is index 2 and
    // position 3 is index 0. Position 0 or one past the count gives an index out of range, and
    // at() throws.
    return entries.at(entries.size() - oneBased);
}

std::string RecordedCall::describe() const {
    std::string text = object + "." + member + " #" + std::to_string(flags) + " (";
    for (std::size_t p = 1; p <= entries.size(); ++p) {
        text += (p == 1 ? "" : ", ") + position(p).describe();
    }
    text += ")";
    if (!namedIds.empty()) {
        text += " named";
        for (ole::DispId id : namedIds) {
            text += " " + std::to_string(id);
        }
    }
    if (resultWanted) {
        text += " -> result";
    }
    return text;
}

std::vector<std::string> CallLog::members() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        out.push_back(c.object + "." + c.member);
    }
    return out;
}

std::string CallLog::describe() const {
    std::string text;
    for (const auto& c : calls) {
        text += c.describe() + "\n";
    }
    return text;
}

// Empties the records for all objects sharing this log. The scripts are untouched: a member that
// has used its first reply goes on with its second.
void CallLog::clear() {
    lookups.clear();
    calls.clear();
}

// Sets the result of the reply being built; a second call before then() replaces it. The text
// conversion works on the script's own copy and leaves the caller's value alone.
MemberScript& MemberScript::returns(const automation::AutomationValue& value) {
    current().hasResult = true;
    current().result = value;
    current().result.makeAutomationString();
    return *this;
}

MemberScript& MemberScript::returns(const ole::Ref<RecordingDispatch>& object) {
    return returns(automation::AutomationValue::fromObject(object.get()));
}

// Writes add up within one reply, and invoke() performs them in the order they were scripted.
MemberScript& MemberScript::writes(std::size_t position, const automation::AutomationValue& value) {
    automation::AutomationValue written = value;
    written.makeAutomationString();
    current().writes.emplace_back(position, std::move(written));
    return *this;
}

MemberScript& MemberScript::writes(std::size_t position, const ole::Ref<RecordingDispatch>& object) {
    return writes(position, automation::AutomationValue::fromObject(object.get()));
}

MemberScript& MemberScript::failsWith(ole::Status status) {
    current().status = status;
    return *this;
}

// Within one reply an exception takes precedence over a status from failsWith(), because invoke()
// tests for it first.
MemberScript& MemberScript::raises(HostFault fault) {
    current().raises = true;
    current().fault = std::move(fault);
    return *this;
}

MemberScript& MemberScript::raises(std::string description, ole::Status scode) {
    HostFault fault;
    fault.description = std::move(description);
    fault.scode = scode;
    return raises(std::move(fault));
}

// The status belongs to the member and not to the current reply, so its place relative to then()
// makes no difference.
MemberScript& MemberScript::failsLookup(ole::Status status) {
    m_lookupStatus = status;
    return *this;
}

// Later calls on the script now edit the new reply, since current() is the last one. If nothing
// follows, that last reply succeeds without a result and is the one that repeats.
MemberScript& MemberScript::then() {
    m_replies.emplace_back();
    return *this;
}

RecordingDispatch::RecordingDispatch(std::string name, std::shared_ptr<CallLog> log)
    : m_name(std::move(name)), m_log(log ? std::move(log) : std::make_shared<CallLog>()) {}

ole::Ref<RecordingDispatch> RecordingDispatch::create(std::string name, std::shared_ptr<CallLog> log) {
    return ole::Ref<RecordingDispatch>::adopt(new RecordingDispatch(std::move(name), std::move(log)));
}

ole::Ref<RecordingDispatch> RecordingDispatch::child(std::string name) const { return create(std::move(name), m_log); }

// Ids run from 1 in order of registration. They stay unique because members are only added and the
// id is the map's size after the insertion. The returned reference stays valid when more members
// are added, as std::map does not move its nodes. Names are compared exactly, including case.
MemberScript& RecordingDispatch::on(std::string_view member) {
    auto it = m_members.find(member);
    if (it == m_members.end()) {
        it = m_members.emplace(std::string(member), MemberScript{}).first;
        it->second.m_id = static_cast<ole::DispId>(m_members.size());
    }
    return it->second;
}

// Looks up the first name only and logs the attempt with its answer, whether it succeeds or fails.
ole::Status RecordingDispatch::getIDsOfNames(const ole::Guid& iid, const ole::OleChar* const* names,
                                             std::uint32_t count, ole::LocaleId locale, ole::DispId* ids) {
    RecordedLookup lookup;
    lookup.object = m_name;
    lookup.nameCount = count;
    lookup.nullInterfaceId = iid == ole::kNullId;
    lookup.locale = locale;
    if (names != nullptr && count > 0 && names[0] != nullptr) {
        lookup.name = ole::utf16ToUtf8(std::u16string_view(names[0]));
    }
    ole::Status answer = ole::status::kUnknownName;
    const auto it = m_members.find(lookup.name);
    if (ids == nullptr) {
        answer = ole::status::kPointer;
    } else if (it != m_members.end()) {
        answer = it->second.m_lookupStatus;
        ids[0] = ole::succeeded(answer) ? it->second.m_id : ole::kDispIdUnknown;
        // Further names would be parameter names, which a script does not define. With two names
        // and a known member, ids becomes its id followed by kDispIdUnknown, and the answer is
        // kUnknownName even though ids[0] is usable.
        for (std::uint32_t i = 1; i < count; ++i) {
            ids[i] = ole::kDispIdUnknown;
            answer = ole::status::kUnknownName;
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            ids[i] = ole::kDispIdUnknown;
        }
    }
    lookup.answer = answer;
    m_log->lookups.push_back(std::move(lookup));
    return answer;
}

namespace {

// Writes `value` into the variable behind by-reference entry `entry`, as a host would.
ole::Status writeThrough(ole::Variant& entry, const automation::AutomationValue& value) {
    if ((entry.vt & ole::vt::kByRef) == 0 || entry.byref == nullptr) {
        return ole::status::kTypeMismatch;
    }
    const ole::Variant& v = value.variant();
    ole::Variant converted;
    ole::variantInit(converted);
    try {
        switch (entry.vt & ~ole::vt::kByRef) {
        case ole::vt::kVariant: {
            // A copy is made because the variable will own what it receives, while the script
            // keeps its value for later replies.
            const ole::Status copied = ole::variantCopy(converted, v);
            if (ole::failed(copied)) {
                return copied;
            }
            break;
        }
        case ole::vt::kDispatch:
            // An Empty value stands for no object here and stores a null pointer in the object
            // variable.
            if (v.vt != ole::vt::kDispatch && v.vt != ole::vt::kEmpty) {
                return ole::status::kTypeMismatch;
            }
            converted.vt = ole::vt::kDispatch;
            converted.dispatch = v.vt == ole::vt::kDispatch ? v.dispatch : nullptr;
            if (converted.dispatch != nullptr) {
                // This reference is for the variable being written; the script keeps its own.
                converted.dispatch->addRef();
            }
            break;
        case ole::vt::kI4:
            // A value that cannot be converted throws, and the handler below turns that into a
            // type mismatch, so no exception leaves through the dispatch interface.
            converted.i4 = value.toInt32();
            converted.vt = ole::vt::kI4;
            break;
        case ole::vt::kR8:
            converted.r8 = value.toDouble();
            converted.vt = ole::vt::kR8;
            break;
        default:
            return ole::status::kTypeMismatch;
        }
    } catch (const std::exception&) {
        return ole::status::kTypeMismatch;
    }
    const ole::Status written = ole::writeReferenced(entry, converted);
    // After a successful write the variable owns what converted held, so clearing it then would
    // release the new contents. Only a failed write leaves it to be freed here.
    if (ole::failed(written)) {
        ole::variantClear(converted);
    }
    return written;
}

// An empty text becomes a null string, so a fault field that was not scripted looks absent to the
// caller.
ole::AutoString faultText(const std::string& text) { return text.empty() ? nullptr : ole::allocStringUtf8(text); }

} // namespace

// Works in a fixed order: record and log the call, choose the reply, perform its writes, store its
// result, then raise or return the status. A failing write or copy ends the call there with its
// own status, and writes already made stay in place.
ole::Status RecordingDispatch::invoke(ole::DispId member, const ole::Guid& iid, ole::LocaleId locale,
                                      std::uint16_t flags, ole::DispParams& params, ole::Variant* result,
                                      ole::ExcepInfo* exception, std::uint32_t* argumentError) {
    MemberScript* script = nullptr;
    RecordedCall call;
    call.object = m_name;
    // An id that belongs to no member is logged in this form, such as "#7"; the loop below
    // replaces it with the name when it finds one.
    call.member = "#" + std::to_string(member);
    for (auto& [name, s] : m_members) {
        if (s.m_id == member) {
            script = &s;
            call.member = name;
        }
    }
    call.dispId = member;
    call.flags = flags;
    call.locale = locale;
    call.nullInterfaceId = iid == ole::kNullId;
    for (std::uint32_t i = 0; i < params.argCount; ++i) {
        call.entries.push_back(record(params.args[i]));
    }
    for (std::uint32_t i = 0; i < params.namedCount; ++i) {
        call.namedIds.push_back(params.namedArgs[i]);
    }
    call.resultWanted = result != nullptr;
    call.exceptionRecordGiven = exception != nullptr;
    call.exceptionRecordEmpty = exception != nullptr && exception->source == nullptr &&
                                exception->description == nullptr && exception->helpFile == nullptr;
    call.argumentErrorGiven = argumentError != nullptr;
    // Logged before any check can return, so calls to unknown ids and calls that fail later appear
    // too.
    m_log->calls.push_back(std::move(call));
    if (script == nullptr) {
        return ole::status::kMemberNotFound;
    }

    // The index stops at the last reply: with two replies, successive calls use 0, 1, 1, 1. The
    // list starts with one reply and never shrinks, so the subtraction cannot wrap.
    const auto& reply = script->m_replies[std::min(script->m_next, script->m_replies.size() - 1)];
    ++script->m_next;
    for (const auto& [position, value] : reply.writes) {
        if (position < 1 || position > params.argCount) {
            return ole::status::kBadParamCount;
        }
        // Positions count from 1 in parameter order while args is reversed: of three arguments,
        // position 1 is args[2].
        const ole::Status written = writeThrough(params.args[params.argCount - position], value);
        if (ole::failed(written)) {
            return written;
        }
    }
    // A result scripted together with a failure is written first: some hosts fill it and then fail.
    if (reply.hasResult && result != nullptr) {
        const ole::Status copied = ole::variantCopy(*result, reply.result.variant());
        if (ole::failed(copied)) {
            return copied;
        }
    }
    // The scripted scode travels only in the record; the call itself returns kException, even when
    // the caller passed no record to fill.
    if (reply.raises) {
        if (exception != nullptr) {
            exception->description = faultText(reply.fault.description);
            exception->source = faultText(reply.fault.source);
            exception->helpFile = faultText(reply.fault.helpFile);
            exception->helpContext = reply.fault.helpContext;
            exception->scode = reply.fault.scode;
        }
        return ole::status::kException;
    }
    if (reply.status != ole::status::kOk) {
        return reply.status;
    }
    return ole::status::kOk;
}

} // namespace testsupport
