/*
 * Tracks exported objects through three linked indexes: entries by number, numbers by object
 * address, and each peer's counts by number. An entry's peerReferences is the sum of what the
 * known peers hold to it, so adding, dropping and removing peers change both sides together. Paths
 * that give up a peer's references end in dropIfUnused(), which decides whether the object leaves.
 */
#include "bus/object_table.h"

#include <utility>

namespace bus {

ObjectTable::~ObjectTable() {
    // The destructors of the objects may reach back into a table: empty it first.
    auto objects = std::move(m_objects);
    m_objects.clear();
    m_ids.clear();
    m_peers.clear();
    objects.clear();
}

ObjectTable::Id ObjectTable::exportObject(ole::Dispatch* object) {
    const auto found = m_ids.find(object);
    if (found != m_ids.end()) {
        return found->second;
    }
    const Id id = m_nextId++;
    // The table's own reference keeps the object alive, so the address used as key in m_ids cannot
    // be reused by another object meanwhile.
    m_objects[id].object = ole::Ref<ole::Dispatch>::share(object);
    m_ids[object] = id;
    return id;
}

ole::Dispatch* ObjectTable::objectAt(Id id) const {
    const auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second.object.get();
}

ObjectTable::Id ObjectTable::idOf(ole::Dispatch* object) const {
    const auto it = m_ids.find(object);
    return it == m_ids.end() ? 0 : it->second;
}

std::vector<ObjectTable::Id> ObjectTable::ids() const {
    std::vector<Id> out;
    out.reserve(m_objects.size());
    for (const auto& [id, entry] : m_objects) {
        out.push_back(id);
    }
    return out;
}

void ObjectTable::pin(Id id) {
    const auto it = m_objects.find(id);
    if (it != m_objects.end()) {
        ++it->second.pins;
    }
}

// Unpinning alone removes nothing; the caller follows it with dropIfUnused().
void ObjectTable::unpin(Id id) {
    const auto it = m_objects.find(id);
    if (it != m_objects.end() && it->second.pins != 0) {
        --it->second.pins;
    }
}

void ObjectTable::dropIfUnused(Id id) {
    const auto it = m_objects.find(id);
    if (it == m_objects.end() || it->second.peerReferences != 0 || it->second.pins != 0) {
        return;
    }
    // Out of the indexes first: releasing may run the object's destructor, which may release others.
    ole::Ref<ole::Dispatch> object = std::move(it->second.object);
    // The local reference still holds the object here, so its address is valid as a key; the
    // release comes when the function returns, after both erasures.
    m_ids.erase(object.get());
    m_objects.erase(it);
}

// Adding a known peer again keeps its counts.
void ObjectTable::addPeer(const std::string& peer) { m_peers.try_emplace(peer); }

bool ObjectTable::hasPeer(std::string_view peer) const { return m_peers.find(peer) != m_peers.end(); }

void ObjectTable::addReference(const std::string& peer, Id id) {
    const auto it = m_objects.find(id);
    const auto p = m_peers.find(peer);
    if (it == m_objects.end()) {
        return;
    }
    if (p == m_peers.end()) {
        dropIfUnused(id);
        return;
    }
    ++it->second.peerReferences;
    ++p->second[id];
}

bool ObjectTable::dropReference(const std::string& peer, Id id) {
    const auto p = m_peers.find(peer);
    if (p == m_peers.end()) {
        return false;
    }
    const auto held = p->second.find(id);
    if (held == p->second.end()) {
        return false;
    }
    // Counts that reach zero are erased, so a non-empty map means the peer still holds something;
    // removePeer() bases its result on that.
    if (--held->second == 0) {
        p->second.erase(held);
    }
    const auto it = m_objects.find(id);
    if (it != m_objects.end()) {
        --it->second.peerReferences;
        dropIfUnused(id);
    }
    return true;
}

bool ObjectTable::removePeer(const std::string& peer) {
    const auto p = m_peers.find(peer);
    if (p == m_peers.end()) {
        return false;
    }
    // The counts are moved out and the peer erased before the loop, because dropping an object can
    // run destructors that reach back into the table.
    const std::map<Id, std::uint32_t> held = std::move(p->second);
    m_peers.erase(p);
    for (const auto& [id, count] : held) {
        const auto it = m_objects.find(id);
        if (it != m_objects.end()) {
            // If this peer held 2 of an object's 3 references, 1 remains and the object stays.
            it->second.peerReferences -= count;
            dropIfUnused(id);
        }
    }
    return !held.empty();
}

std::uint32_t ObjectTable::referencesHeldBy(std::string_view peer) const {
    const auto p = m_peers.find(peer);
    std::uint32_t total = 0;
    if (p != m_peers.end()) {
        for (const auto& [id, count] : p->second) {
            total += count;
        }
    }
    return total;
}

} // namespace bus
