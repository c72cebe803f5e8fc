#include "drawhost/model/history.h"

#include <algorithm>
#include <iterator>

namespace drawhost::model {

namespace {

// What the allocator adds to each block it hands out.
constexpr std::size_t kBlock = 16;

std::size_t held(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 + kBlock : 0;
}

template <class T>
std::size_t held(const std::vector<T>& v) {
    return v.capacity() == 0 ? 0 : v.capacity() * sizeof(T) + kBlock;
}

std::size_t held(const PolylineData& p) { return held(p.vertices); }
std::size_t held(const SplineData& s) {
    return held(s.knots) + held(s.controlPoints) + held(s.weights) + held(s.fitPoints);
}

// The heap an entity's geometry holds besides the entity itself (blocks are shared with the drawing).
// get_if rather than visit: this runs when a step closes, in a destructor, where nothing may throw.
std::size_t heldBy(const HatchEdge& edge) {
    if (const auto* p = std::get_if<PolylineData>(&edge)) {
        return held(*p);
    }
    if (const auto* s = std::get_if<SplineData>(&edge)) {
        return held(*s);
    }
    return 0;
}

std::size_t heldBy(const Geometry& g) {
    if (const auto* p = std::get_if<PolylineData>(&g)) {
        return held(*p);
    }
    if (const auto* s = std::get_if<SplineData>(&g)) {
        return held(*s);
    }
    if (const auto* t = std::get_if<TextData>(&g)) {
        return held(t->text);
    }
    if (const auto* m = std::get_if<MTextData>(&g)) {
        return held(m->text);
    }
    if (const auto* p = std::get_if<Polyline2dData>(&g)) {
        return held(p->path) + held(p->widths);
    }
    if (const auto* h = std::get_if<HatchData>(&g)) {
        std::size_t n = held(h->loops) + held(h->pattern);
        for (const HatchLoop& loop : h->loops) {
            n += held(loop.edges);
            for (const HatchEdge& edge : loop.edges) {
                n += heldBy(edge);
            }
        }
        return n;
    }
    if (const auto* i = std::get_if<InsertData>(&g)) {
        std::size_t n = held(i->blockName) + held(i->attributes);
        for (const AttributeData& a : i->attributes) {
            n += held(a.tag) + held(a.text.text) + held(a.layer);
        }
        return n;
    }
    if (const auto* d = std::get_if<DimensionData>(&g)) {
        return held(d->blockName) + held(d->text);
    }
    return 0;
}

std::size_t held(const Entity& e) {
    return sizeof(Entity) + kBlock + held(e.layer) + held(e.linetype) + heldBy(e.geometry);
}

std::size_t held(const Edit& edit) {
    if (const auto* e = std::get_if<edit::Erased>(&edit)) {
        // The entity, and its empty slot in drawing order (entity, box, handle), kept for it.
        return held(*e->entity) + sizeof(std::optional<Entity>) + sizeof(Box) + sizeof(Handle);
    }
    if (const auto* e = std::get_if<edit::Modified>(&edit)) {
        return held(*e->before);
    }
    if (const auto* e = std::get_if<edit::Layers>(&edit)) {
        std::size_t n = held(e->before) + held(e->currentBefore);
        for (const Layer& layer : e->before) {
            n += held(layer.name);
        }
        return n;
    }
    if (const auto* e = std::get_if<edit::Reset>(&edit)) {
        std::size_t n = sizeof(Drawing) + kBlock;
        for (const Entity& entity : *e->before) {
            n += held(entity);
        }
        return n;
    }
    return 0;
}

} // namespace

History::History(Drawing& drawing) : m_drawing(drawing) {
    if (drawing.m_history != nullptr) {
        // Throwing here means the destructor never runs, so the history already attached stays
        // attached.
        throw DrawingError("the drawing has a history already");
    }
    drawing.m_history = this;
}

History::~History() { m_drawing.m_history = nullptr; }

History::Step::Step(History& history, std::string_view name) : m_history(&history) { m_history->open(name); }

History::Step::Step(Drawing& drawing, std::string_view name) : m_history(drawing.history()) {
    if (m_history != nullptr) {
        m_history->open(name);
    }
}

History::Step::~Step() {
    if (m_history != nullptr) {
        m_history->close();
    }
}

void History::record(Edit edit) {
    if (m_applying != nullptr) {
        m_applying->push_back(std::move(edit));
        return;
    }
    if (m_open == 0 && std::holds_alternative<edit::Reset>(edit)) {
        // A file opened or a new drawing begun: what came before is no longer this drawing's past.
        forget();
        m_saved.reset();
        notify();
        return;
    }
    if (m_open == 0) {
        Edits step;
        step.push_back(std::move(edit));
        keep(std::move(step), 0);
        return;
    }
    m_erased += std::holds_alternative<edit::Erased>(edit) ? 1 : 0;
    m_current.push_back(std::move(edit));
    ++m_edits;
}

void History::forEachSlot(const std::function<void(std::size_t& slot)>& visit) {
    // Newest first, as undo and redo would reach them, up to the first Reset on each side.
    const auto walk = [&visit](Edits& edits) {
        for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
            if (std::holds_alternative<edit::Reset>(*it)) {
                return false;
            }
            if (auto* erased = std::get_if<edit::Erased>(&*it)) {
                visit(erased->slot);
            }
        }
        return true;
    };
    if (walk(m_current)) {
        for (auto it = m_undo.rbegin(); it != m_undo.rend() && walk(it->edits); ++it) {
        }
    }
    for (auto it = m_redo.rbegin(); it != m_redo.rend() && walk(it->edits); ++it) {
    }
}

