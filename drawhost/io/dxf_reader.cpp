// Reading: the lexer checks every pair; the header, the tables and the entities are read here, and the
// whole text is kept (DxfContent) for the writer. Entities are read as records first; a kind the model
// holds is then built from its record by its row in dxf_entities.cpp.
#include "drawhost/io/dxf.h"
#include "drawhost/io/dxf_entities.h"
#include "drawhost/io/dxf_kinds.h"
#include "drawhost/io/dxf_lexer.h"
#include "drawhost/io/dxf_records.h"
#include "drawhost/io/dxf_text.h"
#include "drawhost/io/file_access.h"

#include "unicode/utf.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace drawhost::io {

namespace {

using namespace drawhost::model;
using detail::DxfContent;
using detail::EntityRecord;
using detail::Lexer;
using detail::Pair;
using detail::Span;

std::string withLine(std::size_t line, const std::string& message) {
    return line == 0 ? message : "line " + std::to_string(line) + ": " + message;
}

// The frozen and locked state a repeated layer name's record takes on save, named by the bits it changes.
std::string heldLayerState(int readFlags, int heldFlags) {
    std::string state;
    auto name = [&](int bit, const char* set, const char* clear) {
        if ((readFlags & bit) != (heldFlags & bit)) {
            state += state.empty() ? "" : " and ";
            state += (heldFlags & bit) != 0 ? set : clear;
        }
    };
    name(detail::kLayerFrozen, "frozen", "thawed");
    name(detail::kLayerLocked, "locked", "unlocked");
    return state;
}

bool equalsNoCase(std::string_view a, std::string_view b) { return unicode::equalsAsciiNoCase(a, b); }

// A file that is not DXF is refused at its first line, before the rest of it is read.
void checkHead(std::string_view head, const std::filesystem::path& path) {
    if (head.empty()) {
        throw DxfError(DxfError::Kind::Malformed, path, 0, "the file is empty");
    }
    if (head.starts_with("AutoCAD Binary DXF")) {
        throw DxfError(DxfError::Kind::Malformed, path, 0, "binary DXF files are not supported");
    }
    // Only a head of the full kHeadSize is refused here for holding no line break. A shorter one
    // without a break goes on to the lexer below, which throws because the text ends between a
    // group code and its value.
    if (head.size() == detail::kHeadSize && head.find('\n') == std::string_view::npos) {
        throw DxfError(DxfError::Kind::Malformed, path, 1,
                       "not a DXF file: its first " + std::to_string(head.size()) + " bytes hold no line break");
    }
    // The first pair must read as one (a group code, then a value), whatever follows.
    auto firstBreak = head.find('\n');
    // With no first break, npos is carried over. Searching on from npos + 1 would wrap round to
    // offset 0.
    auto secondBreak = firstBreak == std::string_view::npos ? firstBreak : head.find('\n', firstBreak + 1);
    // The text is cut just after the second line break, so the lexer sees one whole pair and
    // nothing of a later line that the head may have cut short. Without a second break the whole
    // head is used.
    Lexer lex(head.substr(0, secondBreak == std::string_view::npos ? head.size() : secondBreak + 1), path);
    // The result is not needed: a bad group code or a missing value makes next() throw.
    lex.next();
}

class Reader {
public:
    // content->text must be loaded before this and not change afterwards: the lexer and each Pair
    // hold views into it. m_content is declared before m_c and m_c before m_lex, because each is
    // initialised from the one before.
    Reader(std::shared_ptr<DxfContent> content, const std::filesystem::path& path)
        : m_content(std::move(content)), m_c(*m_content), m_path(path), m_lex(m_c.text, path) {}

