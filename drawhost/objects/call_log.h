#pragma once
// The call log: one record per request the object model received. A request is a member lookup
// together with its invoke; a lookup that fails is a request of its own, logged with its error.
// Releases are not requests and are not logged.
//
// Each record is one JSON line (CallRecord::json), members in this order:
//   {"seq":7,"object":"Utility","member":"GetPoint","invoke":1,
//    "args":[{"entry":1,"vt":10,"value":2147614724},{"entry":0,"vt":8,"value":"Pick: "}],
//    "named":[],"byrefOut":[],"result":{"vt":8197,"value":[10,20,0]}}
// - args in position order (position 1 first); "entry" is the index in the list as received (the last
//   position is entry 0). "vt" is the entry's own type code as a number (16396 for 0x400C).
// - "value": a number for numbers, statuses (the missing marker is 2147614724) and booleans; the text
//   for strings (null for a null string, "" for a real empty one); the object's name for objects
//   ("Entity 1A3"; null for an empty reference); the list of elements for arrays, elements of a variant
//   array as {"vt","value"} objects. Arrays of more than one dimension are listed in storage order.
//   An array of more than kLoggedElements elements is abridged to {"count":N,"first":[...]}, its first
//   kLoggedElements elements. Integers of every width are exact; currency is its exact decimal
//   (-922337203685477.5808); doubles are their shortest exact form, and zero of either sign is 0.
// - A by-reference entry carries "ref":{"vt","value"} instead of "value": the variable it points to,
//   as it was when the call arrived (so a 0x2002 filter array can be told from a 0x2003 one).
// - "named": the named argument ids (-3 on a property write).
// - "byrefOut": what the host wrote through by-reference entries, [{"entry","vt","value"}].
// - "result":{"vt","value"} on success (vt 0 and null when the member gives nothing), or
//   "error":{"status","description"} on failure: status is what invoke (or the lookup) returned,
//   2147614729 for a host exception, whose description follows.
// A failed lookup has "invoke":null and empty lists.
// A record of a call made in a client's batch (Application.StartBatch to EndBatch, both included)
// has "batch":N after "seq", the batch's number; other records have no such member.

#include "drawhost/model/observers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drawhost::objects {

// The most elements of one array that a record lists.
constexpr std::size_t kLoggedElements = 64;

struct CallRecord {
    std::uint64_t seq = 0;               // 1, 2, ... in the order requests arrived
    std::uint64_t batch = 0;             // the client's batch it came in; 0 for none
    std::string object;                  // "Application", "Document", "Utility", "ModelSpace", "SelectionSets",
                                         // "SelectionSet TestSelSet", "Entity 1A3"
    std::string member;                  // as the object declares it; a failed lookup: as it was asked for
    std::optional<std::uint16_t> invoke; // the invoke kind; none for a failed lookup
    bool failed = false;
    std::string error; // the description of the failure
    std::string json;  // the whole record, one line without a line break
};

class CallLog {
public:
    using Observer = std::function<void(const CallRecord&)>;

    [[nodiscard]] model::Subscription subscribe(Observer observer) {
        return m_observers.subscribe(std::move(observer));
    }

    // How many records were published so far.
    std::uint64_t size() const { return m_published; }

    // For the object model: numbers a request when it arrives, publishes it when it ends.
    std::uint64_t nextSeq() { return ++m_seq; }
    void publish(const CallRecord& record);

private:
    std::uint64_t m_seq = 0;
    std::uint64_t m_published = 0;
    model::Observers<const CallRecord&> m_observers;
};

} // namespace drawhost::objects
