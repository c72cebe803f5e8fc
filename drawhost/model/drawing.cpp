/*
 * Keeps entities in parallel per-slot arrays (entity, bounding box, handle), with a handle-to-slot
 * map and a spatial index that must agree with them. A typical change validates its input, hands
 * the attached history the edit that undoes it, and ends in notify, which raises the revision and
 * tells the observers. Erasing only empties a slot, so drawing order and the other slot numbers
 * hold until compactIfSparse squeezes the gaps out and renumbers both the drawing's and the
 * history's slots. Layers live in a plain table searched through a case-folded index, which is
 * rebuilt lazily once places in the table have shifted.
 */
#include "drawhost/model/drawing.h"

#include "drawhost/model/history.h"

#include <algorithm>
#include <unordered_set>

namespace drawhost::model {

namespace {

void checkColour(int c) {
    if (!colour::isValid(c)) {
        throw DrawingError("colour number " + std::to_string(c) + " is outside 0..256");
    }
}

void checkLayerName(const std::string& name) {
    if (name.empty()) {
        throw DrawingError("an entity needs a layer name");
    }
}

// Compact once at least this many slots are empty and they outnumber the entities.
constexpr std::size_t kCompactMinimum = 1024;

// A layer name with ASCII letters in lower case: the index's key, so both exact and case-blind
// look-ups find their candidates at once.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

// Layer "0" is there from the start; removeLayer refuses to take it out, and the current layer
// starts on it.
Drawing::Drawing() { m_layers.push_back(Layer{"0", colour::kWhite}); }
Drawing::~Drawing() = default;

// History, observers and revision are left at their defaults, so a copy records nothing and
// notifies nobody. The layer name index is not copied either: it starts stale and the first
// look-up builds it from m_layers.
Drawing::Drawing(const Drawing& other)
    : m_slots(other.m_slots), m_slotOf(other.m_slotOf), m_live(other.m_live), m_nextHandle(other.m_nextHandle),
      m_layers(other.m_layers), m_currentLayer(other.m_currentLayer), m_layersOff(other.m_layersOff),
      m_boxes(other.m_boxes), m_handles(other.m_handles), m_index(other.m_index), m_fileContent(other.m_fileContent) {}

Drawing::Drawing(Drawing&& other) noexcept
    : m_slots(std::move(other.m_slots)), m_slotOf(std::move(other.m_slotOf)), m_live(other.m_live),
      m_nextHandle(other.m_nextHandle), m_layers(std::move(other.m_layers)),
      m_currentLayer(std::move(other.m_currentLayer)), m_layersOff(other.m_layersOff),
      m_boxes(std::move(other.m_boxes)), m_handles(std::move(other.m_handles)), m_index(std::move(other.m_index)),
      m_fileContent(std::move(other.m_fileContent)) {
    // Moving leaves counts such as m_live at their old values and strings in an unspecified state,
    // so the source is reset explicitly to keep its members in agreement.
    other.leaveEmpty();
}

// A moved-from drawing is an empty one: no entities, layer "0" only; its handle counter goes on.
void Drawing::leaveEmpty() noexcept {
    dropEntities();
    m_layers.assign(1, Layer{"0", colour::kWhite});
    layersReplaced();
    m_currentLayer = "0";
    m_layersOff = 0;
    m_fileContent.reset();
}

// Everything indexed by slot or handle goes together; leaving one container filled would let a
// stale slot number reach into the others.
void Drawing::dropEntities() noexcept {
    m_slots.clear();
    m_slotOf.clear();
    m_boxes.clear();
    m_handles.clear();
    m_index.clear();
    m_live = 0;
}

Drawing& Drawing::operator=(const Drawing& other) {
    if (this != &other) {
        // The copy is made before anything here changes, so running out of memory while copying
        // leaves this drawing as it was. The move assignment then does the history and
        // notification work.
        Drawing copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Drawing& Drawing::operator=(Drawing&& other) {
    if (this != &other) {
        // The history keeps what is replaced, moved aside rather than copied.
        std::shared_ptr<Drawing> before;
        if (m_history != nullptr) {
            // The move constructor takes the contents but not m_history or the observers, so they
            // stay attached to this drawing while its old contents go into the snapshot.
            before = std::make_shared<Drawing>(std::move(*this));
        }
        m_slots = std::move(other.m_slots);
        m_slotOf = std::move(other.m_slotOf);
        m_live = other.m_live;
        m_nextHandle = other.m_nextHandle;
        m_layers = std::move(other.m_layers);
        layersReplaced();
        m_currentLayer = std::move(other.m_currentLayer);
        m_layersOff = other.m_layersOff;
        m_boxes = std::move(other.m_boxes);
        m_handles = std::move(other.m_handles);
        m_index = std::move(other.m_index);
        m_fileContent = std::move(other.m_fileContent);
        other.leaveEmpty();
        if (before) {
            // Recorded only once the new contents are in place, and before observers hear of it,
            // so an observer that looks at the drawing sees the finished state.
            record(edit::Reset{std::move(before)});
        }
        notify(ChangeKind::Reset, Handle());
    }
    return *this;
}

Handle Drawing::add(Entity entity) {
    const History::Step step(*this); // a new layer and the entity are undone together
    checkColour(entity.colour);
    checkLayerName(entity.layer);
    if (entity.handle.isNull()) {
        // Steps over handles already in use; m_nextHandle is a starting point for the search and
        // not a promise that the value is free.
        while (m_slotOf.contains(m_nextHandle)) {
            ++m_nextHandle;
        }
        entity.handle = Handle(m_nextHandle);
    } else if (m_slotOf.contains(entity.handle.value())) {
        throw DrawingError("handle " + entity.handle.text() + " is taken");
    }
    Handle h = entity.handle;
    // Keeps the counter above the handle just used. With the counter at 0x100, a given handle
    // 0x200 moves it to 0x201, while a given 0x50 leaves it alone.
    m_nextHandle = std::max(m_nextHandle, h.value() + 1);
    ensureLayer(entity.layer);

    // The box is computed before the entity is moved into its slot, as the geometry must not be
    // read from the moved-from parameter. The three push_backs below then give entity, box and
    // handle the same slot number.
    Box box = boundingBox(entity.geometry);
    auto slot = m_slots.size();
    m_slots.push_back(std::move(entity));
    m_boxes.push_back(box);
    m_handles.push_back(h);
    m_slotOf.emplace(h.value(), slot);
    // Geometry with an empty box is never put in the index. Code that removes an entry tests the
    // stored box the same way, so the two stay matched.
    if (!box.isEmpty()) {
        m_index.insert(box, {static_cast<SpatialIndex::Slot>(slot), h.value()});
    }
    ++m_live;
    record(edit::Added{h});
    notify(ChangeKind::Added, h);
    return h;
}

void Drawing::addAll(std::vector<Entity> entities) {
    const History::Step step(*this);
    // Check everything first, so a bad entity leaves the drawing unchanged.
    std::unordered_set<std::uint64_t> given;
    for (const auto& e : entities) {
        checkColour(e.colour);
        checkLayerName(e.layer);
        // A given handle may clash with the drawing or with an earlier entity of the same batch;
        // the failed insert into the set catches the second case. Null handles are skipped here
        // and numbered later.
        if (!e.handle.isNull() && (m_slotOf.contains(e.handle.value()) || !given.insert(e.handle.value()).second)) {
            throw DrawingError("handle " + e.handle.text() + " is taken");
        }
    }
    // Numbering starts past every handle given in the batch, so a generated one cannot take a
    // handle that a later entity brings along. With the counter at 0x100 and 0x120 and 0x150
    // given, the first null handle becomes 0x151.
    std::uint64_t next = m_nextHandle;
    for (auto v : given) {
        next = std::max(next, v + 1);
    }
    m_slots.reserve(m_slots.size() + entities.size());
    m_boxes.reserve(m_boxes.size() + entities.size());
    m_handles.reserve(m_handles.size() + entities.size());
    m_slotOf.reserve(m_slotOf.size() + entities.size());
    for (auto& e : entities) {
        if (e.handle.isNull()) {
            while (m_slotOf.contains(next) || given.contains(next)) {
                ++next;
            }
            e.handle = Handle(next++);
        }
        ensureLayer(e.layer);
        // The size is read before the entity is pushed, so it is the slot the entity is about to
        // get.
        m_slotOf.emplace(e.handle.value(), m_slots.size());
        m_boxes.push_back(boundingBox(e.geometry));
        m_handles.push_back(e.handle);
        const Handle added = e.handle;
        m_slots.push_back(std::move(e));
        ++m_live;
        record(edit::Added{added});
    }
    m_nextHandle = next;
    // The loop leaves the index untouched; one rebuild covers the old and new entities together
    // instead of an insertion for each.
    rebuildIndex();
    notify(ChangeKind::Reset, Handle());
}

void Drawing::adoptAll(std::vector<std::optional<Entity>> entities) {
    const History::Step step(*this);
    // The test is for slots, not live entities: a drawing whose entities were all erased but whose
    // empty slots remain also takes this path, because the incoming vector could not replace the
    // slot array without losing those numbers.
    if (!m_slots.empty()) {
        std::vector<Entity> plain;
        plain.reserve(entities.size());
        for (auto& e : entities) {
            if (!e) {
                throw DrawingError("an empty slot holds no entity to add");
            }
            plain.push_back(std::move(*e));
        }
        addAll(std::move(plain));
        return;
    }
    // Check everything first, so a bad entity leaves the drawing unchanged. The handle table built for
    // the check is the drawing's own afterwards.
    std::unordered_map<std::uint64_t, std::size_t> slotOf;
    slotOf.reserve(entities.size());
    std::uint64_t next = m_nextHandle;
    // As the drawing has no slots yet, a position in the vector is already the final slot number,
    // which is why it can go straight into the table.
    for (std::size_t slot = 0; slot < entities.size(); ++slot) {
        const auto& e = entities[slot];
        if (!e) {
            throw DrawingError("an empty slot holds no entity to add");
        }
        checkColour(e->colour);
        checkLayerName(e->layer);
        if (!e->handle.isNull()) {
            if (!slotOf.emplace(e->handle.value(), slot).second) {
                throw DrawingError("handle " + e->handle.text() + " is taken");
            }
            next = std::max(next, e->handle.value() + 1);
        }
    }
    std::vector<Box> boxes;
    std::vector<Handle> handles;
    boxes.reserve(entities.size());
    handles.reserve(entities.size());
    for (std::size_t slot = 0; slot < entities.size(); ++slot) {
        Entity& e = *entities[slot];
        if (e.handle.isNull()) {
            while (slotOf.contains(next)) {
                ++next;
            }
            // Handles are filled in only after the first pass has seen all the given ones, so next
            // already lies above them.
            e.handle = Handle(next++);
            slotOf.emplace(e.handle.value(), slot);
        }
        ensureLayer(e.layer);
        boxes.push_back(boundingBox(e.geometry));
        handles.push_back(e.handle);
    }
    m_live = entities.size();
    // Up to here the drawing's entity storage is untouched; the containers built aside now replace
    // it by moves, with no entity copied.
    m_slots = std::move(entities);
    m_slotOf = std::move(slotOf);
    m_boxes = std::move(boxes);
    m_handles = std::move(handles);
    m_nextHandle = next;
    rebuildIndex();
    // Tested outside the loop so that a drawing without a history does not walk all its handles
    // for nothing.
    if (m_history != nullptr) {
        for (const Handle added : m_handles) {
            record(edit::Added{added});
        }
    }
    notify(ChangeKind::Reset, Handle());
}

// The slot is emptied and not removed, so later entities keep their numbers. The entity itself is
// moved out into the edit, and undo gives it back to the drawing with its slot.
bool Drawing::erase(Handle h) {
    auto it = m_slotOf.find(h.value());
    if (it == m_slotOf.end()) {
        return false;
    }
    std::size_t slot = it->second;
    m_slotOf.erase(it);
    if (!m_boxes[slot].isEmpty()) {
        // Removal needs the box under which the entry was inserted, so it must come before
        // m_boxes[slot] is reset below.
        m_index.remove(m_boxes[slot], {static_cast<SpatialIndex::Slot>(slot), h.value()});
    }
    std::optional<Entity> erased = std::exchange(m_slots[slot], std::nullopt);
    m_boxes[slot] = Box();
    m_handles[slot] = Handle();
    --m_live;
    // Compacting keeps this slot for the history's record of the erase (and without a history learns
    // the place an entity put back would now go).
    compactIfSparse(slot);
    if (m_history != nullptr) {
        record(edit::Erased{std::make_unique<Entity>(std::move(*erased)), slot});
    }
    notify(ChangeKind::Erased, h);
    return true;
}

void Drawing::clear() {
    if (m_history != nullptr) {
        // The contents are moved, not copied, so clearing a large drawing costs little, and the
        // handle counter goes on: new entities do not reuse the handles of those in the snapshot.
        auto before = std::make_shared<Drawing>(std::move(*this));
        m_layers = before->m_layers; // clearing keeps the layer table
        layersReplaced();
        record(edit::Reset{std::move(before)});
        notify(ChangeKind::Reset, Handle());
        return;
    }
    dropEntities();
    m_fileContent.reset();
    notify(ChangeKind::Reset, Handle());
}

// The map holds live entities only, so the slot it names is filled. The pointer leads into
// m_slots: adding entities, compaction or opening a slot in restore may move the storage and leave
// it dangling.
const Entity* Drawing::find(Handle h) const {
    auto it = m_slotOf.find(h.value());
    return it == m_slotOf.end() ? nullptr : &*m_slots[it->second];
}

const Entity* Drawing::entityAt(std::size_t slot) const {
    return slot < m_slots.size() && m_slots[slot] ? &*m_slots[slot] : nullptr;
}

bool Drawing::setColour(Handle h, int c) {
    checkColour(c);
    auto it = m_slotOf.find(h.value());
    if (it == m_slotOf.end()) {
        return false;
    }
    Entity& entity = *m_slots[it->second];
    // The edit holds a copy of the entire entity, so it must be taken before the assignment.
    // Setting the colour it already has adds no undo edit, though the notification still goes out.
    if (entity.colour != c && m_history != nullptr) {
        record(edit::Modified{std::make_unique<Entity>(entity)});
    }
    entity.colour = c;
    notify(ChangeKind::Modified, h);
    return true;
}

bool Drawing::setLayer(Handle h, std::string layer) {
    const History::Step step(*this);
    checkLayerName(layer);
    auto it = m_slotOf.find(h.value());
    if (it == m_slotOf.end()) {
        return false;
    }
    // Comes after the handle look-up, so an unknown handle does not leave a new layer behind.
    ensureLayer(layer);
    Entity& entity = *m_slots[it->second];
    if (entity.layer != layer && m_history != nullptr) {
        record(edit::Modified{std::make_unique<Entity>(entity)});
    }
    entity.layer = std::move(layer);
    notify(ChangeKind::Modified, h);
    return true;
}

bool Drawing::setLinetype(Handle h, std::string linetype) {
    auto it = m_slotOf.find(h.value());
    if (it == m_slotOf.end()) {
        return false;
    }
    Entity& entity = *m_slots[it->second];
    if (entity.linetype != linetype && m_history != nullptr) {
        record(edit::Modified{std::make_unique<Entity>(entity)});
    }
    entity.linetype = std::move(linetype);
    notify(ChangeKind::Modified, h);
    return true;
}

bool Drawing::setVisible(Handle h, bool visible) {
    auto it = m_slotOf.find(h.value());
    if (it == m_slotOf.end()) {
        return false;
    }
    Entity& entity = *m_slots[it->second];
    if (entity.visible != visible && m_history != nullptr) {
        record(edit::Modified{std::make_unique<Entity>(entity)});
    }
    entity.visible = visible;
    notify(ChangeKind::Modified, h);
    return true;
}

bool Drawing::setGeometry(Handle h, Geometry geometry) {
    auto it = m_slotOf.find(h.value());
    if (it == m_slotOf.end()) {
        return false;
    }
    std::size_t slot = it->second;
    // Compared first so that setting equal geometry records nothing; the copy is taken while the
    // slot still holds the old shape.
    if (m_history != nullptr && m_slots[slot]->geometry != geometry) {
        record(edit::Modified{std::make_unique<Entity>(*m_slots[slot])});
    }
    // An index entry is identified by slot and handle together with its box. The old entry goes
    // while m_boxes still has the old box, and either step is skipped when its box is empty.
    SpatialIndex::Entry indexed{static_cast<SpatialIndex::Slot>(slot), h.value()};
    if (!m_boxes[slot].isEmpty()) {
        m_index.remove(m_boxes[slot], indexed);
    }
    m_boxes[slot] = boundingBox(geometry);
    if (!m_boxes[slot].isEmpty()) {
        m_index.insert(m_boxes[slot], indexed);
    }
    m_slots[slot]->geometry = std::move(geometry);
    notify(ChangeKind::Modified, h);
    return true;
}

void Drawing::layerAppended() {
    // While the index is stale there is nothing to maintain, since the next look-up reads the
    // whole table, including this layer. Otherwise one insertion is enough, as appending moves no
    // other layer.
    if (!m_layerByNameStale) {
        m_layerByName.emplace(folded(m_layers.back().name), m_layers.size() - 1);
    }
}

std::size_t Drawing::layerPlace(std::string_view name) const {
    if (m_layerByNameStale) {
        m_layerByName.clear();
        for (std::size_t i = 0; i < m_layers.size(); ++i) {
            m_layerByName.emplace(folded(m_layers[i].name), i);
        }
        m_layerByNameStale = false;
    }
    // Names that differ only in case share a key: "Walls" and "WALLS" are both filed under
    // "walls". The exact comparison picks the right one among them.
    const auto [from, to] = m_layerByName.equal_range(folded(name));
    for (auto it = from; it != to; ++it) {
        if (m_layers[it->second].name == name) {
            return it->second;
        }
    }
    return std::string::npos;
}

const Layer* Drawing::findLayer(std::string_view name) const {
    const std::size_t at = layerPlace(name);
    return at == std::string::npos ? nullptr : &m_layers[at];
}

const Layer* Drawing::findLayerIgnoringCase(std::string_view name) const {
    layerPlace(name); // brings the index up to date
    const auto [from, to] = m_layerByName.equal_range(folded(name));
    std::size_t first = std::string::npos;
    for (auto it = from; it != to; ++it) {
        // The order of equal keys in the multimap says nothing about table order, so the smallest
        // place is sought. npos is the largest size_t, which makes it a fitting start value and
        // the mark for nothing found.
        first = std::min(first, it->second);
    }
    return first == std::string::npos ? nullptr : &m_layers[first];
}

void Drawing::setLayerColour(const std::string& name, int c) {
    if (name.empty()) {
        throw DrawingError("a layer needs a name");
    }
    // Narrower than checkColour: an entity may have 0 or 256, a layer may not.
    if (c < 1 || c > 255) {
        throw DrawingError("layer colour " + std::to_string(c) + " is outside 1..255");
    }
    const std::size_t at = layerPlace(name);
    // Recorded before the table changes, as the edit copies it whole. A layer that already has
    // this colour adds no edit.
    if (m_history != nullptr && (at == std::string::npos || m_layers[at].colour != c)) {
        record(edit::Layers{m_layers, m_currentLayer});
    }
    if (at == std::string::npos) {
        m_layers.push_back(Layer{name, c});
        layerAppended();
    } else {
        m_layers[at].colour = c;
    }
    notify(ChangeKind::Layers, Handle());
}

// The change is tried on a copy, so the table is intact when it is recorded and a callback that
// changes nothing leaves no undo edit. The callback must not alter the name, because the name
// index is not marked stale here.
bool Drawing::changeLayer(std::string_view name, const std::function<void(Layer&)>& change) {
    const std::size_t at = layerPlace(name);
    if (at == std::string::npos) {
        return false;
    }
    const auto it = m_layers.begin() + static_cast<std::ptrdiff_t>(at);
    Layer changed = *it;
    change(changed);
    if (!(changed == *it)) {
        if (m_history != nullptr) {
            record(edit::Layers{m_layers, m_currentLayer});
        }
        *it = std::move(changed);
        countHiddenLayers();
    }
    notify(ChangeKind::Layers, Handle());
    return true;
}

// Recounted from the table in full, so a layer that is both off and frozen counts once and no
// caller has to track which flag flipped.
void Drawing::countHiddenLayers() {
    m_layersOff = static_cast<std::size_t>(
        std::count_if(m_layers.begin(), m_layers.end(), [](const Layer& l) { return !l.on || l.frozen; }));
}

bool Drawing::setLayerOn(std::string_view name, bool on) {
    return changeLayer(name, [on](Layer& l) { l.on = on; });
}

bool Drawing::setLayerFrozen(std::string_view name, bool frozen) {
    return changeLayer(name, [frozen](Layer& l) { l.frozen = frozen; });
}

bool Drawing::setLayerLocked(std::string_view name, bool locked) {
    return changeLayer(name, [locked](Layer& l) { l.locked = locked; });
}

bool Drawing::removeLayer(std::string_view name) {
    const std::size_t at = layerPlace(name);
    // The comparisons are exact, like the look-up, so the current layer is protected under
    // precisely the spelling stored for it.
    if (at == std::string::npos || name == "0" || name == m_currentLayer) {
        return false;
    }
    if (m_history != nullptr) {
        record(edit::Layers{m_layers, m_currentLayer});
    }
    m_layers.erase(m_layers.begin() + static_cast<std::ptrdiff_t>(at));
    layersReplaced(); // the places after it moved
    countHiddenLayers();
    notify(ChangeKind::Layers, Handle());
    return true;
}

bool Drawing::isLayerUsed(std::string_view name) const {
    // A scan over the live entities by exact layer name; its cost grows with the drawing, as no
    // count per layer is kept.
    return std::any_of(begin(), end(), [&](const Entity& e) { return e.layer == name; });
}

bool Drawing::isLayerShown(std::string_view name) const {
    // With no layer hidden the answer needs no hashing, which matters when it is asked once per
    // entity.
    if (m_layersOff == 0) {
        return true;
    }
    const Layer* layer = findLayer(name);
    return layer == nullptr || (layer->on && !layer->frozen);
}

bool Drawing::isLayerLocked(std::string_view name) const {
    const Layer* layer = findLayer(name);
    return layer != nullptr && layer->locked;
}

bool Drawing::setCurrentLayer(std::string_view name) {
    if (findLayer(name) == nullptr) {
        return false;
    }
    if (m_history != nullptr && m_currentLayer != name) {
        record(edit::Layers{m_layers, m_currentLayer});
    }
    m_currentLayer = std::string(name);
    notify(ChangeKind::Layers, Handle());
    return true;
}

// Sends no notification of its own; the methods that call it end with one. The table is copied for
// the edit only when a history is there to take it.
void Drawing::ensureLayer(const std::string& name) {
    if (!findLayer(name)) {
        if (m_history != nullptr) {
            record(edit::Layers{m_layers, m_currentLayer});
        }
        m_layers.push_back(Layer{name, colour::kWhite});
        layerAppended();
    }
}

// Handles three cases: a slot past the end appends, an empty slot is filled in place, and an
// occupied one makes room by shifting the entities from there on. The entity must bring its own
// free handle, since undo depends on getting the same one back.
Handle Drawing::restore(Entity entity, std::size_t slot) {
    const History::Step step(*this);
    checkColour(entity.colour);
    checkLayerName(entity.layer);
    const Handle h = entity.handle;
    if (h.isNull() || m_slotOf.contains(h.value())) {
        throw DrawingError("handle " + h.text() + " is taken");
    }
    bool shifted = false;
    ensureLayer(entity.layer);
    if (slot >= m_slots.size()) {
        slot = m_slots.size();
        m_slots.emplace_back();
        m_boxes.emplace_back();
        m_handles.emplace_back();
    } else if (m_slots[slot].has_value()) {
        // Compacted since it was erased: open a slot there (rare, so the whole index is rebuilt).
        m_slots.emplace(m_slots.begin() + static_cast<std::ptrdiff_t>(slot));
        m_boxes.emplace(m_boxes.begin() + static_cast<std::ptrdiff_t>(slot));
        m_handles.emplace(m_handles.begin() + static_cast<std::ptrdiff_t>(slot));
        // With slots A, B, C and an entity restored at 1, B and C move to 2 and 3. The handles
        // have already been shifted, so each one read here belongs to the entity now in slot s.
        for (std::size_t s = slot + 1; s < m_slots.size(); ++s) {
            if (m_slots[s]) {
                m_slotOf[m_handles[s].value()] = s;
            }
        }
        // Every entry from the opened slot on carries an outdated number. The rebuild waits until
        // the restored entity's box and handle are set, so that it is included.
        m_index.clear();
        shifted = true;
    }
    m_nextHandle = std::max(m_nextHandle, h.value() + 1);
    m_boxes[slot] = boundingBox(entity.geometry);
    m_handles[slot] = h;
    m_slots[slot] = std::move(entity);
    m_slotOf.emplace(h.value(), slot);
    ++m_live;
    if (shifted) {
        rebuildIndex();
    } else if (!m_boxes[slot].isEmpty()) {
        m_index.insert(m_boxes[slot], {static_cast<SpatialIndex::Slot>(slot), h.value()});
    }
    record(edit::Added{h});
    notify(ChangeKind::Added, h);
    return h;
}

bool Drawing::replace(Entity entity) {
    const History::Step step(*this);
    checkColour(entity.colour);
    checkLayerName(entity.layer);
    auto it = m_slotOf.find(entity.handle.value());
    if (it == m_slotOf.end()) {
        return false;
    }
    const std::size_t slot = it->second;
    const SpatialIndex::Entry indexed{static_cast<SpatialIndex::Slot>(slot), entity.handle.value()};
    ensureLayer(entity.layer);
    if (!m_boxes[slot].isEmpty()) {
        m_index.remove(m_boxes[slot], indexed);
    }
    m_boxes[slot] = boundingBox(entity.geometry);
    if (!m_boxes[slot].isEmpty()) {
        m_index.insert(m_boxes[slot], indexed);
    }
    const Handle h = entity.handle;
    // The old state is moved out while the new one goes in, so the edit needs no copy. Unlike the
    // single-property setters, this records an edit without comparing the two.
    Entity before = std::exchange(*m_slots[slot], std::move(entity));
    record(edit::Modified{std::make_unique<Entity>(std::move(before))});
    notify(ChangeKind::Modified, h);
    return true;
}

void Drawing::setLayers(std::vector<Layer> layers, std::string current) {
    // The old table and name are swapped out straight into the edit; without a history, record
    // just lets them go.
    record(edit::Layers{std::exchange(m_layers, std::move(layers)), std::exchange(m_currentLayer, std::move(current))});
    layersReplaced();
    countHiddenLayers();
    notify(ChangeKind::Layers, Handle());
}

void Drawing::record(Edit edit) {
    if (m_history != nullptr) {
        m_history->record(std::move(edit));
    }
}

void Drawing::notify(ChangeKind kind, Handle h) {
    // The revision rises even with no observers, since a view may poll it instead of subscribing.
    ++m_revision;
    if (!m_observers.empty()) {
        m_observers.notify(Change{kind, h});
    }
}

Drawing::const_iterator Drawing::begin() const {
    // The iterator's constructor skips leading empty slots, so begin equals end when no slot is
    // filled.
    return const_iterator(m_slots.data(), m_slots.data() + m_slots.size());
}

Drawing::const_iterator Drawing::end() const {
    return const_iterator(m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size());
}

bool Drawing::compactIfSparse(std::size_t& follow) {
    // Compacting renumbers slots. An erased entity the history holds goes back to its own slot, so that
    // slot stays (empty) and the history learns its new number; `follow`, the slot of an erase being
    // recorded, stays too. Nothing moves while a step is undone or redone: its edits are in neither stack.
    History* history = m_history;
    if (history != nullptr && history->isApplying()) {
        return false;
    }
    // Each compaction walks the slots and the history's edits, so it waits until the slots it can drop
    // outnumber the entities and a quarter of the edits: its cost per erased entity stays constant.
    const std::size_t empty = m_slots.size() - m_live;
    // The extra one stands for the erase in progress, which the history has not recorded yet but
    // whose slot must survive too.
    const std::size_t waiting = history != nullptr ? history->erasedCount() + 1 : 0;
    const std::size_t edits = history != nullptr ? history->editCount() : 0;
    // Guards the unsigned subtraction, which would otherwise wrap to a huge number when fewer
    // slots are empty than are waiting.
    const std::size_t spare = empty > waiting ? empty - waiting : 0;
    // With 500 entities and no history, 1024 empty slots are enough; with 2000 it takes 2001. With
    // a history of 4000 edits and 500 entities, the spare slots must exceed 1500.
    if (spare < kCompactMinimum || spare <= m_live + edits / 4) {
        return false;
    }
    std::vector<bool> kept;
    std::vector<std::size_t> renumbered;
    if (history != nullptr) {
        kept.assign(m_slots.size(), false);
        history->forEachSlot([&kept](std::size_t& slot) {
            // A recorded slot may lie past the end of the array. It is left as it is in both
            // passes, and restore appends for such a number.
            if (slot < kept.size()) {
                kept[slot] = true;
            }
        });
        if (follow < kept.size()) {
            kept[follow] = true;
        }
        renumbered.resize(m_slots.size());
    }
    std::size_t to = 0;
    const std::size_t followed = follow;
    for (std::size_t from = 0; from < m_slots.size(); ++from) {
        // Compared with the saved original, because follow itself changes here and its new value
        // could match a later slot.
        if (from == followed) {
            follow = to;
        }
        if (history != nullptr) {
            // A dropped slot gets the number of the next one kept. With A in 0, nothing in 1, a
            // slot the history holds in 2 and B in 3, the numbers become 0, 1, 1 and 2.
            renumbered[from] = to;
        }
        if (m_slots[from] || (history != nullptr && kept[from])) {
            // Since to never passes from, no slot is overwritten before it has been read. Skipping
            // equal positions avoids moving an entity onto itself.
            if (to != from) {
                m_slots[to] = std::move(m_slots[from]);
                m_boxes[to] = m_boxes[from];
                m_handles[to] = m_handles[from];
            }
            if (m_slots[to]) {
                m_slotOf[m_slots[to]->handle.value()] = to;
            }
            ++to;
        }
    }
    // The tail still has filled slots whose entities were moved forward; cutting all three arrays
    // to the same length drops them.
    m_slots.resize(to);
    m_boxes.resize(to);
    m_handles.resize(to);
    rebuildIndex();
    if (history != nullptr) {
        history->forEachSlot([&renumbered](std::size_t& slot) {
            if (slot < renumbered.size()) {
                slot = renumbered[slot];
            }
        });
    }
    return true;
}

// Relies on boxes and handles already matching the slots, so callers finish all their changes to
// the three arrays first. The entries are handed over in a single bulk build.
void Drawing::rebuildIndex() {
    std::vector<std::pair<Box, SpatialIndex::Entry>> entries;
    entries.reserve(m_live);
    for (std::size_t slot = 0; slot < m_slots.size(); ++slot) {
        if (m_slots[slot] && !m_boxes[slot].isEmpty()) {
            entries.emplace_back(m_boxes[slot],
                                 SpatialIndex::Entry{static_cast<SpatialIndex::Slot>(slot), m_handles[slot].value()});
        }
    }
    m_index.rebuild(entries);
}

} // namespace drawhost::model
