// Writing. A drawing read from a file is written back from the file's kept text (dxf_records.h): its own
// version, every section, table, block, object and entity the model does not hold byte for byte, its
// unchanged entities and layers as read, changed ones merged into their records, new ones in the
// version's form. A drawing of our own (new, or the sample) is written as an AutoCAD 2007 (AC1021) text
// file, UTF-8 as that version is (AC1015 would carry non-ASCII names as \U+XXXX escapes, which readers
// take for invalid layer names).
#include "drawhost/io/dxf.h"
#include "drawhost/io/dxf_encode.h"
#include "drawhost/io/dxf_entities.h"
#include "drawhost/io/dxf_lexer.h"
#include "drawhost/io/dxf_merge.h"
#include "drawhost/io/dxf_placed.h"
#include "drawhost/io/dxf_records.h"
#include "drawhost/io/dxf_text.h"
#include "drawhost/io/file_access.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace drawhost::io {

namespace {

using namespace drawhost::model;

// Buffered output to the file being replaced.
class Output {
public:
    // The file is held by reference and must outlive this object. Nothing is flushed on
    // destruction, so the owner has to call flush() before the file is committed.
    explicit Output(detail::ReplacingFile& file, bool crlf = false) : m_file(file), m_eol(crlf ? "\r\n" : "\n") {
        m_buffer.reserve(kChunk + 4096);
    }

    // Bytes as they are (kept text).
    void raw(std::string_view bytes) {
        // A large piece bypasses the buffer, which has to be emptied first or the pieces would
        // land in the file out of order.
        if (bytes.size() >= kChunk) {
            flush();
            m_file.write(bytes);
            return;
        }
        m_buffer.append(bytes);
        if (m_buffer.size() >= kChunk) {
            flush();
        }
    }
    // One group: the code on a line of its own, the value on the next. The value goes out
    // unchecked, and a line break in it would make its rest read as the next group code; Writer
    // therefore passes names and texts through encodeText first.
    void pair(int code, std::string_view value) {
        std::array<char, 16> digits{};
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), code);
        std::size_t len = static_cast<std::size_t>(end - digits.data());
        // Group codes right-aligned in three columns, as AutoCAD writes them.
        if (len < 3) {
            m_buffer.append(3 - len, ' ');
        }
        m_buffer.append(digits.data(), len);
        m_buffer += m_eol;
        m_buffer.append(value);
        m_buffer += m_eol;
        if (m_buffer.size() >= kChunk) {
            flush();
        }
    }
    void pair(int code, int value) {
        std::array<char, 16> digits{};
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        pair(code, std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }
    // Shortest text that reads back as the same double, always with a decimal point or exponent.
    void real(int code, double value) { pair(code, detail::realText(value)); }
    void handle(int code, std::uint64_t h) { pair(code, Handle(h).text()); }

    void flush() {
        m_file.write(m_buffer);
        m_buffer.clear();
    }

private:
    static constexpr std::size_t kChunk = 1 << 20;
    detail::ReplacingFile& m_file;
    std::string_view m_eol;
    std::string m_buffer;
};

void writePairs(Output& out, detail::PairList& list) {
    for (const auto& p : list.pairs()) {
        out.pair(p.code, p.text);
    }
}

class Writer {
public:
    Writer(const Drawing& d, Output& out) : m_drawing(d), m_out(out) {
        // Tables, blocks and objects get handles above every entity's.
        std::uint64_t maxHandle = 0;
        for (const Entity& e : d) {
            maxHandle = std::max(maxHandle, e.handle.value());
        }
        // Handles up to maxHandle may belong to entities. An empty drawing starts at 1, as handle
        // 0 stands for no owner.
        m_next = std::max<std::uint64_t>(maxHandle + 1, 1);
    }

    void write();

private:
    std::uint64_t take() { return m_next++; }
    void section(std::string_view name) {
        m_out.pair(0, "SECTION");
        m_out.pair(2, name);
    }
    void endSection() { m_out.pair(0, "ENDSEC"); }
    std::uint64_t table(std::string_view name, std::size_t count);
    std::uint64_t record(std::string_view type, std::uint64_t owner, std::string_view subclass, int handleCode = 5);
    void header();
    void tables();
    void blocks();
    void entities();
    void entity(const Entity& e);
    void objects();

    const Drawing& m_drawing;
    Output& m_out;
    std::uint64_t m_next;
    // Handles fixed before writing, since some are referred to before they are written.
    std::uint64_t m_modelRecord = 0;
    std::uint64_t m_paperRecord = 0;
    std::uint64_t m_rootDictionary = 0;
    std::uint64_t m_groupDictionary = 0;
    std::uint64_t m_layoutDictionary = 0;
    std::uint64_t m_modelLayout = 0;
    std::uint64_t m_paperLayout = 0;
    std::uint64_t m_handseed = 0;
};

void Writer::write() {
    // A BLOCK_RECORD names its layout and the LAYOUT names its block record, so whichever is
    // written first needs the other's handle already.
    m_modelRecord = take();
    m_paperRecord = take();
    m_rootDictionary = take();
    m_groupDictionary = take();
    m_layoutDictionary = take();
    m_modelLayout = take();
    m_paperLayout = take();
    // Everything else numbered in writing order; the header's $HANDSEED must lie above all of them, and
    // the header comes first: count what the tables and blocks take.
    std::uint64_t first = m_next;
    // Example: with 0x10 as the highest entity handle, the seven above take 0x11 to 0x17 and first
    // is 0x18; one layer makes the sum 21, so the seed is 0x2D. Whoever adds a table, a record or
    // a block has to add to this sum.
    m_handseed = first + 9 /* tables */ + 3 /* ltypes */ + m_drawing.layers().size() + 1 /* style */ + 1 /* appid */ +
                 1 /* dimstyle */ + 1 /* vport */ + 4 /* block, endblk x2 */;
    header();
    section("CLASSES");
    endSection();
    tables();
    blocks();
    entities();
    objects();
    m_out.pair(0, "EOF");
    // Entities carry their own handles and objects() uses the reserved ones, so after the sum only
    // tables() and blocks() move the counter. A mismatch throws before writeDxf reaches commit().
    if (m_next != m_handseed) {
        throw std::logic_error("DXF writer: $HANDSEED does not match the handles written");
    }
}

