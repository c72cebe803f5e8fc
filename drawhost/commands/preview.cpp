#include "drawhost/commands/preview.h"

#include "drawhost/commands/construct.h"
#include "drawhost/model/geometry.h"
#include "drawhost/model/transform.h"

#include <string>

namespace drawhost::commands {

Shapes circleShapes(const Point3& centre, double radius) { return {model::CircleData{centre, radius}}; }

Shapes arcShapes(const Point3& start, const Point3& second, const Point3& end) {
    if (const auto arc = arcThrough(start, second, end)) {
        return {*arc};
    }
    return {};
}

Shapes polylineArcShapes(const Point3& from, double tangent, const Point3& to) {
    const auto arc = tangentArc(tangent, from, to);
    if (!arc) {
        return {};
    }
    model::PolylineData segment;
    segment.elevation = from.z;
    segment.vertices = {{from.x, from.y, arc->bulge}, {to.x, to.y, 0}};
    return {std::move(segment)};
}

Shapes textBoxShapes(const Point3& position, double height, double rotation) {
    model::TextData text;
    text.position = position;
    text.height = height;
    text.rotation = rotation;
    text.text = std::string(kTextBoxCharacters, 'x');
    model::PolylineData box;
    box.closure = model::Closure::Closed;
    box.elevation = position.z;
    for (const model::Point2& corner : model::textCorners(text)) {
        box.vertices.push_back({corner.x, corner.y, 0});
    }
    return {std::move(box)};
}

Shapes ghostShapes(std::span<const model::Geometry> selection, const model::Affine& t, model::Placing placing) {
    Shapes out;
    out.reserve(selection.size());
    for (const model::Geometry& g : selection) {
        // The edit places all of them or none: one it refuses leaves nothing to show.
        if (!model::refusalFor(g, t, placing).empty()) {
            return {};
        }
        out.push_back(model::place(g, t));
    }
    return out;
}

} // namespace drawhost::commands
