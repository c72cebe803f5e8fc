#pragma once
// The server's object and reference table, apart from the bus: which local objects are exported under
// which number, which peer holds how many references to each, and when an object stops being exported.
//
// Rules (the server only calls these; tests drive them directly):
// - An object gets a number the first time it is exported and keeps it while it stays in the table;
//   numbers start at 1 and are never reused.
// - The table holds one local reference to each object in it. An object stays while any peer holds a
//   reference to it or it is pinned (the running object); dropIfUnused() removes it otherwise.
// - References count only for peers the table knows (addPeer, until removePeer). A reference given to
//   a peer that left meanwhile (its reply was lost) counts nothing, and the object goes if unused.
// - A peer can drop only references it holds; a peer that leaves drops all of its own.
// - Removing an object from the table takes it out of every index before its reference is released:
//   its destructor may release other objects in the table.

#include "ole/dispatch.h"
#include "ole/object.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bus {

class ObjectTable {
public:
    using Id = std::uint64_t;

    ObjectTable() = default;
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;
    // Releases every object, after emptying the indexes.
    ~ObjectTable();

    // The number of `object`, putting it into the table when it is not there yet.
    Id exportObject(ole::Dispatch* object);
    // The object numbered `id`; nullptr when there is none (also for 0).
    ole::Dispatch* objectAt(Id id) const;
    // The number of `object`; 0 when it is not in the table.
    Id idOf(ole::Dispatch* object) const;
    // The numbers in the table, in increasing order.
    std::vector<Id> ids() const;
    std::size_t size() const { return m_objects.size(); }

    // A pinned object stays in the table without any peer reference (unpin, then dropIfUnused).
    void pin(Id id);
    void unpin(Id id);
    // Removes `id` when no peer holds it and it is not pinned.
    void dropIfUnused(Id id);

    // Peers.
    void addPeer(const std::string& peer);
    bool hasPeer(std::string_view peer) const;
    // One more reference of `peer` to `id`; for a peer that is not known, none (and `id` is dropped
    // if unused).
    void addReference(const std::string& peer, Id id);
    // One reference less; false (and nothing changes) when `peer` holds none to `id`.
    bool dropReference(const std::string& peer, Id id);
    // Forgets `peer` and drops every reference it held. True when it held any.
    bool removePeer(const std::string& peer);
    std::uint32_t referencesHeldBy(std::string_view peer) const;
    std::size_t knownPeers() const { return m_peers.size(); }

private:
    struct Entry {
        ole::Ref<ole::Dispatch> object;
        std::uint32_t peerReferences = 0;
        unsigned pins = 0;
    };
    std::map<Id, Entry> m_objects;
    std::unordered_map<ole::Dispatch*, Id> m_ids;
    Id m_nextId = 1;
    std::map<std::string, std::map<Id, std::uint32_t>, std::less<>> m_peers;
};

} // namespace bus
