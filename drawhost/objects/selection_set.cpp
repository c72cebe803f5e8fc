// A named selection set: what it holds, and the ways of selecting into it.

#include "drawhost/objects/host_objects.h"

#include "drawhost/model/selection.h"

#include "ole/safearray.h"
#include "ole/string.h"

#include <cmath>

namespace drawhost::objects::detail {

namespace {

enum SetMember : std::size_t {
    kName,
    kCount,
    kItem,
    kAddItems,
    kRemoveItems,
    kClear,
    kErase,
    kDelete,
    kSelect,
    kSelectAtPoint,
    kSelectByPolygon,
    kSelectOnScreen,
};
// Selection modes of Select and SelectByPolygon.
namespace mode {
// Clients send these numbers, so they are part of the interface and cannot be renumbered. Select
// carries out 0, 1 and 5, SelectByPolygon carries out 2, 6 and 7, and both refuse 3 and 4.
constexpr std::int32_t kWindow = 0;
constexpr std::int32_t kCrossing = 1;
constexpr std::int32_t kFence = 2;
constexpr std::int32_t kPrevious = 3;
constexpr std::int32_t kLast = 4;
constexpr std::int32_t kAll = 5;
constexpr std::int32_t kWindowPolygon = 6;
constexpr std::int32_t kCrossingPolygon = 7;
} // namespace mode

// Selection works in the x, y plane, so z is dropped: (10, 20, 5) becomes (10, 20).
model::Point2 flat(const model::Point3& p) { return {p.x, p.y}; }

// The handles of entity objects of this drawing that still exist.
std::vector<model::Handle> entitiesOf(const Call& call, const HostState& state, std::size_t position) {
    // The whole list is checked before the caller adds or removes anything, so one bad element
    // leaves the membership of the set as it was. The code after each refuse relies on refuse not
    // returning.
    std::vector<model::Handle> handles;
    const std::vector<ole::Dispatch*> objects = call.objects(position, "objects");
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto* entity = dynamic_cast<const EntityObject*>(objects[i]);
        const std::string element = call.argument(position, "objects") + " element " + std::to_string(i);
        // The cast gives null for an object of another type. The owner is compared as well,
        // because a handle is looked up in this drawing alone and the same value could name a
        // different entity in another one.
        if (entity == nullptr || entity->owner() != &state) {
            call.refuse(scode::kArgumentValue, element + " is not an entity of this drawing");
        }
        // A client can hold an entity object longer than the entity exists, so the handle is
        // looked up again here.
        if (!state.drawing.contains(entity->handle())) {
            call.refuse(scode::kArgumentValue,
                        element + ": the entity " + entity->handle().text() + " has been erased");
        }
        handles.push_back(entity->handle());
    }
    return handles;
}

} // namespace

// The flag makes invokeMember refuse later calls from clients that still hold a reference to the
// object.
void SelectionSetObject::markDeleted() {
    m_deleted = true;
    clearItems();
}

// These three fields change together: m_items holds the handles in the order they were added,
// m_members holds their values for duplicate checks, and m_checkedAt is the drawing revision at
// which the list was last compared with the drawing. Resetting it costs one pass at the next
// items().
void SelectionSetObject::clearItems() {
    m_items.clear();
    m_members.clear();
    m_checkedAt.reset();
}

// Returns the list itself, not a copy, so a caller that goes on to change the set must copy it
// first, as Erase does.
const std::vector<model::Handle>& SelectionSetObject::items(const model::Drawing& drawing) {
    // Entities erased by any means leave every set. Only a changed drawing can have erased any, so a
    // client walking the set item by item pays for this once, not once per item.
    if (m_checkedAt == drawing.revision()) {
        return m_items;
    }
    // With A, B and C held and checked at revision 7, erasing B moves the drawing on, say to 8.
    // The next call drops B, keeps A and C in order and records 8, and calls after that return at
    // once until the revision changes again.
    std::erase_if(m_items, [&](model::Handle h) {
        if (drawing.contains(h)) {
            return false;
        }
        // The value must leave m_members too: left behind, it would make append skip this handle
        // if it were ever selected again.
        m_members.erase(h.value());
        return true;
    });
    m_checkedAt = drawing.revision();
    return m_items;
}