    ReadResult run();
    void setProgress(const ReadProgress* progress) { m_lex.setProgress(progress); }

private:
    // settlesText: whether its $ACADVER and $DWGCODEPAGE decide how texts are read (and written back).
    void readHeader(bool settlesText);
    void readTables();
    void skipSection(std::string_view name);
    void readEntities();
    void readBlocks();
    void finish(const EntityRecord& r, Span span);
    void noteHandle(int code, std::string_view value) {
        if (code == 5 || code == 105) {
            if (auto h = Handle::parse(value)) {
                m_c.highestHandle = std::max(m_c.highestHandle, h->value());
            }
        }
    }
    // Names from files (layers, linetypes, styles, blocks, table entries) are at most 255 characters, as
    // in the drawing host; a longer one is no name a person can use.
    void checkName(int code, std::string_view value, std::size_t line) const {
        constexpr std::size_t kMaxName = detail::kMaxNameLength;
        if (value.size() <= kMaxName) {
            return;
        }
        // A character takes 14 bytes at most (two \U+XXXX escapes); longer values need no decoding.
        constexpr std::size_t kMostBytes = 14;
        std::size_t length = value.size() > kMostBytes * kMaxName
                                 ? value.size()
                                 : detail::characterCount(detail::decodeText(value, m_c.encoding));
        if (length > kMaxName) {
            const char* what = code == 8   ? "layer name"
                               : code == 6 ? "linetype name"
                               : code == 7 ? "text style name"
                                           : "name";
            m_lex.fail(line + 1, std::string("the ") + what + " is " + std::to_string(length) +
                                     " characters long; names are at most 255 characters");
        }
    }
    static bool isNameCode(int code) { return code == 2 || code == 6 || code == 7 || code == 8; }
    void note(std::size_t line, std::string text) { m_notes.emplace_back(line, std::move(text)); }
    [[noreturn]] void endsInside(std::string_view section) {
        m_lex.fail(m_lex.lastLine(), "the file ends inside the " + std::string(section) + " section (truncated?)");
    }

