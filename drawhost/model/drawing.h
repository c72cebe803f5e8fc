#pragma once
// A drawing: entities owned in insertion (= drawing) order, a layer table, a spatial index kept in step,
// and a revision counter with observers so a view knows when to repaint. A history (history.h) attached
// to it is given every change as the edit that undoes it.

#include "drawhost/model/entity.h"
#include "drawhost/model/geometry.h"
#include "drawhost/model/observers.h"
#include "drawhost/model/spatial_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace drawhost::model {

struct Layer {
    std::string name;
    int colour = colour::kWhite; // 1..255
    bool on = true;              // an off layer is neither drawn nor picked by a person
    bool frozen = false;         // a frozen one neither, as an off one
    bool locked = false;         // a locked one is drawn and picked, but its entities refuse edits
    friend bool operator==(const Layer&, const Layer&) = default;
};

enum class ChangeKind {
    Added,    // handle: the new entity
    Erased,   // handle: the entity that is gone
    Modified, // handle: the entity whose colour, layer or geometry changed
    Layers,   // the layer table changed; handle is null
    Reset,    // everything may have changed (assigned from another drawing, cleared); handle is null
};

struct Change {
    ChangeKind kind;
    Handle handle;
};

// What a file held beyond the model (its tables, blocks, objects, the entities the model does not hold),
// kept by the file reader for the file writer; opaque to the model. Immutable and shared, so copies of a
// drawing share it; emptying a drawing drops it.
class FileContent {
public:
    virtual ~FileContent() = default;
    // The linetypes the file defines (its linetype table), which its entities may name.
    virtual std::vector<std::string> linetypes() const { return {}; }
    // Why a new entity of this kind cannot be saved into the file (its version has no such kind); empty
    // when it can.
    virtual std::string cannotHold(EntityKind /*kind*/) const { return {}; }
};

class Drawing;
class History;

// What undoes one change of a drawing: a drawing with a history makes one for every change it takes.
// Entities are held boxed, so the edit of an added entity (most of a client's calls) stays small.
namespace edit {
struct Added {
    Handle handle; // undone by erasing it
};
struct Erased {
    std::unique_ptr<Entity> entity;
    std::size_t slot; // its place in drawing order, where undo puts it back
};
struct Modified {
    std::unique_ptr<Entity> before; // its whole state before the change
};
struct Layers {
    std::vector<Layer> before; // the layer table before the change
    std::string currentBefore; // and the current layer
};
struct Reset {
    std::shared_ptr<Drawing> before; // the whole drawing before it was replaced or cleared
};
} // namespace edit
using Edit = std::variant<edit::Added, edit::Erased, edit::Modified, edit::Layers, edit::Reset>;

// A caller's mistake in using a drawing (a taken handle, a colour out of range).
class DrawingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Drawing {
public:
    using Observer = std::function<void(const Change&)>;

    // Handles the drawing gives start here; lower values are left for a file's tables.
    static constexpr std::uint64_t kFirstHandle = 0x100;

    Drawing();
    ~Drawing();
    Drawing(const Drawing& other);            // copies entities and layers, not observers
    Drawing(Drawing&& other) noexcept;        // takes entities and layers, not observers
    Drawing& operator=(const Drawing& other); // keeps its own observers and tells them Reset
    Drawing& operator=(Drawing&& other);      // the same; observers must not throw

    // Adds at the end of the drawing order and returns the handle. A null entity.handle gets the next free
    // handle; a non-null one is kept if free, else DrawingError. The entity's layer joins the layer table
    // (colour white) if missing. Throws DrawingError for a colour outside 0..256 or an empty layer name.
    Handle add(Entity entity);
    // Adds many at once (one index build, one Reset notification); the same rules as add, all or nothing.
    void addAll(std::vector<Entity> entities);
    // The same for entities held as slots (each must hold one), taking the vector's storage for the
    // drawing's own when the drawing holds no entity: a file's read then never holds every entity twice,
    // nor a second table of their handles.
    void adoptAll(std::vector<std::optional<Entity>> entities);
    // Removes the entity; false if there is none with that handle.
    bool erase(Handle h);
    void clear();

    const Entity* find(Handle h) const;
    bool contains(Handle h) const { return find(h) != nullptr; }
    std::size_t size() const { return m_live; }
    bool isEmpty() const { return m_live == 0; }

    // Changes of one entity; false if there is none with that handle.
    bool setColour(Handle h, int colour); // DrawingError outside 0..256
    bool setLayer(Handle h, std::string layer);
    bool setGeometry(Handle h, Geometry geometry);
    bool setLinetype(Handle h, std::string linetype); // "" is by layer
    bool setVisible(Handle h, bool visible);

    // Layer table in the order layers were added; layer "0" always exists.
    const std::vector<Layer>& layers() const { return m_layers; }
    const Layer* findLayer(std::string_view name) const; // exact name
    // The first layer in table order whose name equals `name` with ASCII case ignored, as clients name
    // layers. Both look-ups go through an index by name, not a scan of the table.
    const Layer* findLayerIgnoringCase(std::string_view name) const;
    // Adds the layer or changes its colour. DrawingError for an empty name or a colour outside 1..255.
    void setLayerColour(const std::string& name, int colour);
    // Turns a layer on or off; false if there is no layer of that name.
    bool setLayerOn(std::string_view name, bool on);
    // Freezes or thaws, locks or unlocks a layer; false if there is no layer of that name.
    bool setLayerFrozen(std::string_view name, bool frozen);
    bool setLayerLocked(std::string_view name, bool locked);
    // Takes a layer out of the table; false if there is none of that name, or it is "0" or the current
    // layer. Entities on it keep its name (the caller refuses a layer in use: isLayerUsed).
    bool removeLayer(std::string_view name);
    // Whether any entity is on the layer.
    bool isLayerUsed(std::string_view name) const;
    // Whether entities on the layer are shown; a name the table lacks counts as shown.
    bool isLayerShown(std::string_view name) const;
    // Whether the layer exists and is locked: its entities are read and selected, never edited.
    bool isLayerLocked(std::string_view name) const;
    bool hasLayersOff() const { return m_layersOff != 0; }
    // The layer new entities of a person's commands go on; "0" until set.
    const std::string& currentLayer() const { return m_currentLayer; }
    // False if there is no layer of that name.
    bool setCurrentLayer(std::string_view name);

