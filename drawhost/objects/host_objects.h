#pragma once
// Inside the object model: the served object classes and the state they share.

#include "drawhost/objects/call_log.h"
#include "drawhost/objects/dispatch_base.h"
#include "drawhost/objects/events.h"
#include "drawhost/objects/host_model.h"

#include "drawhost/input/request.h"
#include "drawhost/input/session.h"
#include "drawhost/model/drawing.h"
#include "drawhost/model/filter.h"
#include "drawhost/model/history.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace drawhost::objects::detail {

class ApplicationObject;
class DocumentObject;
class UtilityObject;
class ModelSpaceObject;
class SelectionSetsObject;
class SelectionSetObject;
class EntityObject;
class DocumentsObject;
class LayersObject;
class LayerObject;
class BlocksObject;
class BlockObject;

// The host's status codes for refusals (the scode of the host exception).
namespace scode {
constexpr ole::Status kArgumentCount = ole::status::kBadParamCount;
constexpr ole::Status kArgumentKind = ole::status::kTypeMismatch;
constexpr ole::Status kArgumentValue = ole::status::kInvalidArgument;
constexpr ole::Status kCancelled = ole::status::kCancelled;
constexpr ole::Status kRefused = ole::status::kFail;
} // namespace scode

class ApplicationObject final : public HostObject {
public:
    explicit ApplicationObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "Application"; }

    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
};

class DocumentObject final : public HostObject {
public:
    explicit DocumentObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "Document"; }

    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
};

class UtilityObject final : public HostObject {
public:
    explicit UtilityObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "Utility"; }

    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();

private:
    // The code of member `which` (an index of utility.cpp's list of members).
    void runMember(std::size_t which, Call& call, HostState& state);

    input::InputOptions m_nextOptions; // from InitializeUserInput, for the next request only
    std::string m_lastInput;           // the keyword or text GetInput returns
};

class ModelSpaceObject final : public HostObject {
public:
    explicit ModelSpaceObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "ModelSpace"; }

    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
};

class SelectionSetsObject final : public HostObject {
public:
    explicit SelectionSetsObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "SelectionSets"; }

    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
};

class SelectionSetObject final : public HostObject {
public:
    SelectionSetObject(std::weak_ptr<HostState> state, std::string name)
        : HostObject(std::move(state)), m_name(std::move(name)) {}
    std::string logName() const override { return "SelectionSet " + m_name; }

    const std::string& name() const { return m_name; }
    bool isDeleted() const { return m_deleted; }
    void markDeleted();
    // Forgets every item (the drawing was replaced as a whole).
    void clearItems();
    // The items still in the drawing, in the order they were selected.
    const std::vector<model::Handle>& items(const model::Drawing& drawing);
    void append(const std::vector<model::Handle>& handles);

    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();

protected:
    void checkUsable(const Call& call) const override;

private:
    // The code of member `which` (an index of selection_set.cpp's list of members).
    void runMember(std::size_t which, Call& call, HostState& state);
    model::Filter filterOf(const Call& call, std::size_t typesPosition) const;
    void remove(const std::vector<model::Handle>& handles);

    std::string m_name;
    bool m_deleted = false;
    std::vector<model::Handle> m_items;
    std::unordered_set<std::uint64_t> m_members;
    std::optional<std::uint64_t> m_checkedAt; // the drawing's revision when m_items was last checked
};

// An entity: the members every entity has (ids 1 to 99; today's 1 to 7 never move) and those of its
// kind (ids from 100), one table per kind of entity ("Line", "Circle", ...), in entity_members.cpp.
// An entity never changes its kind, so its object's table is fixed when it is made.
class EntityObject final : public HostObject {
public:
    EntityObject(std::weak_ptr<HostState> state, model::Handle handle, model::EntityKind kind)
        : HostObject(std::move(state)), m_handle(handle), m_kind(kind) {}
    std::string logName() const override { return "Entity " + m_handle.text(); }
    model::Handle handle() const { return m_handle; }
    // The state it belongs to, to tell this drawing's entities from another's.
    const HostState* owner() const;

    const KindTable& table() const override { return kindTable(m_kind); }
    static const KindTable& kindTable(model::EntityKind kind);

private:
    model::Handle m_handle;
    model::EntityKind m_kind;
};

// The block definitions the drawing's references use, each once, in the order first used (blocks used
// inside blocks after their user): the blocks a drawing's model knows (document.cpp).
std::vector<std::shared_ptr<const model::Block>> blocksOf(const model::Drawing& drawing);

// The tables of every kind of entity, in the order of model::EntityKind.
const std::vector<const KindTable*>& entityKindTables();

// A block attribute of a reference, read through its reference (GetAttributes).
class AttributeObject final : public HostObject {
public:
    AttributeObject(std::weak_ptr<HostState> state, model::Handle reference, std::size_t index)
        : HostObject(std::move(state)), m_reference(reference), m_index(index) {}
    std::string logName() const override { return "Attribute " + m_reference.text() + "." + std::to_string(m_index); }

    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();

private:
    model::Handle m_reference;
    std::size_t m_index;
};

