#pragma once
// The late-bound call: a member of a host object named by text, looked up on every call, invoked with
// its positional arguments through the dispatch interface.

#include "automation/value.h"

#include "ole/dispatch.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace automation {

enum class CallKind : std::uint8_t { Method, PropertyWrite };

// How one argument position reaches the host (the type code the host sees).
enum class ArgumentKind : std::uint8_t {
    Text,        // 8-bit text -> a new automation string made for the call (8); empty -> null string
    Int32,       // 32-bit integer -> 3
    Value,       // AutomationValue -> its 16 bytes as they are (kind 256 becomes a new automation string)
    ValueByRef,  // AutomationValue& -> 0x400C pointing at the caller's value
    Int32ByRef,  // std::int32_t& -> 0x4003 pointing at the caller's variable
    ObjectByRef, // ole::Dispatch*& -> 0x4009 pointing at the caller's variable (null is fine)
    Missing,     // nothing from the caller -> 10 holding 0x80020004
};

// The most argument positions a call accepts.
constexpr std::size_t kMaxCallPositions = 64;

// One fixed description per call site. `arguments` lists the positions in parameter order and must
// point at storage that outlives the descriptor (a constexpr array).
struct CallDescriptor {
    CallKind callKind;
    std::string_view memberName;
    std::span<const ArgumentKind> arguments = {};
};

// One argument the caller supplies, in the form its position asks for. Missing positions take none.
// Holds pointers to the caller's variables: build it in the call expression only.
class CallArgument {
public:
    CallArgument(const char* text) : m_kind(ArgumentKind::Text), m_text(text) {}
    CallArgument(std::string_view text) : m_kind(ArgumentKind::Text), m_text(text) {}
    CallArgument(const std::string& text) : m_kind(ArgumentKind::Text), m_text(text) {}
    CallArgument(std::int32_t value) : m_kind(ArgumentKind::Int32), m_int32(value) {}
    CallArgument(const AutomationValue& value) : m_kind(ArgumentKind::Value), m_value(&value) {}
    // A double would silently become an integer argument; doubles travel as values (fromDouble).
    CallArgument(double) = delete;

    static CallArgument byRef(AutomationValue& value) { return {ArgumentKind::ValueByRef, &value}; }
    static CallArgument byRef(std::int32_t& value) { return {ArgumentKind::Int32ByRef, &value}; }
    static CallArgument byRef(ole::Dispatch*& object) { return {ArgumentKind::ObjectByRef, &object}; }

    ArgumentKind kind() const { return m_kind; }
    std::string_view text() const { return m_text; }
    std::int32_t int32() const { return m_int32; }
    const AutomationValue& value() const { return *m_value; }
    // The caller's variable behind a by-reference argument.
    void* reference() const { return m_reference; }

private:
    CallArgument(ArgumentKind kind, void* reference) : m_kind(kind), m_reference(reference) {}

    ArgumentKind m_kind;
    std::string_view m_text;
    std::int32_t m_int32 = 0;
    const AutomationValue* m_value = nullptr;
    void* m_reference = nullptr;
};

// Carries out one call. `destination` (nullptr: no result wanted) is written only at the end: it gets
// the host's result after success and is Empty after any failure. Raises ValueError (target holds no
// object), AutomationError (call form or host refused, with status where there is one) or HostException.
//
// Arguments that do not match the descriptor's positions (count or kind) are a fault of the call site:
// AutomationError "Arguments do not match the call site of '<member>'", raised before anything is sent.
// A target of kind Dispatch holding no object: ValueError "Variant does not reference an object",
// raised before anything is sent.
void InvokeByName(AutomationValue* destination, const AutomationValue& target, const CallDescriptor& descriptor,
                  std::span<const CallArgument> arguments);
void InvokeByName(AutomationValue* destination, const AutomationValue& target, const CallDescriptor& descriptor,
                  std::initializer_list<CallArgument> arguments = {});

// Once the program is asked to end, every later call fails at once with AutomationError "The program is
// ending", before anything is sent, so a running handler ends at its next request. One lock-free
// store: safe in a signal handler. There is no way back.
void refuseFurtherCalls() noexcept;

} // namespace automation