// The handles must exist in the drawing now. append leaves m_checkedAt alone, so items() would not
// notice a dead one until the next revision. Duplicates are dropped and the first position is
// kept: 5, 7 with 7, 9 appended gives 5, 7, 9.
void SelectionSetObject::append(const std::vector<model::Handle>& handles) {
    for (const model::Handle h : handles) {
        if (m_members.insert(h.value()).second) {
            m_items.push_back(h);
        }
    }
}

// Values leave m_members first, then one pass drops from the list whatever is no longer a member,
// which avoids a search of the list for each handle. Handles that were not in the set count as 0,
// and if nothing was removed the pass is skipped.
void SelectionSetObject::remove(const std::vector<model::Handle>& handles) {
    std::size_t removed = 0;
    for (const model::Handle h : handles) {
        removed += m_members.erase(h.value());
    }
    if (removed > 0) {
        std::erase_if(m_items, [&](model::Handle h) { return m_members.count(h.value()) == 0; });
    }
}

// The filter is a pair of optional arguments side by side: with typesPosition 4 the types are
// argument 4 and the data argument 5. Leaving out both gives a default Filter, and giving just one
// is refused.
model::Filter SelectionSetObject::filterOf(const Call& call, std::size_t typesPosition) const {
    const std::size_t dataPosition = typesPosition + 1;
    const bool hasTypes = call.supplied(typesPosition);
    const bool hasData = call.supplied(dataPosition);
    if (!hasTypes && !hasData) {
        return {};
    }
    if (hasTypes != hasData) {
        call.refuse(scode::kArgumentCount, "a filter needs both its types (argument " + std::to_string(typesPosition) +
                                               ") and its data (argument " + std::to_string(dataPosition) + ")");
    }
    const ole::SafeArray* types =
        call.typedArray(typesPosition, "filter types", ole::vt::kI2, "an array of 16-bit integers");
    const ole::SafeArray* data =
        call.typedArray(dataPosition, "filter data", ole::vt::kVariant, "an array of variants");
    // The loop below runs to n on both arrays, so the lengths must be equal before it starts: 2
    // types with 1 data element would read past the end of the data.
    const std::size_t n = ole::safeArrayElementCount(types);
    const std::size_t m = ole::safeArrayElementCount(data);
    if (n != m) {
        call.refuse(scode::kArgumentValue, "the filter types and data differ in length (" + std::to_string(n) +
                                               " and " + std::to_string(m) + ")");
    }
    std::vector<int> codes;
    std::vector<model::FilterValue> values;
    for (std::size_t i = 0; i < n; ++i) {
        codes.push_back(arrayElement(types, i).i2);
        // An element may itself refer to another variant, so the reference is followed before its
        // type is tested. A string is converted to UTF-8, and any other type has to be readable as
        // a 32-bit integer.
        const ole::Variant v = dereferenced(arrayElement(data, i));
        if (v.vt == ole::vt::kString) {
            values.emplace_back(ole::utf16ToUtf8(ole::stringView(v.str)));
        } else {
            values.emplace_back(call.int32Of(v, "filter data element " + std::to_string(i)));
        }
    }
    // A filter that the parser rejects becomes an argument error carrying the parser's own text.
    try {
        return model::parseFilter(codes, values);
    } catch (const model::FilterError& e) {
        call.refuse(scode::kArgumentValue, e.what());
    }
}

