#pragma once
// A new entity's records as pairs: the one encoder of each kind, for a drawing of our own, for an entity
// added to a drawing read from a file, and (its common and geometry pairs) for a merge into a record.
//
// What differs between versions is the record's form (RecordForm), not the encoder: R12 has no handles
// in some files, no owners, no subclass markers and no LWPOLYLINE, which it writes as a POLYLINE with
// VERTEX records.

#include "drawhost/io/dxf_entities.h"

#include <string_view>

namespace drawhost::io::detail {

struct RecordForm {
    bool subclasses = true;     // R13 on: owners and subclass markers
    bool handles = true;        // the file's records carry handles
    bool lightPolylines = true; // R13 on: LWPOLYLINE; before, a POLYLINE with VERTEX records
    std::string_view owner;     // the model space's block record; empty: no owner written
};

// The pairs every entity has after its handle, owner and subclass: layer, linetype, colour, visibility.
void emitCommon(const model::Entity& e, PairList& out);

// Every pair of a new entity's records in file order, its "0 NAME" first: handle and owner as the form
// has them, the common pairs, then its kind's (KindCodec::emit); a POLYLINE's VERTEX and SEQEND records
// follow it, without handles (the drawing has none for them, and readers give a follower one).
void encodeEntity(const model::Entity& e, const RecordForm& form, PairList& out);

} // namespace drawhost::io::detail
