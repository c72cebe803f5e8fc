/*
 * Appends the records of one entity to a PairList. encodeEntity() writes the head and the common
 * pairs, then hands over to the kind's codec or, for a polyline in the old form, to
 * emitPolylineRecords(). Subclass markers are added regardless of the form, and encodeEntity()
 * removes them at the end if the form has none.
 */
#include "drawhost/io/dxf_encode.h"

#include <algorithm>

namespace drawhost::io::detail {

using namespace drawhost::model;

void emitCommon(const Entity& e, PairList& out) {
    out.text(8, e.layer);
    if (!e.linetype.empty()) {
        out.text(6, e.linetype);
    }
    if (e.colour != colour::kByLayer) {
        out.integer(62, e.colour);
    }
    if (!e.visible) {
        out.integer(60, 1);
    }
}

namespace {

// A POLYLINE's own pairs after the common ones, then its VERTEX and SEQEND records.
void emitPolylineRecords(const Entity& e, const PolylineData& p, const std::vector<VertexWidth>& widths,
                         PairList& out) {
    out.marker("AcDb2dPolyline");
    out.integer(66, 1);
    // The point is a placeholder whose x and y stay zero; only its z, the elevation, carries data.
    out.real(10, 0);
    out.real(20, 0);
    out.real(30, p.elevation);
    out.integer(70, p.closure == Closure::Closed ? 1 : 0);
    for (std::size_t i = 0; i < p.vertices.size(); ++i) {
        const auto& v = p.vertices[i];
        out.text(0, "VERTEX");
        out.marker("AcDbEntity");
        out.text(8, e.layer);
        out.marker("AcDbVertex");
        out.marker("AcDb2dVertex");
        out.real(10, v.x);
        out.real(20, v.y);
        out.real(30, p.elevation);
        // `widths` may be shorter than the vertices, and is empty for a PolylineData; a vertex
        // past its end gets no width pairs.
        if (i < widths.size() && (widths[i].start != 0 || widths[i].end != 0)) {
            out.real(40, widths[i].start);
            out.real(41, widths[i].end);
        }
        if (v.bulge != 0) {
            out.real(42, v.bulge);
        }
    }
    out.text(0, "SEQEND");
    out.marker("AcDbEntity");
    out.text(8, e.layer);
}

} // namespace

void encodeEntity(const Entity& e, const RecordForm& form, PairList& out) {
    const auto* light = std::get_if<PolylineData>(&e.geometry);
    const auto* old = std::get_if<Polyline2dData>(&e.geometry);
    const bool withVertices = old != nullptr || (light != nullptr && !form.lightPolylines);
    // The list may already hold other records' pairs; the marker removal below starts here and
    // leaves them alone.
    const std::size_t first = out.pairs().size();
    out.text(0, withVertices ? "POLYLINE" : dxfName(e.kind()));
    if (form.handles) {
        out.text(5, e.handle.text());
    }
    if (form.subclasses && !form.owner.empty()) {
        out.text(330, form.owner);
    }
    out.marker("AcDbEntity");
    emitCommon(e, out);
    if (withVertices) {
        emitPolylineRecords(e, old != nullptr ? old->path : *light,
                            old != nullptr ? old->widths : std::vector<VertexWidth>{}, out);
    } else {
        // codecFor() returns null for a name without a row in kKinds, so a kind that gets here
        // needs one.
        codecFor(dxfName(e.kind()))->emit(e.geometry, out);
    }
    if (!form.subclasses) {
        auto& pairs = out.pairs();
        pairs.erase(std::remove_if(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end(),
                                   [](const OutPair& p) { return p.kind == OutPair::Kind::Marker; }),
                    pairs.end());
    }
}

} // namespace drawhost::io::detail
