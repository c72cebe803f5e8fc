// OFFSET, TRIM, EXTEND and FILLET: the prompts and the drawing's changes around model/curve_edit.h.
#include "drawhost/commands/commands.h"

#include "drawhost/input/command_language.h"
#include "drawhost/model/curve_edit.h"
#include "drawhost/model/selection.h"

#include <utility>

namespace drawhost::commands {

using input::Outcome;
using input::RequestKind;
using Setup = input::InputRequest::Setup;

namespace {

// The limit bits stay at their defaults here; a caller that must refuse zero or negative numbers
// sets options.bits on the returned setup before asking.
Setup asking(RequestKind kind, std::string prompt, std::string_view keywords = {}) {
    Setup setup;
    setup.kind = kind;
    setup.prompt = std::move(prompt);
    setup.options.keywords = input::splitKeywords(keywords);
    return setup;
}

model::Point2 flat(const model::Point3& p) { return {p.x, p.y}; }

} // namespace

// Loops until an answer settles it: a usable curve returns, an unsuitable one writes a note and
// asks again. Enter, Esc and a keyword all return nullopt, so a caller that offers keywords tells
// them apart by whether `keyword` was filled; it is left untouched otherwise.
std::optional<CommandEngine::CurvePick> CommandEngine::askCurve(std::string prompt, std::string_view keywords,
                                                                std::string* keyword) {
    while (true) {
        const input::Answer a = ask(asking(RequestKind::Entity, prompt, keywords));
        if (a.outcome == Outcome::Keyword && keyword != nullptr) {
            *keyword = a.text;
            return std::nullopt;
        }
        // An answer that is no value takes the same way out as a handle the drawing no longer
        // finds: both end the asking.
        const model::Entity* e = a.outcome == Outcome::Value ? m_drawing.find(a.entity) : nullptr;
        if (e == nullptr) {
            return std::nullopt;
        }
        if (!model::isEditableCurve(e->geometry)) {
            write("That is a " + std::string(model::dxfName(e->kind())) + "; pick a line, arc, circle or polyline.\n");
        } else if (m_drawing.isLayerLocked(e->layer)) {
            write("The object is on a locked layer; pick another.\n");
        } else {
            return CurvePick{a.entity, flat(a.point)};
        }
    }
}

// Copying the whole entity is what carries over layer, colour and linetype; only the handle and
// the geometry are replaced.
model::Handle CommandEngine::addLike(const model::Entity& source, model::Geometry geometry) {
    model::Entity e = source;
    // The new entity must not go in under the source's handle, which still names the source.
    e.handle = model::Handle();
    e.geometry = std::move(geometry);
    return m_drawing.add(std::move(e));
}

void CommandEngine::offset() {
    const std::string current = m_offsetDistance > 0 ? input::formatNumber(m_offsetDistance) : "Through";
    Setup distance =
        asking(RequestKind::Distance, "Specify offset distance or [Through] <" + current + ">: ", "Through");
    // Zero is refused because a stored 0 means "through a point"; that mode is reached by the
    // keyword alone.
    distance.options.bits = input::userinput::kNoZero | input::userinput::kNoNegative;
    const input::Answer a = ask(std::move(distance));
    if (a.outcome == Outcome::Value) {
        m_offsetDistance = a.number;
    } else if (a.outcome == Outcome::Keyword) {
        m_offsetDistance = 0;
    } else if (a.outcome != Outcome::Empty) {
        // Enter does not come here: it keeps the stored distance or the Through mode, as the
        // prompt's default shows.
        return;
    }
    // One copy per object and side, until Enter or Esc.
    while (const auto picked = askCurve("Select object to offset or <exit>: ")) {
        // A copy, since it is still needed after the point request and while addLike adds to the
        // drawing.
        const model::Entity source = *m_drawing.find(picked->handle);
        // Captures its values, so the preview can hold its own copy of this function. Preview and
        // final answer use the same calculation, so the ghost shows what the click will make.
        const auto offsetTo = [g = source.geometry, by = m_offsetDistance](model::Point2 side) {
            return by == 0 ? model::offsetThrough(g, side) : model::offsetCurve(g, by, side);
        };
        // The copy the cursor would make; none where it would be refused.
        const input::Preview preview = [offsetTo](const input::Answer& wouldBe) -> std::vector<model::Geometry> {
            try {
                return {offsetTo(flat(wouldBe.point))};
            } catch (const model::CurveEditError&) {
                return {};
            }
        };
        const auto side = askPoint(
            m_offsetDistance == 0 ? "Specify through point: " : "Specify point on side to offset: ", std::nullopt,
            preview);
        // Enter or Esc at this prompt ends the whole command, not just this object; copies made so
        // far stay.
        if (!side) {
            return;
        }
        // A refused offset costs only this copy: the reason is written and the next object is
        // asked for.
        try {
            addLike(source, offsetTo(flat(*side)));
        } catch (const model::CurveEditError& e) {
            write(std::string(e.what()) + "\n");
        }
    }
}

void CommandEngine::trim() { cutOrReach(EdgeUse::Cut); }

void CommandEngine::extend() { cutOrReach(EdgeUse::Reach); }

void CommandEngine::cutOrReach(EdgeUse use) {
    const bool cutting = use == EdgeUse::Cut;
    write(cutting ? "Select cutting edges ...\n" : "Select boundary edges ...\n");
    const auto edges = askSelection("Select objects or <select all>: ", WhenNoneSelected::MeansAll);
    if (!edges) {
        return;
    }
    // Looks each handle up afresh, because an earlier pick in this command may have erased or
    // reshaped an edge. The object never serves as its own edge, and neither does a curve on a
    // layer that is not shown.
    const auto isEdge = [&](model::Handle h, model::Handle object) {
        const model::Entity* e = m_drawing.find(h);
        return h != object && e != nullptr && model::isEditableCurve(e->geometry) && m_drawing.isLayerShown(e->layer);
    };
    while (const auto picked = askCurve(cutting ? "Select object to trim: " : "Select object to extend: ")) {
        // Kept as it was before the edit: addLike below needs its properties after setGeometry has
        // changed the entity in the drawing.
        const model::Entity object = *m_drawing.find(picked->handle);
        // Every edge shown, when none were selected: for a trim only those near the object can cross it.
        std::vector<model::Handle> candidates = *edges;
        // An empty selection means every object, gathered again for each pick, so parts made by an
        // earlier trim can serve as edges too.
        if (candidates.empty() && cutting) {
            const model::Box box = model::boundingBox(object.geometry);
            candidates = model::selectCrossing(m_drawing, {box.minX, box.minY}, {box.maxX, box.maxY});
        } else if (candidates.empty()) {
            // An extension leaves the object's box, so the box cannot narrow the search: a line
            // from x = 0 to 10 may have to reach an edge at x = 50.
            candidates = model::selectAll(m_drawing);
        }
        std::vector<model::Geometry> around;
        for (const model::Handle h : candidates) {
            if (isEdge(h, picked->handle)) {
                around.push_back(m_drawing.find(h)->geometry);
            }
        }
        // The new geometry is computed before the drawing is touched, so a CurveEditError from
        // that step leaves the object unchanged and the loop goes on.
        try {
            if (!cutting) {
                m_drawing.setGeometry(picked->handle, model::extended(object.geometry, picked->point, around));
                continue;
            }
            std::vector<model::Geometry> kept = model::trimmed(object.geometry, picked->point, around);
            // Nothing remains of the object, so it is erased.
            if (kept.empty()) {
                m_drawing.erase(picked->handle);
                continue;
            }
            // The first part keeps the object's handle; further parts become new entities. A line
            // with its middle cut out gives two parts: one under the old handle, one added.
            m_drawing.setGeometry(picked->handle, std::move(kept[0]));
            for (std::size_t i = 1; i < kept.size(); ++i) {
                addLike(object, std::move(kept[i]));
            }
        } catch (const model::CurveEditError& e) {
            write(std::string(e.what()) + "\n");
        }
    }
}

void CommandEngine::fillet() {
    write("Current settings: Radius = " + input::formatNumber(m_filletRadius) + "\n");
    std::optional<CurvePick> first;
    while (true) {
        // Declared inside the loop so each round starts empty. A leftover "Radius" would make
        // Enter at the next prompt ask for the radius again instead of ending the command.
        std::string keyword;
        first = askCurve("Select first object or [Radius]: ", "Radius", &keyword);
        if (first) {
            break;
        }
        if (keyword.empty()) {
            return;
        }
        Setup radius =
            asking(RequestKind::Distance, "Specify fillet radius <" + input::formatNumber(m_filletRadius) + ">: ");
        // Zero is allowed here, unlike in OFFSET.
        radius.options.bits = input::userinput::kNoNegative;
        const input::Answer r = ask(std::move(radius));
        if (r.outcome == Outcome::Value) {
            // Stored in the engine, so it is the default for later FILLET commands as well; the
            // loop then returns to the first object's prompt.
            m_filletRadius = r.number;
        } else if (r.outcome != Outcome::Empty) {
            return;
        }
    }
    const auto second = askCurve("Select second object: ");
    if (!second) {
        return;
    }
    // Both are copied only after the second pick, and `one` must outlast the changes below because
    // the arc takes its properties.
    const model::Entity one = *m_drawing.find(first->handle);
    const model::Entity two = *m_drawing.find(second->handle);
    try {
        // Two picks on one object make sense only for a polyline, where the picked points choose
        // the segments; its corner is changed within the one entity and no separate arc is added.
        if (first->handle == second->handle) {
            const auto* path = std::get_if<model::PolylineData>(&one.geometry);
            if (path == nullptr) {
                write("Pick two objects, or two segments of one polyline.\n");
                return;
            }
            m_drawing.setGeometry(first->handle,
                                  model::polylineCorner(*path, first->point, second->point, m_filletRadius));
            return;
        }
        // Both new shapes and the arc are worked out before the first setGeometry, so a refused
        // fillet changes neither object.
        const model::Fillet f = model::fillet(one.geometry, first->point, two.geometry, second->point, m_filletRadius);
        m_drawing.setGeometry(first->handle, f.first);
        m_drawing.setGeometry(second->handle, f.second);
        if (f.arc) {
            addLike(one, *f.arc);
        }
    } catch (const model::CurveEditError& e) {
        write(std::string(e.what()) + "\n");
    }
}

} // namespace drawhost::commands
