#pragma once
// The entity kinds drawhost shows but does not edit: POLYLINE (with its VERTEX and SEQEND records), INSERT
// (with ATTRIB), ELLIPSE, SPLINE, MTEXT, HATCH, DIMENSION, SOLID, TRACE and 3DFACE; and the block
// definitions that references and dimensions draw.
//
// Their build functions are rows of kKinds (dxf_entities.cpp) like every modelled kind. ELLIPSE, MTEXT,
// INSERT, SOLID, TRACE and 3DFACE have an emit too (a client may place or edit them, and add new ones);
// it runs for a new entity and for one whose geometry changed, so a record whose geometry did not change
// keeps its pairs as read. The others emit no pairs: drawhost changes only their layer and colour, and
// keeps every other pair (and the followers) as read. A new POLYLINE is written with its followers by
// encodeEntity (dxf_encode.h).

#include "drawhost/io/dxf_entities.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::io::detail {

std::optional<model::Geometry> buildPolyline2d(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildInsert(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildEllipse(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildSpline(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildMText(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildHatch(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildDimension(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildSolid(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildTrace(const EntityRecord& r, const RecordContext& c);
std::optional<model::Geometry> buildFace(const EntityRecord& r, const RecordContext& c);
void emitKeptGeometry(const model::Geometry& g, PairList& out);
void emitEllipse(const model::Geometry& g, PairList& out);
void emitMText(const model::Geometry& g, PairList& out);
void emitInsert(const model::Geometry& g, PairList& out);
void emitSolid(const model::Geometry& g, PairList& out);
void emitTrace(const model::Geometry& g, PairList& out);
void emitFace(const model::Geometry& g, PairList& out);

// The block definitions of the BLOCKS section, built from its records as they are read.
class BlockTable {
public:
    // A BLOCK record (name 2, base point 10/20/30) opens a definition; ENDBLK closes it.
    void begin(const EntityRecord& header, const RecordContext& c);
    // An entity of the open definition; kinds the model does not hold (and entities it cannot show) are
    // left out of the drawn block.
    void add(const EntityRecord& r, const RecordContext& c);
    void end();
    // Points every block reference and dimension (in `entities` and in the definitions) at its block;
    // the one reference of a ring of blocks that closes it is left pointing nowhere.
    void link(std::vector<model::Entity>& entities);
    void link(std::vector<std::optional<model::Entity>>& entities);
    std::size_t size() const { return m_blocks.size(); }

private:
    std::map<std::string, std::shared_ptr<model::Block>, std::less<>> m_blocks;
    std::shared_ptr<model::Block> m_open;
};

} // namespace drawhost::io::detail