const KindTable& SelectionSetObject::kindTable() {
    namespace vt = ole::vt;
    using ole::Optional;
    constexpr ole::VarType kPoint = vt::kArray | vt::kR8;
    const ole::ParamDescription types{"filter types", vt::kArray | vt::kI2, Optional::Yes};
    const ole::ParamDescription data{"filter data", vt::kArray | vt::kVariant, Optional::Yes};
    static const KindTable table = KindTable::of<SelectionSetObject>(
        "SelectionSet", "A named set of entities, in the order they were selected",
        {
            {1,
             "Name",
             kGet,
             {},
             vt::kString,
             "the set's name",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kName, c, s); }},
            {2,
             "Count",
             kGet,
             {},
             vt::kI4,
             "how many entities the set holds",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kCount, c, s); }},
            {3,
             "Item",
             kMethod,
             {{"index", vt::kI4}},
             vt::kDispatch,
             "the entity at a 0-based index",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kItem, c, s); }},
            {4,
             "AddItems",
             kMethod,
             {{"objects", vt::kArray | vt::kDispatch}},
             vt::kVoid,
             "adds entities of this drawing (those already held stay where they are)",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kAddItems, c, s); }},
            {5,
             "RemoveItems",
             kMethod,
             {{"objects", vt::kArray | vt::kDispatch}},
             vt::kVoid,
             "takes entities out of the set (not out of the drawing)",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kRemoveItems, c, s); }},
            {6,
             "Clear",
             kMethod,
             {},
             vt::kVoid,
             "empties the set",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kClear, c, s); }},
            {7,
             "Erase",
             kMethod,
             {},
             vt::kVoid,
             "erases the set's entities from the drawing and empties the set",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kErase, c, s); }},
            {8,
             "Delete",
             kMethod,
             {},
             vt::kVoid,
             "removes the set from the collection; it refuses calls afterwards",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kDelete, c, s); }},
            {9,
             "Select",
             kMethod,
             {{"mode", vt::kI4},
              {"first corner", kPoint, Optional::Yes},
              {"opposite corner", kPoint, Optional::Yes},
              types,
              data},
             vt::kVoid,
             "adds what a window (0), a crossing window (1) or all (5) selects",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kSelect, c, s); }},
            {10,
             "SelectAtPoint",
             kMethod,
             {{"point", kPoint}, types, data},
             vt::kVoid,
             "adds the entity that lies at the point, within the pick aperture",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kSelectAtPoint, c, s); }},
            {11,
             "SelectByPolygon",
             kMethod,
             {{"mode", vt::kI4}, {"outline", vt::kArray | vt::kR8}, types, data},
             vt::kVoid,
             "adds what a fence (2), window polygon (6) or crossing polygon (7) selects; the outline is x, y, z "
             "per vertex",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kSelectByPolygon, c, s); }},
            {12,
             "SelectOnScreen",
             kMethod,
             {types, data},
             vt::kVoid,
             "asks the person to select at the command line and adds what they chose",
             [](SelectionSetObject& o, Call& c, HostState& s) { o.runMember(kSelectOnScreen, c, s); }},
        });
    return table;
}

void SelectionSetObject::checkUsable(const Call& call) const {
    if (m_deleted) {
        call.refuse(scode::kRefused, "the selection set \"" + m_name + "\" has been deleted");
    }
}

