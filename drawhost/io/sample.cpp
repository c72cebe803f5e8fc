#include "drawhost/io/sample.h"

#include <numbers>

namespace drawhost::io {

using namespace drawhost::model;

namespace {
constexpr double kDeg = std::numbers::pi / 180;

Entity make(Geometry g, const char* layer, int colour = colour::kByLayer) {
    Entity e;
    e.geometry = std::move(g);
    e.layer = layer;
    e.colour = colour;
    return e;
}

PolylineData polyline(std::vector<PolylineVertex> v, Closure c) {
    PolylineData p;
    p.vertices = std::move(v);
    p.closure = c;
    return p;
}
} // namespace

// Coordinates are chosen so each object's place relative to the square (0,0)-(100,100) and to the
// fence along its bottom, right and top sides is plain from the numbers alone.
Drawing sampleDrawing() {
    Drawing d;
    d.setLayerColour("Centre", colour::kRed);
    d.setLayerColour("Inside", colour::kGreen);
    d.setLayerColour("Crossing", colour::kYellow);
    d.setLayerColour("Outside", colour::kCyan);
    d.setLayerColour("Notes", colour::kMagenta);

    // The one object through (50, 50); nothing else comes within 20 units of that point.
    d.add(make(LineData{{35, 65, 0}, {65, 35, 0}}, "Centre"));

    // Wholly inside the square.
    d.add(make(CircleData{{25, 25, 0}, 10}, "Inside", colour::kBlue));
    d.add(make(ArcData{{75, 75, 0}, 10, 0, 180 * kDeg}, "Inside"));
    d.add(make(polyline({{60, 10, 0}, {90, 10, 0.5}, {90, 25, 0}, {60, 25, 0}}, Closure::Closed), "Inside"));
    d.add(make(PointData{{10, 10, 0}}, "Inside"));
    d.add(make(TextData{{10, 85, 0}, 4, 0, "drawhost sample"}, "Notes"));

    // Crossing the left side only, which the open fence leaves out.
    d.add(make(LineData{{-10, 70, 0}, {15, 70, 0}}, "Crossing"));
    d.add(make(CircleData{{0, 20, 0}, 6}, "Crossing"));

    // Crossing the bottom, right and top sides, so the fence meets them too.
    d.add(make(LineData{{20, -10, 0}, {30, 10, 0}}, "Crossing"));
    d.add(make(ArcData{{75, -3, 0}, 8, 20 * kDeg, 160 * kDeg}, "Crossing", colour::kRed));
    d.add(make(LineData{{80, 50, 0}, {120, 50, 0}}, "Crossing"));
    d.add(make(CircleData{{50, 100, 0}, 8}, "Crossing"));
    d.add(make(polyline({{95, 90, -0.4}, {110, 95, 0}, {105, 110, 0}}, Closure::Open), "Crossing"));

    // Wholly outside.
    d.add(make(CircleData{{150, 50, 0}, 15}, "Outside"));
    d.add(make(ArcData{{-40, 50, 0}, 15, 90 * kDeg, 270 * kDeg}, "Outside"));
    d.add(make(LineData{{110, 110, 0}, {140, 120, 0}}, "Outside"));
    d.add(make(PointData{{130, 130, 0}}, "Outside"));
    return d;
}

} // namespace drawhost::io