// The documents drawhost holds: always one, the active document.
class DocumentsObject final : public HostObject {
public:
    explicit DocumentsObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "Documents"; }
    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
};

// The drawing's layer table.
class LayersObject final : public HostObject {
public:
    explicit LayersObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "Layers"; }
    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
};

// The block definitions the drawing's references use.
class BlocksObject final : public HostObject {
public:
    explicit BlocksObject(std::weak_ptr<HostState> state) : HostObject(std::move(state)) {}
    std::string logName() const override { return "Blocks"; }
    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
};

// A layer, known by its name: it refuses calls once the drawing has no layer of that name.
class LayerObject final : public HostObject {
public:
    LayerObject(std::weak_ptr<HostState> state, std::string name)
        : HostObject(std::move(state)), m_name(std::move(name)) {}
    std::string logName() const override { return "Layer " + m_name; }
    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();
    const std::string& name() const { return m_name; }
    const HostState* owner() const { return m_state.lock().get(); }

private:
    std::string m_name;
};

// A block definition of the drawing, known by its name.
class BlockObject final : public HostObject {
public:
    BlockObject(std::weak_ptr<HostState> state, std::string name)
        : HostObject(std::move(state)), m_name(std::move(name)) {}
    std::string logName() const override { return "Block " + m_name; }
    const KindTable& table() const override { return kindTable(); }
    static const KindTable& kindTable();

private:
    std::string m_name;
};

struct HostState {
    HostState(model::Drawing d, input::InputSession& s, HostSettings h)
        : drawing(std::move(d)), history(drawing), session(s), settings(std::move(h)) {}

    model::Drawing drawing;
    model::History history; // one undo step per call (HostObject::invoke)
    input::InputSession& session;
    HostSettings settings;
    CallLog log;
    EventSource events; // what subscribed clients are told
    std::function<std::string()> caller;
    std::uint64_t updates = 0;
    model::Observers<> updateObservers;

    ole::Ref<ApplicationObject> application;
    ole::Ref<DocumentObject> document;
    ole::Ref<UtilityObject> utility;
    ole::Ref<ModelSpaceObject> modelSpace;
    ole::Ref<SelectionSetsObject> selectionSets;
    std::vector<ole::Ref<SelectionSetObject>> sets; // in the order added
    std::map<std::uint64_t, ole::Ref<EntityObject>> entities;
    std::weak_ptr<HostState> self;
    ole::Ref<DocumentsObject> documents;
    ole::Ref<LayersObject> layers;
    ole::Ref<BlocksObject> blocks;
    std::map<std::string, ole::Ref<LayerObject>> layerObjects; // by exact name
    std::map<std::string, ole::Ref<BlockObject>> blockObjects;

    // The drawing's file: where it was last opened from or saved to ("" for none), and what a save
    // there would not write back. The document's Name is settings.documentName.
    std::string documentPath;
    std::vector<std::string> lostOnSave;
    int newDrawings = 0; // Drawing<N>.dxf for the next one Documents.Add makes
    HostModel::ProgramHooks hooks;
    // StartUndoMark's step, open until EndUndoMark or its caller leaves.
    std::unique_ptr<model::History::Step> undoMark;
    std::string undoMarkCaller;

    // A client's batch (Application.StartBatch until EndBatch or the client leaves): its calls are one
    // undo step and their events are told once, at its end; their records carry its number.
    struct Batch {
        std::uint64_t id = 0;
        std::string caller;
        // The step closes before the events are told, as around one call.
        std::unique_ptr<EventSource::Batch> events;
        std::unique_ptr<model::History::Step> step;
    };
    std::optional<Batch> batch;
    std::uint64_t batchesOpened = 0;
    void openBatch();
    // The number of the batch a record of the current caller belongs to; 0 for none.
    std::uint64_t batchOfCaller() const;

    // What a selection member just selected, kept in view (HostModel::shownSelection).
    std::vector<model::Handle> shown;
    model::Observers<> shownObservers;
    void show(std::vector<model::Handle> handles);
    model::Subscription drawingObserver; // last, so it goes first

    // The one object of an entity (the same object every time, so a client can compare them).
    ole::Ref<EntityObject> entityObject(model::Handle h);
    ole::Ref<LayerObject> layerObject(const std::string& name);
    ole::Ref<BlockObject> blockObject(const std::string& name);
    std::string currentCaller() const { return caller ? caller() : std::string(); }
    void update();
};

// Which answers besides a value a member takes; the others refuse the call.
enum class Accept { ValueOnly, ValueOrEmpty, ValueEmptyOrText };

// Runs one input request for `call` (the caller and the drawing filled in) and returns its answer.
// Refuses the call when it was cancelled or answered in a way the member does not take; a keyword or
// text answer is kept in `lastInput` first (GetInput returns it).
input::Answer runRequest(Call& call, HostState& state, input::InputRequest::Setup setup, Accept accept,
                         std::string* lastInput);

// An object with one reference for a result (kind 9).
ole::Variant objectResult(ole::Dispatch* object);
ole::Variant textResult(std::string_view utf8);
ole::Variant int32Result(std::int32_t value);
ole::Variant doubleResult(double value);
ole::Variant pointResult(const model::Point3& p);

} // namespace drawhost::objects::detail