void Writer::header() {
    section("HEADER");
    m_out.pair(9, "$ACADVER");
    m_out.pair(1, "AC1021");
    m_out.pair(9, "$DWGCODEPAGE");
    m_out.pair(3, "ANSI_1252");
    m_out.pair(9, "$HANDSEED");
    m_out.handle(5, m_handseed);
    if (m_drawing.currentLayer() != "0") {
        m_out.pair(9, "$CLAYER");
        m_out.pair(8, detail::encodeText(m_drawing.currentLayer(), detail::TextEncoding::Utf8));
    }
    endSection();
}

std::uint64_t Writer::table(std::string_view name, std::size_t count) {
    std::uint64_t h = take();
    m_out.pair(0, "TABLE");
    m_out.pair(2, name);
    m_out.handle(5, h);
    m_out.pair(330, "0");
    m_out.pair(100, "AcDbSymbolTable");
    m_out.pair(70, detail::tableCountToWrite(count));
    return h;
}

std::uint64_t Writer::record(std::string_view type, std::uint64_t owner, std::string_view subclass, int handleCode) {
    std::uint64_t h = take();
    m_out.pair(0, type);
    m_out.handle(handleCode, h);
    m_out.handle(330, owner);
    m_out.pair(100, "AcDbSymbolTableRecord");
    m_out.pair(100, subclass);
    return h;
}

void Writer::tables() {
    section("TABLES");

    std::uint64_t t = table("VPORT", 1);
    record("VPORT", t, "AcDbViewportTableRecord");
    m_out.pair(2, "*Active");
    m_out.pair(70, 0);
    m_out.real(10, 0);
    m_out.real(20, 0);
    m_out.real(11, 1);
    m_out.real(21, 1);
    m_out.real(12, 50);
    m_out.real(22, 50);
    m_out.real(40, 120);
    m_out.real(41, 1.5);
    m_out.pair(0, "ENDTAB");

    t = table("LTYPE", 3);
    for (std::string_view name : {"ByBlock", "ByLayer", "Continuous"}) {
        record("LTYPE", t, "AcDbLinetypeTableRecord");
        m_out.pair(2, name);
        m_out.pair(70, 0);
        m_out.pair(3, name == "Continuous" ? "Solid line" : "");
        m_out.pair(72, 65);
        m_out.pair(73, 0);
        m_out.real(40, 0);
    }
    m_out.pair(0, "ENDTAB");

    t = table("LAYER", m_drawing.layers().size());
    for (const Layer& layer : m_drawing.layers()) {
        record("LAYER", t, "AcDbLayerTableRecord");
        m_out.pair(2, detail::encodeText(layer.name, detail::TextEncoding::Utf8));
        m_out.pair(70, detail::layerFlags(layer));
        m_out.pair(62, layer.on ? layer.colour : -layer.colour); // negative: off
        m_out.pair(6, "Continuous");
        m_out.pair(370, -3);
        m_out.pair(390, "0");
    }
    m_out.pair(0, "ENDTAB");

    t = table("STYLE", 1);
    record("STYLE", t, "AcDbTextStyleTableRecord");
    m_out.pair(2, "Standard");
    m_out.pair(70, 0);
    m_out.real(40, 0);
    m_out.real(41, 1);
    m_out.real(50, 0);
    m_out.pair(71, 0);
    m_out.real(42, 2.5);
    m_out.pair(3, "txt");
    m_out.pair(4, "");
    m_out.pair(0, "ENDTAB");

    t = table("VIEW", 0);
    m_out.pair(0, "ENDTAB");
    t = table("UCS", 0);
    m_out.pair(0, "ENDTAB");

    t = table("APPID", 1);
    record("APPID", t, "AcDbRegAppTableRecord");
    m_out.pair(2, "ACAD");
    m_out.pair(70, 0);
    m_out.pair(0, "ENDTAB");

    t = table("DIMSTYLE", 1);
    m_out.pair(100, "AcDbDimStyleTable");
    record("DIMSTYLE", t, "AcDbDimStyleTableRecord", 105);
    m_out.pair(2, "Standard");
    m_out.pair(70, 0);
    m_out.pair(0, "ENDTAB");

    // The block records were numbered first (layouts and blocks refer to them).
    t = table("BLOCK_RECORD", 2);
    for (auto [h, name, layout] : {std::tuple{m_modelRecord, "*Model_Space", m_modelLayout},
                                   std::tuple{m_paperRecord, "*Paper_Space", m_paperLayout}}) {
        m_out.pair(0, "BLOCK_RECORD");
        m_out.handle(5, h);
        m_out.handle(330, t);
        m_out.pair(100, "AcDbSymbolTableRecord");
        m_out.pair(100, "AcDbBlockTableRecord");
        m_out.pair(2, name);
        m_out.handle(340, layout);
    }
    m_out.pair(0, "ENDTAB");

    endSection();
}