    std::shared_ptr<DxfContent> m_content;
    DxfContent& m_c;
    const std::filesystem::path& m_path;
    Lexer m_lex;
    std::vector<std::optional<Entity>> m_entities; // the drawing takes this vector for its own
    std::unordered_set<std::uint64_t> m_handles;
    std::vector<std::pair<std::size_t, std::string>> m_notes;
    std::vector<std::string> m_lost;
    std::size_t m_seedLine = 0;
    std::optional<std::string> m_clayer;                              // $CLAYER's value as it stands in the file
    std::vector<std::pair<std::size_t, std::string>> m_withoutHandle; // modelled records without one
    std::vector<std::pair<std::size_t, std::string>> m_badHandles;    // and with one that is no handle
    struct LayerRead {
        std::string name;
        int colour;
        std::size_t nameLine;
        bool on = true; // a negative colour number is a layer that is off
        int flags = 0;  // group 70: 1 frozen, 4 locked
    };
    // In file order, with repeated names kept: run() needs the repeats to tell which records a
    // save would change.
    std::vector<LayerRead> m_layers;
    struct Skipped {
        std::size_t count = 0;
        std::size_t firstLine = 0;
    };
    // std::less<> lets finish() look a kind up by string_view without building a string for each
    // skipped entity.
    std::map<std::string, Skipped, std::less<>> m_skipped; // kinds the model does not hold
    Skipped m_paperSpace;
    detail::BlockTable m_blocks;
};

ReadResult Reader::run() {
    bool sawEnd = false;
    while (m_lex.next()) {
        if (m_lex.code() == 999) {
            continue;
        }
        if (m_lex.code() == 0 && m_lex.value() == "EOF") {
            sawEnd = true;
            m_c.eofAt = m_lex.pairStart();
            m_c.eofEnd = m_lex.offset();
            break;
        }
        if (m_lex.code() != 0 || m_lex.value() != "SECTION") {
            m_lex.fail(m_lex.line(), "expected \"0 SECTION\" or \"0 EOF\" here");
        }
        std::size_t start = m_lex.pairStart();
        if (!m_lex.next() || m_lex.code() != 2) {
            m_lex.fail(m_lex.line(), "expected the section's name (group code 2) after \"0 SECTION\"");
        }
        std::string name(m_lex.value());
        if (name == "HEADER") {
            // Only a header before every other section decides the version and code page: texts already
            // read stay as they were decoded, and a save encodes them the same way.
            readHeader(m_c.sections.empty());
        } else if (name == "TABLES") {
            readTables();
        } else if (name == "ENTITIES") {
            readEntities();
        } else if (name == "BLOCKS") {
            readBlocks();
        } else {
            skipSection(name);
        }
        // The lexer stands on the section's "0 ENDSEC".
        m_c.sections.push_back(DxfContent::Section{name, Span{start, m_lex.offset()}, m_lex.pairStart()});
    }
    if (!sawEnd) {
        m_lex.fail(m_lex.lastLine(), "the file ends without \"0 EOF\" (truncated?)");
    }
    if (!m_c.onlyBlanksAfterEof()) {
        m_lost.push_back(withLine(m_lex.lastLine() + 1, "what follows \"0 EOF\" is not written back"));
    }

    ReadResult result;
    // The layer table is built at once, one look-up a record (a table of 40,000 layers took seconds one
    // layer at a time). A name given to two records of another colour: the drawing holds the last one's,
    // and a save gives it to both.
    std::vector<Layer> table{Layer{"0", colour::kWhite, true}};
    std::unordered_map<std::string_view, std::size_t> slotOf{{"0", 0}};
    for (const LayerRead& layer : m_layers) {
        const bool valid = layer.colour >= 1 && layer.colour <= 255;
        if (!valid) {
            note(layer.nameLine,
                 "layer \"" + layer.name + "\": colour " + std::to_string(layer.colour) + " replaced by 7 (white)");
        }
        auto [slot, added] = slotOf.try_emplace(layer.name, table.size());
        if (added) {
            table.push_back(Layer{layer.name, colour::kWhite, true});
        }
        table[slot->second].colour = valid ? layer.colour : colour::kWhite;
        table[slot->second].on = layer.on;
        table[slot->second].frozen = (layer.flags & detail::kLayerFrozen) != 0;
        table[slot->second].locked = (layer.flags & detail::kLayerLocked) != 0;
    }
    for (const LayerRead& layer : m_layers) {
        const Layer& held = table[slotOf.at(layer.name)];
        const int read = layer.colour >= 1 && layer.colour <= 255 ? layer.colour : colour::kWhite;
        if (read != held.colour) {
            m_lost.push_back(withLine(layer.nameLine, "layer \"" + layer.name + "\" is named again with colour " +
                                                          std::to_string(held.colour) +
                                                          "; a save gives this record that colour"));
        }
        if (read == held.colour && layer.on != held.on) {
            m_lost.push_back(withLine(layer.nameLine, "layer \"" + layer.name + "\" is named again, " +
                                                          (layer.on ? "off" : "on") +
                                                          "; a save gives this record that"));
        }
        const int heldFlags = detail::layerFlags(held);
        const int readFlags = layer.flags & (detail::kLayerFrozen | detail::kLayerLocked);
        if (read == held.colour && layer.on == held.on && readFlags != heldFlags) {
            m_lost.push_back(withLine(layer.nameLine, "layer \"" + layer.name + "\" is named again, " +
                                                          heldLayerState(readFlags, heldFlags) +
                                                          "; a save gives this record that"));
        }
    }
    // The current layer is the file's when its layer is in the table; a save writes it back.
    if (m_clayer) {
        m_c.currentLayer = detail::decodeText(*m_clayer, m_c.encoding);
    }
    // A $CLAYER naming no layer is left in the file as it is (a save changes it only when the drawing's
    // current layer changes).
    if (!slotOf.contains(m_c.currentLayer)) {
        m_c.currentLayer = "0";
    }
    result.drawing.setLayers(std::move(table), m_c.currentLayer);
    const bool zeroRecorded =
        std::any_of(m_layers.begin(), m_layers.end(), [](const LayerRead& l) { return l.name == "0"; });
    // The drawing keeps its own handle table: this one goes before that is built, so the two are never
    // held at once.
    m_handles = {};
    m_blocks.link(m_entities);
    result.drawing.adoptAll(std::move(m_entities));
    for (const Layer& layer : result.drawing.layers()) {
        if (!slotOf.contains(layer.name) || (layer.name == "0" && !zeroRecorded)) {
            m_c.implicitLayers.push_back(layer);
        }
    }
    // Tie each record the drawing holds to the handle its entity has there (drawing order is file order).
    auto held = result.drawing.begin();
    for (auto& kept : m_c.entities) {
        if (!kept.held.isNull()) {
            kept.held = held->handle;
            ++held;
        }
    }
    m_c.writesHandles = m_c.highestHandle > 0 || m_c.version >= detail::Version::R13;
    if (m_c.writesHandles) {
        for (const auto& [line, name] : m_withoutHandle) {
            m_lost.push_back(withLine(line, name + " has no handle; a save gives it one"));
        }
    }
    for (const auto& [line, what] : m_badHandles) {
        // In a file without handles a record keeps none, so the next read gives the same ones again.
        m_lost.push_back(
            withLine(line, what + (m_c.writesHandles ? " is saved as a new one" : " is left out by a save")));
    }
    if (!m_c.handleSeedValue.empty() && m_c.highestHandle >= m_c.handleSeed) {
        m_lost.push_back(withLine(m_seedLine, "$HANDSEED " + Handle(m_c.handleSeed).text() +
                                                  " is not above every handle of the file (" +
                                                  Handle(m_c.highestHandle).text() + "); a save raises it"));
    }
    // New entities must not take a handle of the file's own (tables, blocks, objects, other entities).
    result.drawing.reserveHandlesBelow(std::max(m_c.highestHandle + 1, m_c.handleSeed));

    for (const auto& [name, skipped] : m_skipped) {
        note(skipped.firstLine, std::to_string(skipped.count) + " " + name +
                                    (skipped.count == 1 ? " entity" : " entities") +
                                    " not shown (not supported; kept as read)");
    }
    if (m_paperSpace.count > 0) {
        note(m_paperSpace.firstLine, std::to_string(m_paperSpace.count) + " paper space " +
                                         (m_paperSpace.count == 1 ? "entity" : "entities") +
                                         " not shown (only the model space is shown; kept as read)");
    }
    std::stable_sort(m_notes.begin(), m_notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, text] : m_notes) {
        result.report.push_back(withLine(line, text));
    }
    std::stable_sort(m_lost.begin(), m_lost.end(), [](const std::string& a, const std::string& b) {
        auto line = [](const std::string& t) { return t.starts_with("line ") ? std::stoull(t.substr(5)) : 0ULL; };
        return line(a) < line(b);
    });
    result.lostOnSave = std::move(m_lost);
    result.drawing.setFileContent(std::move(m_content));
    return result;
}

