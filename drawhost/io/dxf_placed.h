#pragma once
// An entity's record placed by a similarity, pair by pair, so that a save writes a moved, turned, scaled
// or mirrored entity from its own record: what the model holds of it and what it does not (a text's
// alignment point, a spline's tangents, a hatch's seeds and pattern lines, a dimension's other points, a
// reference's attributes) go along alike.
//
// Each kind names its pairs' roles: points in drawing coordinates, points and angles in the entity's own
// coordinates (its extrusion 210/220/230: seen from below, x is mirrored), directions, lengths, bulges.
// A pair without a role, and any value the placement leaves as it was, keeps its text. A record of a
// kind without roles (or in a plane other than the XY plane) is left as read.

#include "drawhost/io/dxf_records.h"
#include "drawhost/model/entity.h"

#include <deque>
#include <string>

namespace drawhost::io::detail {

class PlacedRecord {
public:
    PlacedRecord(const EntityRecord& r, const model::Affine& t);
    PlacedRecord(const PlacedRecord&) = delete;
    PlacedRecord& operator=(const PlacedRecord&) = delete;

    // Its pairs' values point into this object.
    const EntityRecord& record() const { return m_record; }

private:
    std::deque<std::string> m_values; // the texts of the pairs the placement changed
    EntityRecord m_record;
};

} // namespace drawhost::io::detail