void Writer::blocks() {
    section("BLOCKS");
    // Both blocks stay empty: the entities go into the ENTITIES section, with the model space
    // record as owner. BLOCK and ENDBLK take a handle each, which makes the four that write()
    // counts.
    for (auto [owner, name] : {std::pair{m_modelRecord, "*Model_Space"}, std::pair{m_paperRecord, "*Paper_Space"}}) {
        m_out.pair(0, "BLOCK");
        m_out.handle(5, take());
        m_out.handle(330, owner);
        m_out.pair(100, "AcDbEntity");
        m_out.pair(8, "0");
        m_out.pair(100, "AcDbBlockBegin");
        m_out.pair(2, name);
        m_out.pair(70, 0);
        m_out.real(10, 0);
        m_out.real(20, 0);
        m_out.real(30, 0);
        m_out.pair(3, name);
        m_out.pair(1, "");
        m_out.pair(0, "ENDBLK");
        m_out.handle(5, take());
        m_out.handle(330, owner);
        m_out.pair(100, "AcDbEntity");
        m_out.pair(8, "0");
        m_out.pair(100, "AcDbBlockEnd");
    }
    endSection();
}

void Writer::entities() {
    section("ENTITIES");
    for (const Entity& e : m_drawing) {
        entity(e);
    }
    endSection();
}

void Writer::entity(const Entity& e) {
    const std::string owner = Handle(m_modelRecord).text();
    detail::PairList list(detail::TextEncoding::Utf8);
    detail::encodeEntity(e, detail::RecordForm{true, true, true, owner}, list);
    writePairs(m_out, list);
}

void Writer::objects() {
    section("OBJECTS");
    // Opens a dictionary only; its entries are the pairs written after the call, a name under 3
    // and a handle under 350. The next call starts another object, so entries must follow
    // directly.
    auto dictionary = [&](std::uint64_t h, std::uint64_t owner) {
        m_out.pair(0, "DICTIONARY");
        m_out.handle(5, h);
        m_out.handle(330, owner);
        m_out.pair(100, "AcDbDictionary");
        m_out.pair(281, 1);
    };
    dictionary(m_rootDictionary, 0);
    m_out.pair(3, "ACAD_GROUP");
    m_out.handle(350, m_groupDictionary);
    m_out.pair(3, "ACAD_LAYOUT");
    m_out.handle(350, m_layoutDictionary);
    dictionary(m_groupDictionary, m_rootDictionary);
    dictionary(m_layoutDictionary, m_rootDictionary);
    m_out.pair(3, "Model");
    m_out.handle(350, m_modelLayout);
    m_out.pair(3, "Layout1");
    m_out.handle(350, m_paperLayout);
    int order = 0;
    for (auto [h, name, record] :
         {std::tuple{m_modelLayout, "Model", m_modelRecord}, std::tuple{m_paperLayout, "Layout1", m_paperRecord}}) {
        m_out.pair(0, "LAYOUT");
        m_out.handle(5, h);
        m_out.handle(330, m_layoutDictionary);
        m_out.pair(100, "AcDbPlotSettings");
        m_out.pair(1, "");
        m_out.pair(100, "AcDbLayout");
        m_out.pair(1, name);
        m_out.pair(70, 1);
        m_out.pair(71, order++);
        // The first 330 names the owning dictionary; this one, after the AcDbLayout marker, names
        // the block record whose 340 points back here.
        m_out.handle(330, record);
    }
    endSection();
}

// ---- A drawing read from a file, written back from its kept text.

class KeptWriter {
public:
    KeptWriter(const Drawing& d, const detail::DxfContent& c, Output& out)
        : m_d(d), m_c(c), m_out(out), m_modern(c.version >= detail::Version::R13) {}
    void write();

private:
    std::string_view text(std::size_t begin, std::size_t end) const {
        return std::string_view(m_c.text).substr(begin, end - begin);
    }
    void copy(std::size_t begin, std::size_t end) {
        if (end < begin) {
            throw std::logic_error("DXF writer: kept spans out of order");
        }
        m_out.raw(text(begin, end));
    }
    void header(const detail::DxfContent::Section& s);
    void tables(const detail::DxfContent::Section& s);
    void layerTable();
    void newLayers();
    void layer(const detail::KeptLayer& kept);
    void entities(const detail::DxfContent::Section& s);
    void blocks(const detail::DxfContent::Section& s);
    void keptEntity(const detail::KeptEntity& kept);
    void newEntity(const Entity& e);
    bool copyOfRecord(const Entity& e);
    // Whether a merge writes the entity's geometry pairs from the model, or keeps the record's (one placed
    // anew, which holds the model's geometry already and more besides).
    enum class GeometryPairs { FromModel, AsRecord };
    void merge(const detail::EntityRecord& r, const Entity& e, int colourRead, bool mirrored, bool geometryChanged,
               GeometryPairs from = GeometryPairs::FromModel);
    void writeRecord(const detail::EntityRecord& r) {
        m_out.pair(0, r.name);
        for (const auto& p : r.pairs) {
            m_out.pair(p.code, p.value);
        }
    }
    detail::EntityRecord record(detail::Span span) const;

    const Drawing& m_d;
    const detail::DxfContent& m_c;
    Output& m_out;
    bool m_modern; // R13 on: handles, owners and subclass markers
    std::vector<const Layer*> m_newLayers;
    std::unordered_map<std::string_view, const Layer*> m_layerOf; // the drawing's layers by name
    std::uint64_t m_nextHandle = 0;
    std::uint64_t m_handleSeed = 0;
    const detail::DxfContent::Section* m_lastEntities = nullptr; // new entities go at its end
    // The records of entities read from the file, by their entity's handle (a copy is written from its
    // original's record).
    std::unordered_map<std::uint64_t, const detail::KeptEntity*> m_keptOf;
    // The blocks of dimensions placed anew, and where each now lies.
    std::map<std::string, Affine, std::less<>> m_placedBlocks;
    std::uint64_t m_followerHandle = 0; // for the attributes of copies written from their original's record
    bool m_newLayersWritten = false;
    std::size_t m_droppedLayers = 0; // records read whose layer the drawing no longer has (deleted)
};