void Reader::readHeader(bool settlesText) {
    std::string variable;
    while (m_lex.next()) {
        m_lex.checkValue();
        if (m_lex.code() == 0) {
            if (m_lex.value() == "ENDSEC") {
                return;
            }
            m_lex.fail(m_lex.line(), "expected \"0 ENDSEC\" to end the HEADER section");
        }
        if (m_lex.code() == 9) {
            variable = m_lex.value();
        } else if (variable == "$ACADVER" && m_lex.code() == 1 && settlesText) {
            m_c.acadver = m_lex.value();
            m_c.version = detail::versionOf(m_c.acadver);
            // AC1021 (2007) and later are UTF-8.
            if (m_c.version >= detail::Version::R2007) {
                m_c.encoding = detail::TextEncoding::Utf8;
            }
        } else if (variable == "$DWGCODEPAGE" && m_lex.code() == 3 && settlesText &&
                   m_c.encoding != detail::TextEncoding::Utf8) {
            m_c.encoding =
                equalsNoCase(m_lex.value(), "ANSI_1251") ? detail::TextEncoding::Cp1251 : detail::TextEncoding::Cp1252;
        } else if (variable == "$CLAYER" && m_lex.code() == 8 && settlesText) {
            m_clayer = std::string(m_lex.value()); // decoded once the header's code page is known
            m_c.currentLayerValue = Span{m_lex.valueStart(), m_lex.valueEnd()};
        } else if (variable == "$HANDSEED" && m_lex.code() == 5) {
            if (auto h = Handle::parse(m_lex.value())) {
                m_c.handleSeed = h->value();
                m_c.handleSeedValue = Span{m_lex.valueStart(), m_lex.valueEnd()};
                m_seedLine = m_lex.valueLine();
            }
        }
    }
    endsInside("HEADER");
}