void SelectionSetObject::runMember(std::size_t index, Call& call, HostState& state) {
    const model::Drawing& drawing = state.drawing;
    if (index != kName && index != kCount && index != kItem) {
        state.show({}); // the set changes or selects anew
    }
    switch (index) {
    case kName:
        call.setResult(textResult(m_name));
        return;
    case kCount:
        call.setResult(int32Result(static_cast<std::int32_t>(items(drawing).size())));
        return;
    case kItem: {
        const std::int32_t i = call.int32(1, "index");
        const auto& held = items(drawing);
        if (i < 0 || static_cast<std::size_t>(i) >= held.size()) {
            std::string text = "index " + std::to_string(i) + " is out of range; the set ";
            text += held.empty() ? "is empty"
                                 : "holds " + std::to_string(held.size()) + (held.size() == 1 ? " object" : " objects");
            call.refuse(scode::kArgumentValue, text);
        }
        call.setResult(objectResult(state.entityObject(held[static_cast<std::size_t>(i)]).get()));
        return;
    }
    case kAddItems:
        append(entitiesOf(call, state, 1));
        return;
    case kRemoveItems:
        remove(entitiesOf(call, state, 1));
        return;
    case kClear:
        clearItems();
        return;
    case kErase: {
        const std::vector<model::Handle> doomed = items(drawing);
        // All or nothing: one entity on a locked layer keeps the whole set.
        for (const model::Handle h : doomed) {
            const model::Entity* e = state.drawing.find(h);
            if (e != nullptr && state.drawing.isLayerLocked(e->layer)) {
                call.refuse(scode::kRefused, "the set holds the entity " + h.text() + " on the locked layer \"" +
                                                 e->layer + "\"; nothing was erased");
            }
        }
        clearItems();
        for (const model::Handle h : doomed) {
            state.drawing.erase(h);
        }
        return;
    }
    case kDelete: {
        // The collection lets go of this set; the caller's reference keeps the object until released.
        const ole::Ref<SelectionSetObject> keep = ole::Ref<SelectionSetObject>::share(this);
        std::erase_if(state.sets, [this](const auto& set) { return set.get() == this; });
        markDeleted();
        return;
    }
    case kSelect: {
        const std::int32_t m = call.int32(1, "mode");
        switch (m) {
        case mode::kWindow:
        case mode::kCrossing: {
            const model::Point2 a = flat(call.point(2, "first corner"));
            const model::Point2 b = flat(call.point(3, "opposite corner"));
            const model::Filter filter = filterOf(call, 4);
            append(m == mode::kWindow ? model::selectWindow(drawing, a, b, filter)
                                      : model::selectCrossing(drawing, a, b, filter));
            return;
        }
        case mode::kAll:
            append(model::selectAll(drawing, filterOf(call, 4)));
            return;
        case mode::kFence:
        case mode::kWindowPolygon:
        case mode::kCrossingPolygon:
            call.refuse(scode::kArgumentValue,
                        "mode " + std::to_string(m) + " selects by an outline; use SelectByPolygon");
        case mode::kPrevious:
        case mode::kLast:
            call.refuse(scode::kArgumentValue,
                        "mode " + std::to_string(m) + " is not supported; use 0 (window), 1 (crossing) or 5 (all)");
        default:
            call.refuse(scode::kArgumentValue, "mode " + std::to_string(m) +
                                                   " is not a selection mode; use 0 (window), 1 (crossing) or 5 (all)");
        }
    }
    case kSelectAtPoint: {
        const model::Point3 p = call.point(1, "point");
        const model::Filter filter = filterOf(call, 2);
        if (const auto hit = model::pickAt(drawing, flat(p), state.settings.aperture, filter)) {
            append({*hit});
        }
        state.show(items(drawing));
        return;
    }
    case kSelectByPolygon: {
        const std::int32_t m = call.int32(1, "mode");
        if (m != mode::kFence && m != mode::kWindowPolygon && m != mode::kCrossingPolygon) {
            call.refuse(scode::kArgumentValue, "mode " + std::to_string(m) +
                                                   " is not a polygon mode; use 2 (fence), 6 (window polygon) or 7 "
                                                   "(crossing polygon)");
        }
        const std::vector<double> numbers = call.numbers(2, "outline");
        if (numbers.size() % 3 != 0) {
            call.refuse(scode::kArgumentValue, call.argument(2, "outline") + " must hold x, y, z for each vertex; " +
                                                   std::to_string(numbers.size()) + " numbers are not a multiple of 3");
        }
        if (numbers.size() < 6) {
            call.refuse(scode::kArgumentValue, call.argument(2, "outline") + " needs at least two vertices; got " +
                                                   std::to_string(numbers.size() / 3));
        }
        std::vector<model::Point2> outline;
        for (std::size_t i = 0; i + 2 < numbers.size(); i += 3) {
            outline.push_back({numbers[i], numbers[i + 1]});
        }
        const model::Filter filter = filterOf(call, 3);
        append(m == mode::kFence           ? model::selectFence(drawing, outline, filter)
               : m == mode::kWindowPolygon ? model::selectWindowPolygon(drawing, outline, filter)
                                           : model::selectCrossingPolygon(drawing, outline, filter));
        state.show(items(drawing));
        return;
    }
    case kSelectOnScreen: {
        input::InputRequest::Setup setup;
        setup.kind = input::RequestKind::Selection;
        setup.prompt = "Select objects: ";
        setup.pick.filter = filterOf(call, 1);
        const input::Answer a = runRequest(call, state, std::move(setup), Accept::ValueOnly, nullptr);
        // The set holds only what still exists: the drawing may have changed while the person selected.
        std::vector<model::Handle> selected;
        for (const model::Handle h : a.selection) {
            if (drawing.contains(h)) {
                selected.push_back(h);
            }
        }
        append(selected);
        state.show(items(drawing));
        return;
    }
    }
}

} // namespace drawhost::objects::detail