detail::EntityRecord KeptWriter::record(detail::Span span) const {
    detail::EntityRecord r;
    static const std::filesystem::path kNoPath;
    detail::Lexer lex(m_c.of(span), kNoPath);
    // The first pair is the record's own 0 with its name. Later pairs of code 0, such as those of
    // VERTEX, stay in the list, and merge() treats them apart.
    lex.next();
    r.name = lex.value();
    r.line = lex.line();
    while (lex.next()) {
        r.pairs.push_back(detail::Pair{lex.code(), lex.value(), lex.line()});
    }
    return r;
}

void KeptWriter::write() {
    std::unordered_set<std::string_view> keptLayers;
    for (const auto& l : m_c.layers) {
        keptLayers.insert(l.name);
    }
    for (const Layer& l : m_d.layers()) {
        m_layerOf.emplace(l.name, &l);
    }
    m_droppedLayers = static_cast<std::size_t>(std::count_if(
        m_c.layers.begin(), m_c.layers.end(), [&](const detail::KeptLayer& l) { return !m_layerOf.contains(l.name); }));
    for (const Layer& l : m_d.layers()) {
        bool implicit = std::find(m_c.implicitLayers.begin(), m_c.implicitLayers.end(), l) != m_c.implicitLayers.end();
        if (!keptLayers.contains(l.name) && !implicit) {
            m_newLayers.push_back(&l);
        }
    }
    // New layer records take handles above everything; the seed moves only when a handle reaches it.
    m_nextHandle = std::max({m_d.nextHandle().value(), m_c.highestHandle + 1, m_c.handleSeed});
    m_handleSeed = std::max(m_c.handleSeed, m_c.highestHandle + 1);
    // An entity's handle reaches the file only where its records carry handles; a file without them
    // keeps its seed as read.
    if (m_c.writesHandles) {
        for (const Entity& e : m_d) {
            m_handleSeed = std::max(m_handleSeed, e.handle.value() + 1);
        }
    }
    if (m_modern && !m_newLayers.empty()) {
        m_handleSeed = std::max(m_handleSeed, m_nextHandle + m_newLayers.size());
    }
    bool copies = false;
    for (const Entity& e : m_d) {
        if (const auto* d = std::get_if<model::DimensionData>(&e.geometry);
            d != nullptr && e.placement.from.isNull() && !e.placement.by.isIdentity()) {
            m_placedBlocks.emplace(d->blockName, e.placement.by);
        }
        copies = copies || !e.placement.from.isNull();
    }
    // A copy written from its original's record gives each of its followers (attributes, their end) a
    // handle of its own, above those new layers may take. The records are looked up by handle only
    // when there are copies: a save of a large file keeps no table of them otherwise.
    m_followerHandle = m_nextHandle + m_newLayers.size() + 1;
    std::uint64_t followers = 0;
    if (copies) {
        for (const auto& k : m_c.entities) {
            if (!k.held.isNull()) {
                m_keptOf.emplace(k.held.value(), &k);
            }
        }
    }
    for (const Entity& e : m_d) {
        if (!copies || e.placement.from.isNull() || !m_c.writesHandles) {
            continue;
        }
        if (auto it = m_keptOf.find(e.placement.from.value()); it != m_keptOf.end()) {
            const detail::EntityRecord r = record(it->second->span);
            auto first =
                std::find_if(r.pairs.begin(), r.pairs.end(), [](const detail::Pair& p) { return p.code == 0; });
            followers += static_cast<std::uint64_t>(
                std::count_if(first, r.pairs.end(), [](const detail::Pair& p) { return p.code == 5; }));
        }
    }
    if (followers != 0) {
        m_handleSeed = std::max(m_handleSeed, m_followerHandle + followers);
    }

    for (const auto& s : m_c.sections) {
        if (s.name == "ENTITIES") {
            m_lastEntities = &s;
        }
    }
    std::size_t pos = 0;
    bool sawTables = false;
    bool sawEntities = false;
    for (const auto& s : m_c.sections) {
        copy(pos, s.span.begin);
        if (s.name == "ENTITIES" || (!sawTables && (s.name == "BLOCKS" || s.name == "OBJECTS"))) {
            if (!sawTables && !m_newLayers.empty() && !m_newLayersWritten) {
                m_newLayersWritten = true;
                m_out.pair(0, "SECTION");
                m_out.pair(2, "TABLES");
                layerTable();
                m_out.pair(0, "ENDSEC");
            }
            sawTables = true;
        }
        if (s.name == "HEADER") {
            header(s);
        } else if (s.name == "TABLES") {
            sawTables = true;
            tables(s);
        } else if (s.name == "ENTITIES") {
            sawEntities = true;
            entities(s);
        } else if (s.name == "BLOCKS") {
            blocks(s);
        } else {
            copy(s.span.begin, s.span.end);
        }
        pos = s.span.end;
    }
    copy(pos, m_c.eofAt);
    if (!sawEntities && !m_d.isEmpty()) {
        m_out.pair(0, "SECTION");
        m_out.pair(2, "ENTITIES");
        for (const Entity& e : m_d) {
            newEntity(e);
        }
        m_out.pair(0, "ENDSEC");
    }
    copy(m_c.eofAt, m_c.onlyBlanksAfterEof() ? m_c.text.size() : m_c.eofEnd);
}

// Files may repeat a section: what the reader noted is patched only in the section that holds it.
bool inside(detail::Span x, const detail::DxfContent::Section& s) {
    return !x.empty() && x.begin >= s.span.begin && x.end <= s.span.end;
}