void Reader::readTables() {
    std::optional<std::string> table; // the open TABLE's name
    std::string_view record;          // the open record's name within it ("" before the first)
    std::size_t recordStart = 0;
    std::size_t recordLine = 0;
    std::optional<LayerRead> layer; // the open LAYER record
    bool modelSpaceRecord = false;
    std::string recordHandle;
    auto closeRecord = [&](std::size_t end) {
        if (layer) {
            if (!layer->name.empty()) {
                m_c.layers.push_back(detail::KeptLayer{layer->name, Span{recordStart, end}, recordLine});
                m_layers.push_back(std::move(*layer));
            }
            layer.reset();
        }
        if (modelSpaceRecord) {
            m_c.modelSpaceRecord = recordHandle;
            modelSpaceRecord = false;
        }
        recordHandle.clear();
        record = {};
    };
    while (m_lex.next()) {
        int code = m_lex.code();
        if (isNameCode(code)) {
            checkName(code, m_lex.value(), m_lex.line());
        }
        if (code == 70 && table && record.empty()) {
            // A table's record count is a hint (its records are what counts), and other writers give the
            // real number past 16 bits (ezdxf's 100,000 layers).
            m_lex.integer(INT64_MIN, INT64_MAX);
        } else {
            m_lex.checkValue();
        }
        if (code == 999) {
            continue;
        }
        if (code != 0) {
            if (!table) {
                m_lex.fail(m_lex.line(), "expected \"0 TABLE\" here");
            }
            noteHandle(code, m_lex.value());
            if (record.empty()) {
                // The table's own pairs.
                if (*table == "LAYER" && code == 5 && m_c.layerTableEnd.empty()) {
                    m_c.layerTableHandle = m_lex.value();
                } else if (*table == "LAYER" && code == 70 && m_c.layerTableEnd.empty() &&
                           m_c.layerCountValue.empty()) {
                    m_c.layerCountValue = Span{m_lex.valueStart(), m_lex.valueEnd()};
                }
                continue;
            }
            if (code == 5 || code == 105) {
                recordHandle = m_lex.value();
            }
            if (layer && code == 2) {
                layer->name = detail::decodeText(m_lex.value(), m_c.encoding);
                layer->nameLine = m_lex.line();
            } else if (layer && code == 70) {
                layer->flags = static_cast<int>(m_lex.integer(-32768, 32767));
            } else if (layer && code == 62) {
                const int number = static_cast<int>(m_lex.integer(-32768, 32767));
                layer->colour = std::abs(number);
                layer->on = number >= 0;
            } else if (record == "BLOCK_RECORD" && code == 2 && equalsNoCase(m_lex.value(), "*Model_Space")) {
                modelSpaceRecord = true;
            } else if (record == "LTYPE" && code == 2) {
                m_c.linetypeNames.push_back(detail::decodeText(m_lex.value(), m_c.encoding));
            }
            continue;
        }
        closeRecord(m_lex.pairStart());
        std::string_view name = m_lex.value();
        if (name == "ENDSEC" || name == "EOF") {
            if (table) {
                m_lex.fail(m_lex.line(), "the TABLES section ends inside the " + *table + " table (no ENDTAB)");
            }
            if (name == "EOF") {
                m_lex.fail(m_lex.line(), "\"0 EOF\" inside the TABLES section");
            }
            return;
        }
        if (name == "TABLE") {
            if (table) {
                m_lex.fail(m_lex.line(), "a TABLE inside the " + *table + " table (no ENDTAB)");
            }
            if (!m_lex.next() || m_lex.code() != 2) {
                m_lex.fail(m_lex.line(), "expected the table's name (group code 2) after \"0 TABLE\"");
            }
            m_lex.checkValue();
            checkName(2, m_lex.value(), m_lex.line());
            table = std::string(m_lex.value());
        } else if (name == "ENDTAB") {
            if (!table) {
                m_lex.fail(m_lex.line(), "\"0 ENDTAB\" without a TABLE");
            }
            if (*table == "LAYER" && m_c.layerTableEnd.empty()) {
                m_c.layerTableEnd = Span{m_lex.pairStart(), m_lex.offset()};
            }
            table.reset();
        } else if (!table) {
            m_lex.fail(m_lex.line(), "\"0 " + std::string(name) + "\" outside a TABLE");
        } else {
            record = name;
            recordStart = m_lex.pairStart();
            recordLine = m_lex.line();
            if (name == "LAYER" && *table == "LAYER") {
                layer = LayerRead{"", colour::kWhite, m_lex.line()};
            }
        }
    }
    endsInside("TABLES");
}

