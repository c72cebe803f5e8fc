// Console1.Describe: the drawing, its selection sets and the command line as one JSON text.
//
//   {"entities":[{"handle":"100","type":"AcDbLine","layer":"0","color":256,
//                 "start":[0,0,0],"end":[10,5,0]}, ...],
//    "selectionSets":[{"name":"TestSelSet","items":["100","104"]}],
//    "commandLine":"Select objects: ..."}
//
// Per type, after handle, type (the object name), layer and color:
//   AcDbLine      start, end
//   AcDbCircle    center, radius
//   AcDbArc       center, radius, startAngle, endAngle (radians, counter-clockwise)
//   AcDbPolyline  vertices [[x, y, bulge], ...], closed, elevation
//   AcDbPoint     position
//   AcDbText      position, height, rotation (radians), text

#include "drawhost/objects/host_objects.h"
#include "drawhost/objects/json_writer.h"

#include <type_traits>

namespace drawhost::objects {

namespace {

// Coordinates go through raw() because json::number already yields JSON text, so the point (10, 5,
// 0) becomes [10,5,0].
std::string pointJson(const model::Point3& p) {
    return json::Array().raw(json::number(p.x)).raw(json::number(p.y)).raw(json::number(p.z)).str();
}

// Writes the four fields shared by every entity first, then lets the geometry variant choose the
// rest, so the common keys come first in each object.
std::string entityJson(const model::Entity& e) {
    json::Object out;
    out.text("handle", e.handle.text())
        .text("type", model::objectName(e.geometry))
        .text("layer", e.layer)
        .raw("color", json::number(e.colour));
    // The chain tests the static type of the held alternative and has no final else. A geometry
    // type without a branch still compiles and is written with just the four common fields, so a
    // new type needs its own branch here.
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, model::LineData>) {
                out.raw("start", pointJson(g.start)).raw("end", pointJson(g.end));
            } else if constexpr (std::is_same_v<T, model::CircleData>) {
                out.raw("center", pointJson(g.center)).raw("radius", json::number(g.radius));
            } else if constexpr (std::is_same_v<T, model::ArcData>) {
                out.raw("center", pointJson(g.center))
                    .raw("radius", json::number(g.radius))
                    .raw("startAngle", json::number(g.startAngle))
                    .raw("endAngle", json::number(g.endAngle));
            } else if constexpr (std::is_same_v<T, model::PolylineData>) {
                json::Array vertices;
                // Each vertex becomes its own inner array in stored order, so a polyline without
                // vertices gives an empty list rather than a missing key.
                for (const model::PolylineVertex& v : g.vertices) {
                    vertices.raw(
                        json::Array().raw(json::number(v.x)).raw(json::number(v.y)).raw(json::number(v.bulge)).str());
                }
                out.raw("vertices", vertices.str())
                    .raw("closed", g.closure == model::Closure::Closed ? "true" : "false")
                    .raw("elevation", json::number(g.elevation));
            } else if constexpr (std::is_same_v<T, model::PointData>) {
                out.raw("position", pointJson(g.position));
            } else if constexpr (std::is_same_v<T, model::TextData>) {
                out.raw("position", pointJson(g.position))
                    .raw("height", json::number(g.height))
                    .raw("rotation", json::number(g.rotation))
                    .text("text", g.text);
            }
        },
        e.geometry);
    return out.str();
}

} // namespace

// Builds the three parts separately and joins them at the end. An empty drawing or no selection
// sets gives empty arrays, so the keys are there in either case.
std::string HostModel::describe() const {
    json::Array entities;
    for (const model::Entity& e : m_state->drawing) {
        entities.raw(entityJson(e));
    }
    json::Array sets;
    for (const auto& set : m_state->sets) {
        json::Array items;
        // Sets list handles only. They are formed with the same text() call as the entity's
        // "handle" field, so a reader can match the two as strings.
        for (const model::Handle h : set->items(m_state->drawing)) {
            items.raw(json::quote(h.text()));
        }
        sets.raw(json::Object().text("name", set->name()).raw("items", items.str()).str());
    }
    // The finished arrays must go in with raw(); text() would turn them into quoted strings. The
    // history is plain text, so it takes text().
    return json::Object()
        .raw("entities", entities.str())
        .raw("selectionSets", sets.str())
        .text("commandLine", m_state->session.history())
        .str();
}

} // namespace drawhost::objects