void KeptWriter::header(const detail::DxfContent::Section& s) {
    // What changes in the header: a raised $HANDSEED, and the current layer when it is not the one read.
    struct Edit {
        std::size_t begin;
        std::size_t end;
        std::function<void()> write;
    };
    std::vector<Edit> edits;
    if (inside(m_c.handleSeedValue, s) && m_handleSeed > m_c.handleSeed) {
        edits.push_back(
            {m_c.handleSeedValue.begin, m_c.handleSeedValue.end, [&] { m_out.raw(Handle(m_handleSeed).text()); }});
    }
    const std::string& current = m_d.currentLayer();
    if (current != m_c.currentLayer) {
        if (inside(m_c.currentLayerValue, s)) {
            edits.push_back({m_c.currentLayerValue.begin, m_c.currentLayerValue.end,
                             [&] { m_out.raw(detail::encodeText(current, m_c.encoding)); }});
        } else if (m_c.currentLayerValue.empty() && &s == &m_c.sections.front()) {
            // Only a header that comes first is read for it (it settles the texts).
            edits.push_back({s.endsecAt, s.endsecAt, [&] {
                                 m_out.pair(9, "$CLAYER");
                                 m_out.pair(8, detail::encodeText(current, m_c.encoding));
                             }});
        }
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.begin < y.begin; });
    std::size_t pos = s.span.begin;
    for (const Edit& e : edits) {
        copy(pos, e.begin);
        e.write();
        pos = e.end;
    }
    copy(pos, s.span.end);
}

void KeptWriter::tables(const detail::DxfContent::Section& s) {
    struct Edit {
        std::size_t begin;
        std::size_t end;
        std::function<void()> write;
    };
    std::vector<Edit> edits;
    // The table's count follows the records written: those read, less the deleted ones, and the new.
    const bool countInside = inside(m_c.layerTableEnd, s) && inside(m_c.layerCountValue, s) &&
                             m_c.layerCountValue.end <= m_c.layerTableEnd.begin;
    const auto count = [&] {
        m_out.raw(std::to_string(detail::tableCountToWrite(m_c.layers.size() - m_droppedLayers + m_newLayers.size())));
    };
    if (countInside && m_droppedLayers != 0 && (m_newLayersWritten || m_newLayers.empty())) {
        edits.push_back({m_c.layerCountValue.begin, m_c.layerCountValue.end, count});
    }
    if (!m_newLayersWritten && !m_newLayers.empty()) {
        if (inside(m_c.layerTableEnd, s)) {
            if (countInside) {
                edits.push_back({m_c.layerCountValue.begin, m_c.layerCountValue.end, count});
            }
            edits.push_back({m_c.layerTableEnd.begin, m_c.layerTableEnd.begin, [&] { newLayers(); }});
            m_newLayersWritten = true;
        } else if (m_c.layerTableEnd.empty()) {
            edits.push_back({s.endsecAt, s.endsecAt, [&] { layerTable(); }});
            m_newLayersWritten = true;
        }
    }
    for (const auto& kept : m_c.layers) {
        if (inside(kept.span, s)) {
            edits.push_back({kept.span.begin, kept.span.end, [&] { layer(kept); }});
        }
    }
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.begin < y.begin; });
    std::size_t pos = s.span.begin;
    for (const Edit& e : edits) {
        if (e.begin < pos) {
            continue;
        }
        copy(pos, e.begin);
        e.write();
        pos = e.end;
    }
    copy(pos, s.span.end);
}

void KeptWriter::layerTable() {
    m_out.pair(0, "TABLE");
    m_out.pair(2, "LAYER");
    if (m_modern) {
        m_out.handle(5, m_nextHandle++);
        m_handleSeed = std::max(m_handleSeed, m_nextHandle + m_newLayers.size());
        m_out.pair(330, "0");
        m_out.pair(100, "AcDbSymbolTable");
    }
    m_out.pair(70, detail::tableCountToWrite(m_newLayers.size()));
    newLayers();
    m_out.pair(0, "ENDTAB");
}

void KeptWriter::newLayers() {
    for (const Layer* l : m_newLayers) {
        m_out.pair(0, "LAYER");
        if (m_modern) {
            m_out.handle(5, m_nextHandle++);
            m_out.pair(330, m_c.layerTableHandle.empty() ? "0" : m_c.layerTableHandle);
            m_out.pair(100, "AcDbSymbolTableRecord");
            m_out.pair(100, "AcDbLayerTableRecord");
        }
        m_out.pair(2, detail::encodeText(l->name, m_c.encoding));
        m_out.pair(70, detail::layerFlags(*l));
        m_out.pair(62, l->on ? l->colour : -l->colour); // negative: off
        m_out.pair(6, "Continuous");
    }
}

// A layer as read, with its colour, on/off, frozen and locked changed if the drawing changed them (the
// other bits of its flags stay).
void KeptWriter::layer(const detail::KeptLayer& kept) {
    const auto found = m_layerOf.find(kept.name);
    const Layer* now = found == m_layerOf.end() ? nullptr : found->second;
    detail::EntityRecord r = record(kept.span);
    const detail::Pair* colourPair = nullptr;
    for (const auto& p : r.pairs) {
        if (p.code == 62) {
            colourPair = &p;
        }
    }
    const detail::Pair* flagsPair = nullptr;
    for (const auto& p : r.pairs) {
        if (p.code == 70) {
            flagsPair = &p;
        }
    }
    int stored = colourPair ? static_cast<int>(detail::parseInteger(colourPair->value, 62, -32768, 32767, 0, "")) : 7;
    int read = std::abs(stored) >= 1 && std::abs(stored) <= 255 ? std::abs(stored) : colour::kWhite;
    const int storedFlags =
        flagsPair ? static_cast<int>(detail::parseInteger(flagsPair->value, 70, -32768, 32767, 0, "")) : 0;
    const int heldBits = detail::kLayerFrozen | detail::kLayerLocked;
    const int flags = (storedFlags & ~heldBits) | (now ? detail::layerFlags(*now) : 0);
    if (now == nullptr) {
        return; // deleted from the drawing: its record goes, or reopening would bring it back
    }
    if ((now->colour == read && now->on == (stored >= 0) && flags == storedFlags)) {
        m_out.raw(m_c.of(kept.span));
        return;
    }
    int colour = now->on ? now->colour : -now->colour;
    m_out.pair(0, r.name);
    bool written = false;
    bool flagsWritten = false;
    for (const auto& p : r.pairs) {
        if (p.code == 70) {
            m_out.pair(70, flags);
            flagsWritten = true;
        } else if (p.code == 62) {
            m_out.pair(62, colour);
            written = true;
        } else if (p.code == 420 || p.code == 430) {
            continue; // a true colour would override the new one
        } else {
            m_out.pair(p.code, p.value);
        }
        if (p.code == 2 && !flagsWritten && !flagsPair && flags != 0) {
            m_out.pair(70, flags);
            flagsWritten = true;
        }
        if (p.code == 2 && !written && !colourPair) {
            m_out.pair(62, colour);
            written = true;
        }
    }
}