void History::push(std::deque<Kept>& stack, Edits step, std::uint32_t name) {
    Kept kept{{}, sizeof(Kept) + held(step), 0, name};
    for (const Edit& e : step) {
        kept.bytes += held(e);
        kept.erased += std::holds_alternative<edit::Erased>(e) ? 1 : 0;
    }
    kept.edits = std::move(step);
    m_bytes += kept.bytes;
    m_edits += kept.edits.size();
    m_erased += kept.erased;
    stack.push_back(std::move(kept));
}

History::Kept History::pop(std::deque<Kept>& stack) {
    Kept kept = std::move(stack.back());
    stack.pop_back();
    m_bytes -= kept.bytes;
    m_edits -= kept.edits.size();
    m_erased -= kept.erased;
    return kept;
}

std::uint32_t History::nameId(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    const auto [it, added] = m_nameIds.try_emplace(std::string(name), static_cast<std::uint32_t>(m_names.size()));
    if (added) {
        m_names.emplace_back(name);
    }
    return it->second;
}

std::string_view History::undoName() const { return m_undo.empty() ? std::string_view() : m_names[m_undo.back().name]; }

std::string_view History::redoName() const { return m_redo.empty() ? std::string_view() : m_names[m_redo.back().name]; }

void History::dropOldest(std::deque<Kept>& stack) {
    m_bytes -= stack.front().bytes;
    m_edits -= stack.front().edits.size();
    m_erased -= stack.front().erased;
    stack.pop_front();
}

void History::trim() {
    while (m_bytes > m_limit && m_undo.size() + m_redo.size() > 1) {
        if (!m_undo.empty()) {
            // The state before the oldest step can no longer be reached.
            if (m_saved) {
                m_saved = *m_saved == 0 ? std::nullopt : std::optional<std::size_t>(*m_saved - 1);
            }
            dropOldest(m_undo);
        } else {
            // Only redo steps are left: the one farthest from the drawing as it is goes.
            if (m_saved && *m_saved == m_redo.size()) {
                m_saved.reset();
            }
            dropOldest(m_redo);
        }
    }
}

void History::forget() {
    m_undo.clear();
    m_redo.clear();
    m_bytes = 0;
    m_edits = m_current.size();
    m_erased = static_cast<std::size_t>(std::count_if(
        m_current.begin(), m_current.end(), [](const Edit& e) { return std::holds_alternative<edit::Erased>(e); }));
}

void History::open(std::string_view name) {
    if (m_currentName == 0 && !name.empty()) {
        m_currentName = nameId(name); // the outermost step's name, or the first one given
    }
    ++m_open;
}

void History::close() {
    if (--m_open != 0) {
        return;
    }
    const std::uint32_t name = std::exchange(m_currentName, 0);
    if (!m_current.empty()) {
        m_edits -= m_current.size();
        m_erased -= static_cast<std::size_t>(std::count_if(
            m_current.begin(), m_current.end(), [](const Edit& e) { return std::holds_alternative<edit::Erased>(e); }));
        keep(std::exchange(m_current, {}), name);
    }
}

void History::keep(Edits step, std::uint32_t name) {
    if (m_saved && *m_saved > m_undo.size()) {
        m_saved.reset(); // the saved drawing was on the redo stack, which a new step drops
    }
    while (!m_redo.empty()) {
        pop(m_redo);
    }
    push(m_undo, std::move(step), name);
    trim();
    notify();
}

