#pragma once
// Inside the object model: the dispatch machinery every served object shares. Member lookup by name
// (ASCII case ignored), the invoke kinds and argument counts its kind's table allows, reading arguments in every form a
// standard server receives, writing through by-reference arguments, refusals as host exceptions, and the call log
// record.

#include "drawhost/model/entity.h"
#include "drawhost/objects/member_table.h"

#include "ole/dispatch.h"
#include "ole/object.h"
#include "ole/safearray.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::objects::detail {

struct HostState;

// A call the host does not accept: invoke answers with a host exception holding `description`.
class Refusal : public std::runtime_error {
public:
    Refusal(ole::Status scode, const std::string& description) : std::runtime_error(description), m_scode(scode) {}
    ole::Status scode() const { return m_scode; }

private:
    ole::Status m_scode;
};

// "0x2003", or "0x400C pointing to 0x2003" for a reference.
std::string describeType(const ole::Variant& entry);

// One invoke as a member sees it. Positions are 1-based, in parameter order.
class Call {
public:
    Call(std::string_view member, ole::DispParams& params, bool isWrite);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::string_view member() const { return m_member; }
    bool isWrite() const { return m_isWrite; }
    // Positional arguments received (the written value of a property write not counted).
    std::size_t count() const { return m_positional; }

    // Refuses a count outside min..max: "GetPoint takes 0 to 2 arguments; 3 were given".
    void expectCount(std::size_t min, std::size_t max) const;
    // False when the position was not sent or holds the missing marker.
    bool supplied(std::size_t position) const;
    // The entry of a position as received (the missing marker for one not sent).
    const ole::Variant& entry(std::size_t position) const;
    // The value behind a position with references followed (a shallow view: never cleared).
    ole::Variant value(std::size_t position) const;
    // The written value of a property write, references followed.
    ole::Variant writtenValue() const;

    // Readers refuse a missing required position ("argument 2 (prompt) is required") and a value of
    // the wrong kind ("argument 2 (prompt) must be a text; got type 0x0003"). `what` names the argument.
    std::string text(std::size_t position, std::string_view what) const;
    std::optional<std::string> optionalText(std::size_t position, std::string_view what) const;
    std::int32_t int32(std::size_t position, std::string_view what) const;
    std::int32_t int32Of(const ole::Variant& v, std::string_view what) const;
    double number(std::size_t position, std::string_view what) const;
    bool boolean(std::size_t position, std::string_view what) const;
    model::Point3 point(std::size_t position, std::string_view what) const;
    std::optional<model::Point3> optionalPoint(std::size_t position, std::string_view what) const;
    // A one-dimensional array of numbers (doubles or variants holding numbers).
    std::vector<double> numbers(std::size_t position, std::string_view what) const;
    // The written value of a property write read the same ways ("the value of Radius must be a number;
    // got type 0x0008").
    double writtenNumber() const;
    bool writtenBoolean() const;
    std::string writtenText() const;
    model::Point3 writtenPoint() const;
    std::vector<double> writtenNumbers() const;
    // A one-dimensional array of objects (0x2009, or variants holding objects); nulls refused.
    std::vector<ole::Dispatch*> objects(std::size_t position, std::string_view what) const;
    // A one-dimensional array with exactly this element kind.
    const ole::SafeArray* typedArray(std::size_t position, std::string_view what, ole::VarType elementKind,
                                     std::string_view kindText) const;

    // Refuses a position the host cannot write through: it must be 0x400C, or a typed reference of
    // `typedRef` (e.g. 0x4009).
    void expectWritable(std::size_t position, std::string_view what, ole::VarType typedRef) const;
    void writeObject(std::size_t position, ole::Dispatch* object);
    void writePoint(std::size_t position, const model::Point3& p);

    // The member's result (taken over).
    void setResult(ole::Variant result);
    ole::Variant& result() { return m_result; }

    // Runs `action` once the call's undo step has closed (to mark the drawing saved after a change).
    void afterStep(std::function<void()> action) { m_after.push_back(std::move(action)); }
    const std::vector<std::function<void()>>& afterStepActions() const { return m_after; }

    // Entries written through, in the order written.
    const std::vector<std::uint32_t>& written() const { return m_written; }

    [[noreturn]] void refuse(ole::Status scode, const std::string& problem) const;
    std::string argument(std::size_t position, std::string_view what) const;

private:
    std::uint32_t entryIndex(std::size_t position) const;

    std::string m_member;
    ole::DispParams& m_params;
    bool m_isWrite;
    std::size_t m_positional;
    ole::Variant m_result{};
    std::vector<std::uint32_t> m_written;
    std::vector<std::function<void()>> m_after;
};

class HostObject : public ole::RefCounted<ole::Dispatch> {
public:
    ole::Status getIDsOfNames(const ole::Guid& iid, const ole::OleChar* const* names, std::uint32_t count,
                              ole::LocaleId locale, ole::DispId* ids) override;
    ole::Status invoke(ole::DispId member, const ole::Guid& iid, ole::LocaleId locale, std::uint16_t flags,
                       ole::DispParams& params, ole::Variant* result, ole::ExcepInfo* exception,
                       std::uint32_t* argumentError) override;

    // How the call log names this object: "Utility", "Entity 1A3".
    virtual std::string logName() const = 0;
    // The object's members: objects of one kind share one table, so clients may keep its ids.
    virtual const KindTable& table() const = 0;
    const std::string& kindName() const { return table().description().kind; }

protected:
    explicit HostObject(std::weak_ptr<HostState> state) : m_state(std::move(state)) {}

    // Runs before any member, before the arguments are counted: refuses every call on an object that
    // can no longer be used (Refusal).
    virtual void checkUsable(const Call& /*call*/) const {}

    std::weak_ptr<HostState> m_state;
};

// Element `i` of an array (storage order) as a shallow variant: never cleared.
ole::Variant arrayElement(const ole::SafeArray* array, std::size_t i);
// The value behind a reference as a shallow variant; a value that is not a reference as it is.
ole::Variant dereferenced(const ole::Variant& entry);

// The JSON of one value as the call log writes it: {"vt":..,"value":..}, or for a reference
// {"vt":..,"ref":{"vt":..,"value":..}}.
std::string valueJson(const ole::Variant& v);

} // namespace drawhost::objects::detail
