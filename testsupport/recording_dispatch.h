#pragma once
// An in-process dispatch object that records exactly what a client sends it and answers as a test
// scripts it. Several objects share one CallLog, so a chain (App -> Doc -> Utility) reads as one log.
//
//   auto app = RecordingDispatch::create("App");
//   auto doc = app->child("Doc");
//   auto utility = app->child("Utility");
//   app->on("ActiveDocument").returns(doc);
//   doc->on("Utility").returns(utility);
//   utility->on("GetPoint").returns(UAutoCAD::MakePoint3D(1, 2, 0)).then().raises("Cancelled");
//   ... run the client ...
//   EXPECT_EQ(app->log().describe(),
//             "App.ActiveDocument #3 () -> result\n"
//             "Doc.Utility #3 () -> result\n"
//             "Utility.GetPoint #1 (000A 80020004, 0008 \"Pick: \") -> result\n");
//
// Only members named with on() are known; any other name fails its lookup with the unknown-name status.
// Objects given to returns()/writes() are held by the script: do not script a cycle.

#include "automation/value.h"

#include "ole/dispatch.h"
#include "ole/object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class RecordingDispatch;

// One value as it was received, captured at the moment of the call.
struct RecordedValue {
    ole::VarType type = ole::vt::kEmpty;
    std::int64_t integer = 0;     // integer kinds, Boolean, and the status of kind Error
    double real = 0;              // Single, Double
    bool nullString = false;      // kind 8 holding a null string
    std::u16string string;        // kind 8
    const void* object = nullptr; // kind 9/13: which object (identity only, not owned)
    std::string objectName;       // kind 9: the recording object's name, if it is one
    // Arrays: element kind, (low, high) per dimension, elements in storage order.
    ole::VarType elementKind = ole::vt::kEmpty;
    std::vector<std::pair<std::int32_t, std::int32_t>> bounds;
    std::vector<RecordedValue> elements;
    // The array received (by value: the caller's own array) or, by reference, the variable pointed to.
    const void* address = nullptr;
    // By reference: exactly one entry, what the variable held when the call arrived.
    std::vector<RecordedValue> referenced;

    bool byRef() const { return (type & ole::vt::kByRef) != 0; }
    const RecordedValue& target() const { return referenced.at(0); }
    std::string utf8() const;
    // "0003 128", "0008 \"Yes No\"", "0008 null", "000A 80020004", "2005 [0..2: 50, 50, 0]",
    // "0009 <Entity>", "400C -> 2005 [0..2: 1, 2, 0]", "4003 -> 0003 7", "4009 -> 0009 null".
    std::string describe() const;
};

struct RecordedLookup {
    std::string object;
    std::string name; // the first name, as received
    std::uint32_t nameCount = 0;
    bool nullInterfaceId = false;
    ole::LocaleId locale = 0;
    ole::Status answer = 0;
};

struct RecordedCall {
    std::string object;
    std::string member; // the name its dispatch id was looked up with
    ole::DispId dispId = 0;
    std::uint16_t flags = 0;
    ole::LocaleId locale = 0;
    bool nullInterfaceId = false;
    std::vector<RecordedValue> entries; // as received: entry 0 holds the last position
    std::vector<ole::DispId> namedIds;
    bool resultWanted = false;
    bool exceptionRecordGiven = false;
    bool exceptionRecordEmpty = false; // its text fields were all null when the call arrived
    bool argumentErrorGiven = false;

    // Position order, position 1 first (as parameter lists read).
    std::vector<RecordedValue> positions() const;
    const RecordedValue& position(std::size_t oneBased) const;
    // "Utility.GetPoint #1 (000A 80020004, 0008 \"Pick: \") -> result", arguments in position order;
    // " named -3" follows the list when named ids were given.
    std::string describe() const;
};

// Shared by the objects of one test.
class CallLog {
public:
    std::vector<RecordedLookup> lookups;
    std::vector<RecordedCall> calls;

    // "Object.Member" per call, in call order.
    std::vector<std::string> members() const;
    // RecordedCall::describe() of every call, one line each, each ending in '\n'.
    std::string describe() const;
    void clear();
};

// An exception the object raises: invoke returns the exception status with the record filled.
struct HostFault {
    std::string description;
    std::string source = "drawhost";
    std::string helpFile;
    std::uint32_t helpContext = 0;
    ole::Status scode = ole::status::kFail;
};

// The answers of one member, reply after reply; the last reply repeats.
class MemberScript {
public:
    // The result written when the caller asked for one. An 8-bit text is sent as an automation string.
    // Together with failsWith() or raises() the result is written first and the call then fails.
    MemberScript& returns(const automation::AutomationValue& value);
    MemberScript& returns(const ole::Ref<RecordingDispatch>& object);
    // Writes through the by-reference argument at `position` (1-based, parameter order) before answering.
    MemberScript& writes(std::size_t position, const automation::AutomationValue& value);
    MemberScript& writes(std::size_t position, const ole::Ref<RecordingDispatch>& object);
    // Answers with a failing status.
    MemberScript& failsWith(ole::Status status);
    // Answers with a host exception.
    MemberScript& raises(HostFault fault);
    MemberScript& raises(std::string description, ole::Status scode = ole::status::kFail);
    // The lookup of this member fails with `status` (the member's replies are never reached).
    MemberScript& failsLookup(ole::Status status = ole::status::kUnknownName);
    // Starts the next reply.
    MemberScript& then();

private:
    friend class RecordingDispatch;
    struct Reply {
        bool hasResult = false;
        automation::AutomationValue result;
        std::vector<std::pair<std::size_t, automation::AutomationValue>> writes;
        ole::Status status = ole::status::kOk;
        bool raises = false;
        HostFault fault;
    };
    Reply& current() { return m_replies.back(); }

    ole::DispId m_id = 0;
    ole::Status m_lookupStatus = ole::status::kOk;
    std::vector<Reply> m_replies{1};
    std::size_t m_next = 0;
};

class RecordingDispatch : public ole::RefCounted<ole::Dispatch> {
public:
    // A new object writing to `log` (a fresh log when none is given).
    static ole::Ref<RecordingDispatch> create(std::string name, std::shared_ptr<CallLog> log = nullptr);
    // A new object that writes to this object's log.
    ole::Ref<RecordingDispatch> child(std::string name) const;

    const std::string& name() const { return m_name; }
    CallLog& log() const { return *m_log; }
    const std::shared_ptr<CallLog>& sharedLog() const { return m_log; }

    // Makes `member` known and returns its script (the same script on every call with that name).
    MemberScript& on(std::string_view member);

    ole::Status getIDsOfNames(const ole::Guid& iid, const ole::OleChar* const* names, std::uint32_t count,
                              ole::LocaleId locale, ole::DispId* ids) override;
    ole::Status invoke(ole::DispId member, const ole::Guid& iid, ole::LocaleId locale, std::uint16_t flags,
                       ole::DispParams& params, ole::Variant* result, ole::ExcepInfo* exception,
                       std::uint32_t* argumentError) override;

protected:
    RecordingDispatch(std::string name, std::shared_ptr<CallLog> log);
    ~RecordingDispatch() override = default;

private:
    std::string m_name;
    std::shared_ptr<CallLog> m_log;
    std::map<std::string, MemberScript, std::less<>> m_members;
};

// Captures one received value (used by the recorder; exposed for tests that build their own doubles).
RecordedValue record(const ole::Variant& value);

} // namespace testsupport