    // The history recording this drawing's changes, or null.
    History* history() const { return m_history; }
    // What undo and redo change a drawing with (each is an edit of its own, so it can be undone too):
    // puts an erased entity back at `slot`, its place in drawing order, when that slot is empty, else at
    // the end (DrawingError when its handle is taken); gives the entity with entity.handle this whole
    // state (false if there is none); replaces the layer table and the current layer.
    Handle restore(Entity entity, std::size_t slot);
    bool replace(Entity entity);
    void setLayers(std::vector<Layer> layers, std::string current);

    // Grows by one with every change; a view compares it with the value it last drew.
    std::uint64_t revision() const { return m_revision; }
    [[nodiscard]] Subscription subscribe(Observer observer) { return m_observers.subscribe(std::move(observer)); }

    // The next handle add() would give.
    Handle nextHandle() const { return Handle(m_nextHandle); }
    // Handles below end belong to the file's own objects: add() gives none of them from now on.
    void reserveHandlesBelow(std::uint64_t end) { m_nextHandle = std::max(m_nextHandle, end); }

    const std::shared_ptr<const FileContent>& fileContent() const { return m_fileContent; }
    void setFileContent(std::shared_ptr<const FileContent> content) { m_fileContent = std::move(content); }

    // Entities in drawing order. Iterators stay valid until the drawing changes.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entity;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entity*;
        using reference = const Entity&;

        const_iterator() = default;
        reference operator*() const { return **m_slot; }
        pointer operator->() const { return &**m_slot; }
        const_iterator& operator++() {
            ++m_slot;
            skipErased();
            return *this;
        }
        const_iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_slot == b.m_slot; }

    private:
        friend class Drawing;
        const_iterator(const std::optional<Entity>* slot, const std::optional<Entity>* end) : m_slot(slot), m_end(end) {
            skipErased();
        }
        void skipErased() {
            while (m_slot != m_end && !m_slot->has_value()) {
                ++m_slot;
            }
        }
        const std::optional<Entity>* m_slot = nullptr;
        const std::optional<Entity>* m_end = nullptr;
    };
    const_iterator begin() const;
    const_iterator end() const;

    // For the selection functions: the index over (bounding box, slot), and slot access. A slot is an
    // entity's place in drawing order; slots grow with add and are renumbered only by compaction.
    const SpatialIndex& index() const { return m_index; }
    std::size_t slotCount() const { return m_slots.size(); }
    const Entity* entityAt(std::size_t slot) const;
    // The slot's bounding box as indexed, and its entity's handle (null for an empty slot); kept beside
    // the entities so a selection need not touch them.
    const Box& boxAt(std::size_t slot) const { return m_boxes[slot]; }
    Handle handleAt(std::size_t slot) const { return m_handles[slot]; }

private:
    friend class History;
    void record(Edit edit);
    void notify(ChangeKind kind, Handle h);
    void ensureLayer(const std::string& name);
    // Changes the named layer with `change` (one undo step's edit when it changes anything).
    bool changeLayer(std::string_view name, const std::function<void(Layer&)>& change);
    void countHiddenLayers();
    // Renumbers slots when most are empty; `follow`, a slot, becomes where an entity put back there
    // would now go. False when it did nothing.
    bool compactIfSparse(std::size_t& follow);
    void leaveEmpty() noexcept;
    void dropEntities() noexcept;
    void rebuildIndex();
    // The place of the layer named exactly `name` in m_layers, or npos.
    std::size_t layerPlace(std::string_view name) const;
    void layersReplaced() { m_layerByNameStale = true; }
    void layerAppended(); // m_layers grew by one at its end

    std::vector<std::optional<Entity>> m_slots;              // erased entities leave an empty slot
    std::unordered_map<std::uint64_t, std::size_t> m_slotOf; // handle value -> slot
    std::size_t m_live = 0;
    std::uint64_t m_nextHandle = kFirstHandle;
    std::vector<Layer> m_layers;
    // ASCII-folded name -> place in m_layers; rebuilt on first use after the table was replaced.
    mutable std::unordered_multimap<std::string, std::size_t> m_layerByName;
    mutable bool m_layerByNameStale = true;
    std::string m_currentLayer = "0";
    std::size_t m_layersOff = 0;   // layers off or frozen: isLayerShown needs no look-up while there are none
    std::vector<Box> m_boxes;      // per slot, as indexed (the index needs it to remove an entry)
    std::vector<Handle> m_handles; // per slot
    SpatialIndex m_index;
    std::uint64_t m_revision = 0;
    Observers<const Change&> m_observers;
    std::shared_ptr<const FileContent> m_fileContent;
    History* m_history = nullptr; // not copied or moved with the contents
};

} // namespace drawhost::model