// Handles are still noted, so that those in OBJECTS, for instance, count towards highestHandle and
// are not given to new entities. Values are checked against their types only in CLASSES.
void Reader::skipSection(std::string_view name) {
    bool check = name == "CLASSES";
    bool names = name == "BLOCKS";
    while (m_lex.next()) {
        if (check) {
            m_lex.checkValue();
        }
        int code = m_lex.code();
        if (code == 0) {
            if (m_lex.value() == "ENDSEC") {
                return;
            }
            if (m_lex.value() == "EOF") {
                m_lex.fail(m_lex.line(), "\"0 EOF\" inside the " + std::string(name) + " section");
            }
            continue;
        }
        noteHandle(code, m_lex.value());
        if (names && isNameCode(code)) {
            checkName(code, m_lex.value(), m_lex.line());
        }
    }
    endsInside(name);
}

// Kept as read like any other section; its definitions are built too, for the references that draw them.
void Reader::readBlocks() {
    // No list for notes is passed here, while finish() passes m_notes.
    detail::RecordContext context(m_path, m_c.encoding, nullptr);
    EntityRecord r;
    bool open = false;
    bool followers = false;
    // A record is complete only when the next code 0 pair arrives, so it is handed over then:
    // BLOCK opens a definition, ENDBLK ends it, and any other record is added to it.
    auto close = [&] {
        if (!open) {
            return;
        }
        open = false;
        if (r.name == "BLOCK") {
            m_blocks.begin(r, context);
        } else if (r.name == "ENDBLK") {
            m_blocks.end();
        } else {
            m_blocks.add(r, context);
        }
    };
    while (m_lex.next()) {
        int code = m_lex.code();
        if (code != 0) {
            noteHandle(code, m_lex.value());
            if (isNameCode(code)) {
                checkName(code, m_lex.value(), m_lex.line());
            }
            if (open) {
                // Pairs before the section's first record are noted and checked but belong to
                // nothing, so they are not stored.
                r.pairs.push_back(Pair{code, m_lex.value(), m_lex.line()});
            }
            continue;
        }
        std::string_view name = m_lex.value();
        if (open && followers && (name == "VERTEX" || name == "ATTRIB" || name == "SEQEND")) {
            r.pairs.push_back(Pair{0, name, m_lex.line()});
            continue;
        }
        // Before the ENDSEC test, so the last record of the section is handed over too.
        close();
        if (name == "ENDSEC") {
            return;
        }
        if (name == "EOF") {
            m_lex.fail(m_lex.line(), "\"0 EOF\" inside the BLOCKS section");
        }
        open = true;
        followers = name == "POLYLINE" || name == "INSERT";
        r.name = name;
        r.line = m_lex.line();
        r.pairs.clear();
    }
    endsInside("BLOCKS");
}

// Gathers each entity's pairs and passes the record to finish() when the next entity or ENDSEC
// begins. Handles are not noted here, as finish() does that from the stored pairs.
void Reader::readEntities() {
    EntityRecord r;
    bool open = false;
    bool followers = false; // VERTEX / ATTRIB / SEQEND belong to the POLYLINE or INSERT before them
    std::size_t start = 0;
    while (m_lex.next()) {
        int code = m_lex.code();
        if (code != 0) {
            if (!open) {
                m_lex.fail(m_lex.line(), "expected an entity (group code 0) at the start of the ENTITIES section");
            }
            if (isNameCode(code)) {
                checkName(code, m_lex.value(), m_lex.line());
            }
            r.pairs.push_back(Pair{code, m_lex.value(), m_lex.line()});
            continue;
        }
        std::string_view name = m_lex.value();
        // A POLYLINE with two VERTEX records and a SEQEND becomes one record with three code 0
        // pairs inside, and its span covers them all. A VERTEX after any other entity starts a
        // record of its own.
        if (open && followers && (name == "VERTEX" || name == "ATTRIB" || name == "SEQEND")) {
            r.pairs.push_back(Pair{0, name, m_lex.line()});
            continue;
        }
        if (open) {
            // The span ends where the next "0 NAME" starts, so neighbouring spans leave no gap.
            // This has to precede the ENDSEC test, or the last entity would be lost.
            finish(r, Span{start, m_lex.pairStart()});
            open = false;
        }
        if (name == "ENDSEC") {
            return;
        }
        if (name == "EOF") {
            m_lex.fail(m_lex.line(), "\"0 EOF\" inside the ENTITIES section");
        }
        open = true;
        followers = name == "POLYLINE" || name == "INSERT";
        start = m_lex.pairStart();
        r.name = name;
        r.line = m_lex.line();
        r.pairs.clear();
    }
    endsInside("ENTITIES");
}