void KeptWriter::entities(const detail::DxfContent::Section& s) {
    // Gathered over the whole file, not just this section: otherwise entities read from another
    // ENTITIES section would be taken for new and written twice.
    std::unordered_set<std::uint64_t> kept;
    for (const auto& e : m_c.entities) {
        if (!e.held.isNull()) {
            kept.insert(e.held.value());
        }
    }
    std::size_t pos = s.span.begin;
    for (const auto& e : m_c.entities) {
        if (e.span.begin >= s.span.begin && e.span.end <= s.span.end) { // a file may have two ENTITIES sections
            copy(pos, e.span.begin);
            // pos then moves past the old record whether or not anything was written for it, which
            // is how an erased entity disappears.
            keptEntity(e);
            pos = e.span.end;
        }
    }
    // New entities have to stand before ENDSEC, so the copy stops there and resumes after them.
    copy(pos, s.endsecAt);
    if (&s == m_lastEntities) {
        for (const Entity& e : m_d) {
            if (!kept.contains(e.handle.value())) {
                newEntity(e);
            }
        }
    }
    copy(s.endsecAt, s.span.end);
}

namespace {
// Whether two geometries of a kind write the same pairs, numbers within rounding (a placement composed
// of several is not bit for bit the one applied to a record at once).
bool sameGeometry(const detail::KindCodec& codec, const Geometry& a, const Geometry& b, detail::TextEncoding encoding) {
    detail::PairList x(encoding);
    detail::PairList y(encoding);
    codec.emit(a, x);
    codec.emit(b, y);
    if (x.pairs().size() != y.pairs().size()) {
        return false;
    }
    for (std::size_t i = 0; i < x.pairs().size(); ++i) {
        const detail::OutPair& p = x.pairs()[i];
        const detail::OutPair& q = y.pairs()[i];
        if (p.code != q.code || p.kind != q.kind) {
            return false;
        }
        if (p.kind == detail::OutPair::Kind::Text || p.kind == detail::OutPair::Kind::Marker) {
            if (p.text != q.text) {
                return false;
            }
            continue;
        }
        const double d = p.kind == detail::OutPair::Kind::Angle
                             ? std::remainder(p.number - q.number, 2 * std::numbers::pi)
                             : p.number - q.number;
        if (std::abs(d) > 1e-9 * std::max({1.0, std::abs(p.number), std::abs(q.number)})) {
            return false;
        }
    }
    return true;
}
} // namespace

void KeptWriter::keptEntity(const detail::KeptEntity& kept) {
    if (kept.held.isNull()) {
        m_out.raw(m_c.of(kept.span));
        return;
    }
    const Entity* now = m_d.find(kept.held);
    if (!now) {
        return; // erased
    }
    // The entity as its record reads, to see whether the drawing changed it; placed anew, the record
    // placed so.
    detail::EntityRecord r = record(kept.span);
    std::optional<detail::PlacedRecord> placedRecord;
    if (now->placement.from.isNull() && !now->placement.by.isIdentity()) {
        placedRecord.emplace(r, now->placement.by);
        r = placedRecord->record();
    }
    const detail::KindCodec* codec = detail::codecFor(r.name);
    static const std::filesystem::path kNoPath;
    detail::RecordContext context(kNoPath, m_c.encoding, nullptr);
    std::optional<Geometry> geometry = codec ? codec->build(r, context) : std::nullopt;
    const auto common = detail::commonPairs(r, m_c.encoding, kNoPath);
    const std::string& layer = common.layer;
    int colour = common.colour;
    const bool hasHandle = common.handle.has_value();
    const std::optional<Handle> handle = hasHandle ? Handle::parse(common.handle->value) : std::nullopt;
    if (!colour::isValid(colour)) {
        colour = colour::kByLayer;
    }
    if (!geometry || geometry->index() != now->geometry.index()) {
        newEntity(*now); // another kind now: its record no longer fits
        return;
    }
    // A record without a handle (R12 files may have none) stays without one.
    bool sameHandle = hasHandle ? handle == now->handle : !m_c.writesHandles;
    bool geometryChanged = *geometry != now->geometry;
    if (geometryChanged && placedRecord && sameGeometry(*codec, *geometry, now->geometry, m_c.encoding)) {
        geometryChanged = false; // the placed record holds it
    }
    if (geometryChanged && now->kind() == EntityKind::Polyline2d) {
        newEntity(*now); // its vertices are records of their own: the whole polyline is written anew
        return;
    }
    if (!geometryChanged && layer == now->layer && colour == now->colour && common.linetype == now->linetype &&
        common.visible == now->visible && sameHandle) {
        if (placedRecord) {
            writeRecord(r);
        } else {
            m_out.raw(m_c.of(kept.span));
        }
        return;
    }
    if (placedRecord && !geometryChanged) {
        merge(r, *now, colour, false, false, GeometryPairs::AsRecord);
        return;
    }
    merge(r, *now, colour, context.plane(r) == detail::RecordContext::Plane::Down, geometryChanged);
}