History::Edits History::apply(Edits step) {
    Edits inverse;
    inverse.reserve(step.size());
    m_applying = &inverse;
    try {
        for (auto it = step.rbegin(); it != step.rend(); ++it) {
            std::visit(
                [this](auto&& e) {
                    using Kind = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<Kind, edit::Added>) {
                        m_drawing.erase(e.handle);
                    } else if constexpr (std::is_same_v<Kind, edit::Erased>) {
                        m_drawing.restore(std::move(*e.entity), e.slot);
                    } else if constexpr (std::is_same_v<Kind, edit::Modified>) {
                        m_drawing.replace(std::move(*e.before));
                    } else if constexpr (std::is_same_v<Kind, edit::Layers>) {
                        m_drawing.setLayers(std::move(e.before), std::move(e.currentBefore));
                    } else {
                        m_drawing = std::move(*e.before);
                    }
                },
                *it);
        }
    } catch (...) {
        // Only a history out of step with its drawing gets here; going on would undo the wrong things.
        m_applying = nullptr;
        forget();
        m_saved.reset();
        notify();
        throw;
    }
    m_applying = nullptr;
    return inverse;
}

bool History::undo() {
    if (!canUndo()) {
        return false;
    }
    Kept undone = pop(m_undo);
    Edits redoes = apply(std::move(undone.edits));
    push(m_redo, std::move(redoes), undone.name);
    trim();
    notify();
    return true;
}

bool History::redo() {
    if (!canRedo()) {
        return false;
    }
    Kept redone = pop(m_redo);
    Edits undoes = apply(std::move(redone.edits));
    push(m_undo, std::move(undoes), redone.name);
    trim();
    notify();
    return true;
}

void History::clear() {
    const bool atSaved = !isModified();
    forget();
    m_saved = atSaved ? std::optional<std::size_t>(0) : std::nullopt;
    notify();
}

void History::setByteLimit(std::size_t bytes) {
    m_limit = bytes;
    const std::size_t steps = m_undo.size() + m_redo.size();
    trim();
    if (m_undo.size() + m_redo.size() != steps) {
        notify();
    }
}

void History::markSaved() {
    m_saved = m_undo.size();
    notify();
}

bool History::isModified() const {
    if (!m_current.empty()) {
        return true;
    }
    if (m_saved && *m_saved == m_undo.size()) {
        return false;
    }
    return !backAtSaved();
}

bool History::backAtSaved() const {
    if (!m_saved) {
        return false;
    }
    // The steps between the saved point and now, the one next to the saved point first. Each edit holds
    // its entity's (or the layer table's) state on the saved side of its step, and a step is applied
    // last edit first, so the first edit met for an entity holds its state in the saved drawing.
    // Every kept step holds an edit at least: past the limit in steps, it is past it in edits, and the
    // walk below stays bounded however many steps were made since the save.
    const std::size_t steps = *m_saved < m_undo.size() ? m_undo.size() - *m_saved : *m_saved - m_undo.size();
    if (steps > kSavedWalkLimit) {
        return false;
    }
    std::vector<const Kept*> between;
    if (*m_saved < m_undo.size()) {
        for (std::size_t i = *m_saved; i < m_undo.size(); ++i) {
            between.push_back(&m_undo[i]);
        }
    } else {
        const std::size_t ahead = *m_saved - m_undo.size(); // redo steps up to the saved point
        for (std::size_t i = m_redo.size() - ahead; i < m_redo.size(); ++i) {
            between.push_back(&m_redo[i]);
        }
    }
    std::size_t edits = 0;
    for (const Kept* kept : between) {
        edits += kept->edits.size();
        if (edits > kSavedWalkLimit) {
            return false;
        }
    }
    std::unordered_map<std::uint64_t, const Entity*> saved; // null: absent from the saved drawing
    const edit::Layers* savedLayers = nullptr;
    for (const Kept* kept : between) {
        for (const Edit& e : kept->edits) {
            if (const auto* added = std::get_if<edit::Added>(&e)) {
                saved.try_emplace(added->handle.value(), nullptr);
            } else if (const auto* erased = std::get_if<edit::Erased>(&e)) {
                if (m_drawing.contains(erased->entity->handle)) {
                    return false; // back, but perhaps in another place in drawing order
                }
                saved.try_emplace(erased->entity->handle.value(), erased->entity.get());
            } else if (const auto* modified = std::get_if<edit::Modified>(&e)) {
                saved.try_emplace(modified->before->handle.value(), modified->before.get());
            } else if (const auto* layers = std::get_if<edit::Layers>(&e)) {
                savedLayers = savedLayers != nullptr ? savedLayers : layers;
            } else {
                return false; // the whole drawing was replaced
            }
        }
    }
    if (savedLayers != nullptr &&
        (savedLayers->before != m_drawing.layers() || savedLayers->currentBefore != m_drawing.currentLayer())) {
        return false;
    }
    return std::all_of(saved.begin(), saved.end(), [this](const auto& entry) {
        const Entity* now = m_drawing.find(Handle(entry.first));
        return entry.second == nullptr ? now == nullptr : now != nullptr && *now == *entry.second;
    });
}

} // namespace drawhost::model