void Reader::finish(const EntityRecord& r, Span span) {
    auto common = detail::commonPairs(r, m_c.encoding, m_path);
    auto& [handle, layer, linetype, visible, colour, colourLine, paperSpace] = common;
    if (handle) {
        noteHandle(5, handle->value);
    }
    for (const Pair& p : r.pairs) {
        if (p.code == 5 && p.line != (handle ? handle->line : 0)) {
            noteHandle(5, p.value); // the followers' handles
        }
    }
    m_c.entities.push_back(detail::KeptEntity{span, r.line, Handle()});
    if (paperSpace) {
        if (m_paperSpace.count++ == 0) {
            m_paperSpace.firstLine = r.line;
        }
        return;
    }
    const detail::KindCodec* codec = detail::codecFor(r.name);
    if (!codec) {
        auto it = m_skipped.find(r.name);
        if (it == m_skipped.end()) {
            it = m_skipped.emplace(std::string(r.name), Skipped{0, r.line}).first;
        }
        ++it->second.count;
        return;
    }
    detail::RecordContext context(m_path, m_c.encoding, &m_notes);
    // The extrusion is read here for every kind, also those that do not lie in a plane: a save that merges
    // this record reads it again, and must not be the first to find it is no number.
    context.plane(r);
    std::optional<Geometry> geometry = codec->build(r, context);
    if (!geometry) {
        return;
    }
    std::string what(r.name);
    Entity entity;
    entity.geometry = std::move(*geometry);
    entity.layer = layer.empty() ? "0" : std::move(layer);
    entity.linetype = std::move(linetype);
    entity.visible = visible;
    if (colour::isValid(colour)) {
        entity.colour = colour;
    } else {
        note(colourLine, what + ": colour " + std::to_string(colour) + " replaced by 256 (by layer)");
    }
    if (handle) {
        auto h = Handle::parse(handle->value);
        std::string text(handle->value);
        if (!h) {
            note(handle->line, what + ": handle \"" + text + "\" is not a handle; a new one is given");
            m_badHandles.emplace_back(handle->line, what + ": handle \"" + text + "\"");
        } else if (!m_handles.insert(h->value()).second) {
            note(handle->line, what + ": handle " + h->text() + " is used twice; a new one is given");
            m_lost.push_back(
                withLine(handle->line, what + ": handle " + h->text() + " (used twice) is saved as a new one"));
        } else {
            entity.handle = *h;
        }
    }
    if (!handle) {
        m_withoutHandle.emplace_back(r.line, what);
    }
    m_c.entities.back().held = Handle(1); // tied to its entity's handle once the drawing holds it
    m_entities.push_back(std::move(entity));
}

} // namespace

namespace detail {

Version versionOf(std::string_view acadver) {
    static constexpr std::pair<std::string_view, Version> kVersions[] = {
        {"AC1009", Version::R12},   {"AC1012", Version::R13},   {"AC1014", Version::R14},
        {"AC1015", Version::R2000}, {"AC1018", Version::R2004}, {"AC1021", Version::R2007},
        {"AC1024", Version::R2010}, {"AC1027", Version::R2013}, {"AC1032", Version::R2018},
    };
    for (auto [text, version] : kVersions) {
        if (acadver == text) {
            return version;
        }
    }
    // Compared as text: an unlisted "AC1035" sorts after "AC1032" and reads as R2018, while
    // "AC1022" or an empty text reads as R12.
    return acadver > "AC1032" ? Version::R2018 : Version::R12;
}

std::string DxfContent::cannotHold(model::EntityKind kind) const {
    // R12 knows neither kind (its light-weight polylines are written as POLYLINE).
    if (version < Version::R13 && (kind == model::EntityKind::Ellipse || kind == model::EntityKind::MText)) {
        return "the drawing's file is DXF R12 (" + (acadver.empty() ? std::string("no $ACADVER") : acadver) +
               "), which has no " + std::string(model::dxfName(kind));
    }
    return {};
}

} // namespace detail