// A copy of an entity read from the file, written from its original's record placed (its followers with
// handles of their own, owned by it); false when there is no such record, or it no longer fits.
bool KeptWriter::copyOfRecord(const Entity& e) {
    if (e.placement.from.isNull()) {
        return false;
    }
    auto it = m_keptOf.find(e.placement.from.value());
    if (it == m_keptOf.end()) {
        return false;
    }
    const detail::EntityRecord original = record(it->second->span);
    const detail::PlacedRecord placed(original, e.placement.by);
    detail::EntityRecord r = placed.record();
    const detail::KindCodec* codec = detail::codecFor(r.name);
    static const std::filesystem::path kNoPath;
    const detail::RecordContext context(kNoPath, m_c.encoding, nullptr);
    const std::optional<Geometry> geometry = codec ? codec->build(r, context) : std::nullopt;
    if (!geometry || geometry->index() != e.geometry.index() ||
        !sameGeometry(*codec, *geometry, e.geometry, m_c.encoding)) {
        return false;
    }
    std::deque<std::string> handles;
    const std::string owner = e.handle.text();
    bool follower = false;
    for (detail::Pair& p : r.pairs) {
        follower = follower || p.code == 0;
        if (follower && m_c.writesHandles && p.code == 5) {
            handles.push_back(Handle(m_followerHandle++).text());
            p.value = handles.back();
        } else if (follower && p.code == 330) {
            p.value = owner;
        }
    }
    const auto common = detail::commonPairs(r, m_c.encoding, kNoPath);
    const int colour = colour::isValid(common.colour) ? common.colour : colour::kByLayer;
    merge(r, e, colour, false, false, GeometryPairs::AsRecord);
    return true;
}

// The BLOCKS section as read, but for the blocks of dimensions placed anew: their entities are placed too
// (a dimension's block holds its lines, arrows and text in drawing coordinates).
void KeptWriter::blocks(const detail::DxfContent::Section& s) {
    if (m_placedBlocks.empty()) {
        copy(s.span.begin, s.span.end);
        return;
    }
    static const std::filesystem::path kNoPath;
    const std::string_view text = m_c.of(s.span);
    detail::Lexer lex(text, kNoPath);
    const Affine* placing = nullptr; // the open block's placement, if it is one of them
    std::size_t start = 0;           // of the record being read
    detail::EntityRecord r;
    bool open = false;
    auto finish = [&](std::size_t end) {
        if (!open) {
            m_out.raw(text.substr(start, end - start));
            return;
        }
        if (r.name == "BLOCK") {
            auto name = std::find_if(r.pairs.begin(), r.pairs.end(), [](const detail::Pair& p) { return p.code == 2; });
            auto it = name == r.pairs.end() ? m_placedBlocks.end() : m_placedBlocks.find(name->value);
            placing = it == m_placedBlocks.end() ? nullptr : &it->second;
        } else if (r.name == "ENDBLK") {
            placing = nullptr;
        } else if (placing != nullptr) {
            writeRecord(detail::PlacedRecord(r, *placing).record());
            return;
        }
        m_out.raw(text.substr(start, end - start));
    };
    while (lex.next()) {
        if (lex.code() != 0) {
            r.pairs.push_back(detail::Pair{lex.code(), lex.value(), lex.line()});
            continue;
        }
        finish(lex.pairStart());
        open = lex.value() != "SECTION" && lex.value() != "ENDSEC";
        start = lex.pairStart();
        r.name = lex.value();
        r.line = lex.line();
        r.pairs.clear();
    }
    finish(text.size());
}

// The entity's pairs replace their namesakes in its record, in place; every other pair stays as it was,
// and a number whose value did not change keeps its text. A list of vertices is written anew only when the
// geometry changed (then its widths go, which the model does not hold); else it stays as read.
void KeptWriter::merge(const detail::EntityRecord& r, const Entity& e, int colourRead, bool mirrored,
                       bool geometryChanged, GeometryPairs from) {
    const detail::KindCodec& codec = *detail::codecFor(r.name);
    detail::PairList list(m_c.encoding);
    if (m_c.writesHandles) {
        list.text(5, e.handle.text());
    }
    detail::emitCommon(e, list);
    const bool geometryWritten =
        from == GeometryPairs::FromModel && (codec.emitWhen == detail::EmitWhen::Always || geometryChanged || mirrored);
    static const std::filesystem::path kNoPath;
    const std::size_t firstOfGeometry = list.pairs().size();
    if (geometryWritten) {
        codec.emit(e.geometry, list);
    }
    // Only geometry pairs written from the model are seen from above: a kind whose geometry stays as read
    // (a POLYLINE's vertices, a hatch's loops) keeps its extrusion, or it would turn over.
    mirrored = mirrored && list.pairs().size() > firstOfGeometry;
    detail::MergeInput in{r, e, {}, firstOfGeometry, {}, !geometryChanged && !mirrored, std::nullopt, {}, m_c.encoding};
    if (geometryWritten) {
        in.listCodes = codec.listCodes;
        // The kind's record without pairs gives the values a lacking pair reads as.
        const detail::RecordContext context(kNoPath, m_c.encoding, nullptr);
        std::optional<Geometry> bare;
        try {
            bare = codec.build(detail::EntityRecord{r.name, r.line, {}}, context);
        } catch (const DxfError&) {
            bare.reset(); // a kind that needs pairs: 0 and empty texts are what a lacking pair reads as
        }
        if (bare) {
            detail::PairList defaults(m_c.encoding);
            codec.emit(*bare, defaults);
            in.defaults = std::move(defaults.pairs());
        }
    }
    in.written = std::move(list.pairs());
    in.facts = detail::MergeFacts{m_c.writesHandles, mirrored, colourRead != e.colour,
                                  detail::commonPairs(r, m_c.encoding, kNoPath), &e};
    detail::mergeRecord(in, [this](int code, std::string_view value) { m_out.pair(code, value); });
}

