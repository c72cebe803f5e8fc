#pragma once
// The entity kinds drawhost reads from files besides the ones it also writes: POLYLINE (with its VERTEX
// and SEQEND records), INSERT (with ATTRIB), ELLIPSE, SPLINE, MTEXT, HATCH, DIMENSION, SOLID, TRACE and
// 3DFACE; and block definitions, whose entities may be of any kind drawhost models.
//
// Each entity is first gathered as a record (its name and group code / value pairs with line numbers, its
// followers after it), then one function per kind builds the model's geometry from it. A bad number
// throws DxfError naming its line.

#include "drawhost/io/dxf_text.h"
#include "drawhost/model/entity.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drawhost::io::detail {

struct GroupPair {
    int code = 0;
    std::string_view value;
    std::size_t line = 0;
};

struct EntityRecord {
    std::string_view name;
    std::size_t line = 0;
    std::vector<GroupPair> pairs;
    std::vector<EntityRecord> followers; // VERTEX / ATTRIB ... SEQEND
};

// Gathers records from a stream of pairs: start() at "0 NAME", pair() for each pair after it, takes() at the
// next "0 NAME" (true when it is a follower of the open record).
class RecordCollector {
public:
    void start(std::string_view name, std::size_t line);
    bool active() const { return m_open; }
    void pair(int code, std::string_view value, std::size_t line);
    bool takes(std::string_view name, std::size_t line);
    EntityRecord finish();

private:
    EntityRecord m_record;
    bool m_open = false;
    bool m_ended = false; // SEQEND seen
};

// What a record builds into: geometry, or the reason it shows nothing (a label for the report, such as
// "POLYLINE (3-D)").
struct Built {
    std::optional<model::Geometry> geometry;
    std::string unshown;
};

class KindReader {
public:
    KindReader(const std::filesystem::path& path, TextEncoding encoding) : m_path(path), m_encoding(encoding) {}

    // The kinds this reader builds in the ENTITIES section (the others are the main reader's).
    static bool builds(std::string_view name);
    // Those and the main reader's kinds, inside block definitions.
    static bool buildsInBlocks(std::string_view name);

    Built build(const EntityRecord& r) const;
    // Layer and colour of a record (for block entities; "0" and by layer when absent).
    std::string layerOf(const EntityRecord& r) const;
    int colourOf(const EntityRecord& r) const;
    bool inPaperSpace(const EntityRecord& r) const;

    // Block definitions: a BLOCK record's name and base point, then its entities.
    void beginBlock(const EntityRecord& header);
    void addToBlock(const EntityRecord& r);
    void endBlock();
    // Points each block reference and dimension (in `entities` and in the blocks) at its definition.
    void link(std::vector<model::Entity>& entities);
    std::size_t blockCount() const { return m_blocks.size(); }

private:
    std::string text(std::string_view raw) const { return decodeText(raw, m_encoding); }

    const std::filesystem::path& m_path;
    TextEncoding m_encoding;
    std::map<std::string, std::shared_ptr<model::Block>, std::less<>> m_blocks;
    std::shared_ptr<model::Block> m_open;
};

} // namespace drawhost::io::detail