namespace {

std::atomic<std::uint64_t> g_maxFileSize{0}; // 0: the default

// "1073741824 bytes (1.00 GiB)": exact, and readable.
std::string sizeText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes < 1024) {
        return text;
    }
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    std::array<char, 32> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, 2);
    return text + " (" + std::string(digits.data(), end) + " " + kUnits[unit] + ")";
}

} // namespace

std::uint64_t defaultMaxFileSize() {
    // Without a figure for the memory, the limit drawhost always had.
    static const std::uint64_t limit = [] {
        const std::uint64_t memory = detail::machineMemory();
        return memory == 0 ? std::uint64_t{1} << 30 : memory / 6;
    }();
    return limit;
}

std::uint64_t maxFileSize() {
    const std::uint64_t set = g_maxFileSize.load();
    return set == 0 ? defaultMaxFileSize() : set;
}

void setMaxFileSize(std::uint64_t bytes) { g_maxFileSize.store(bytes); }

namespace detail {

void refuseSize(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit) {
    throw DxfError(DxfError::Kind::Open, path, 0,
                   "the file is " + sizeText(size) + ", over the limit of " + sizeText(limit) + "; " +
                       kMaxFileSizeOption + " sets the limit (by default a sixth of the memory)");
}

void refuseGrowth(const std::filesystem::path& path, std::uint64_t limit) {
    throw DxfError(DxfError::Kind::Open, path, 0,
                   "the file grew past the limit of " + sizeText(limit) + " while being read; " + kMaxFileSizeOption +
                       " sets the limit");
}

} // namespace detail

// what() holds the line prefix but not the path, which callers get from the error itself.
DxfError::DxfError(Kind kind, std::filesystem::path path, std::size_t line, const std::string& message)
    : std::runtime_error(withLine(line, message)), m_kind(kind), m_path(std::move(path)), m_line(line) {}

namespace detail {

ReadResult readDxfText(std::string text, const std::filesystem::path& path) {
    auto content = std::make_shared<DxfContent>();
    content->text = std::move(text);
    Reader reader(content, path);
    return reader.run();
}

} // namespace detail

// An empty callback tests false below, so progress is neither reported nor asked about.
ReadResult readDxf(const std::filesystem::path& path) { return readDxf(path, ReadProgress()); }

ReadResult readDxf(const std::filesystem::path& path, const ReadProgress& progress) {
    // Whatever goes wrong below, the caller sees a DxfError (or runs out of memory): no exception of a
    // library's own reaches it, and nothing of the drawing in memory has changed.
    try {
        auto content = std::make_shared<DxfContent>();
        // The head check runs as a callback during the read, and a DxfError it throws passes
        // through the handlers below unchanged.
        content->text = detail::readRegularFile(path, [&path](std::string_view head) { checkHead(head, path); });
        auto firstBreak = content->text.find('\n');
        // The first line break alone decides for the whole file. The test for firstBreak > 0 keeps
        // the index from going below 0 when the text starts with a line break.
        content->crlf = firstBreak != std::string::npos && firstBreak > 0 && content->text[firstBreak - 1] == '\r';
        // The Reader gets its own shared_ptr, so content is still usable for the sizes below after
        // run() has moved that one into the drawing.
        Reader reader(content, path);
        if (progress) {
            reader.setProgress(&progress);
        }
        ReadResult result = reader.run();
        // The last report says that all bytes are read. A false answer still cancels here, and the
        // finished result is dropped.
        if (progress && !progress(content->text.size(), content->text.size())) {
            throw DxfError(DxfError::Kind::Cancelled, path, 0, "the read was cancelled");
        }
        return result;
    } catch (const DxfError&) {
        // DxfError derives from std::runtime_error, so it must be caught before std::exception;
        // otherwise its kind and line would be lost in the general message.
        throw;
    } catch (const std::bad_alloc&) {
        throw DxfError(DxfError::Kind::Open, path, 0, "not enough memory to read the file");
    } catch (const std::exception& e) {
        throw DxfError(DxfError::Kind::Malformed, path, 0, std::string("cannot read the file: ") + e.what());
    }
}

} // namespace drawhost::io