void KeptWriter::newEntity(const Entity& e) {
    if (copyOfRecord(e)) {
        return;
    }
    detail::PairList list(m_c.encoding);
    detail::encodeEntity(e, detail::RecordForm{m_modern, m_c.writesHandles, m_modern, m_c.modelSpaceRecord}, list);
    writePairs(m_out, list);
}

void writeKept(const Drawing& d, const detail::DxfContent& c, Output& out) { KeptWriter(d, c, out).write(); }

// What the reader would refuse is not written: a name past kMaxNameLength characters (a client may give
// one) is refused before the file is touched, so whatever a save writes opens again.
void checkNames(const Drawing& drawing, const std::filesystem::path& path) {
    auto check = [&](const std::string& name, const char* what) {
        if (name.size() <= detail::kMaxNameLength) {
            return;
        }
        const std::size_t length = detail::characterCount(name);
        if (length > detail::kMaxNameLength) {
            std::size_t shown = 40; // characters' bytes, cut where a character begins
            while ((static_cast<unsigned char>(name[shown]) & 0xC0) == 0x80) {
                --shown;
            }
            throw DxfError(DxfError::Kind::Write, path, 0,
                           std::string("the ") + what + " \"" + name.substr(0, shown) + "...\" is " +
                               std::to_string(length) + " characters long; names in a drawing file are at most " +
                               std::to_string(detail::kMaxNameLength) + " characters");
        }
    };
    for (const Layer& layer : drawing.layers()) {
        check(layer.name, "layer name");
    }
    for (const Entity& e : drawing) {
        check(e.linetype, "linetype name");
    }
}

} // namespace

void writeDxf(const Drawing& drawing, const std::filesystem::path& path) {
    checkNames(drawing, path);
    detail::ReplacingFile file(path);
    if (const auto* kept = dynamic_cast<const detail::DxfContent*>(drawing.fileContent().get())) {
        Output out(file, kept->crlf);
        writeKept(drawing, *kept, out);
        out.flush();
    } else {
        Output out(file);
        Writer(drawing, out).write();
        out.flush();
    }
    file.commit();
}

SavedVersion savedVersion(const Drawing& drawing) {
    static constexpr std::pair<std::string_view, std::string_view> kReleases[] = {
        {"AC1009", "R12"},  {"AC1012", "R13"},  {"AC1014", "R14"},  {"AC1015", "2000"}, {"AC1018", "2004"},
        {"AC1021", "2007"}, {"AC1024", "2010"}, {"AC1027", "2013"}, {"AC1032", "2018"},
    };
    const auto* kept = dynamic_cast<const detail::DxfContent*>(drawing.fileContent().get());
    // A header without $ACADVER is read as R12, and written back without one.
    SavedVersion saved{kept == nullptr ? "AC1021" : kept->acadver.empty() ? "AC1009" : kept->acadver, {}};
    for (const auto& [acadver, release] : kReleases) {
        if (acadver == saved.acadver) {
            saved.release = std::string(release);
        }
    }
    return saved;
}

namespace {

// An empty R12 drawing: the tables a reader needs (a line type, layer "0", a text style), empty blocks
// and entities. A drawing of our own written over it takes R12's form from the kept writer.
constexpr std::string_view kR12Skeleton = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  9\n$DWGCODEPAGE\n"
                                          "  3\nANSI_1252\n  0\nENDSEC\n  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n"
                                          "  2\nLTYPE\n 70\n1\n  0\nLTYPE\n  2\nCONTINUOUS\n 70\n0\n  3\nSolid line\n"
                                          " 72\n65\n 73\n0\n 40\n0.0\n  0\nENDTAB\n  0\nTABLE\n  2\nLAYER\n 70\n1\n"
                                          "  0\nLAYER\n  2\n0\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n  0\nENDTAB\n"
                                          "  0\nTABLE\n  2\nSTYLE\n 70\n1\n  0\nSTYLE\n  2\nSTANDARD\n 70\n0\n"
                                          " 40\n0.0\n 41\n1.0\n 50\n0.0\n 71\n0\n 42\n2.5\n  3\ntxt\n  4\n\n"
                                          "  0\nENDTAB\n  0\nENDSEC\n  0\nSECTION\n  2\nBLOCKS\n  0\nENDSEC\n"
                                          "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n";

[[noreturn]] void cannotWrite(const std::filesystem::path& path, const std::string& why) {
    throw DxfError(DxfError::Kind::Write, path, 0, why);
}

} // namespace

std::string dxfVersionOf(const Drawing& drawing) { return savedVersion(drawing).acadver; }

void writeDxf(const Drawing& drawing, const std::filesystem::path& path, std::string_view acadver) {
    const std::string own = dxfVersionOf(drawing);
    if (acadver == own) {
        writeDxf(drawing, path);
        return;
    }
    if (acadver != "AC1009") {
        cannotWrite(path,
                    "drawhost writes this drawing as " + own + " or AC1009 (R12), not as " + std::string(acadver));
    }
    if (drawing.fileContent() != nullptr) {
        cannotWrite(path, "a drawing read from a file is written in its own version (" + own +
                              "): what drawhost keeps of the file as read cannot be converted");
    }
    for (const Entity& e : drawing) {
        if (!std::holds_alternative<LineData>(e.geometry) && !std::holds_alternative<CircleData>(e.geometry) &&
            !std::holds_alternative<ArcData>(e.geometry) && !std::holds_alternative<PolylineData>(e.geometry) &&
            !std::holds_alternative<Polyline2dData>(e.geometry) && !std::holds_alternative<PointData>(e.geometry) &&
            !std::holds_alternative<TextData>(e.geometry)) {
            cannotWrite(path, "a " + std::string(dxfName(e.kind())) + " (entity " + e.handle.text() +
                                  ") cannot be written as AC1009 yet");
        }
    }
    Drawing r12 = drawing;
    r12.setFileContent(detail::readDxfText(std::string(kR12Skeleton), path).drawing.fileContent());
    writeDxf(r12, path);
}

} // namespace drawhost::io
