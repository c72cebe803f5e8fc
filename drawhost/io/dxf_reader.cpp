// Reading: our lexer checks the whole file and reads the entities (exact doubles, line numbers);
// libdime reads the header and tables part for the layer table (dime_tables.cpp).
#include "drawhost/io/dime_tables.h"
#include "drawhost/io/dxf.h"
#include "drawhost/io/dxf_lexer.h"
#include "drawhost/io/dxf_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <numbers>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace drawhost::io {

namespace {

using namespace drawhost::model;
using detail::Lexer;
using detail::TextEncoding;

std::string withLine(std::size_t line, const std::string& message) {
    return line == 0 ? message : "line " + std::to_string(line) + ": " + message;
}

std::string readWholeFile(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw DxfError(DxfError::Kind::Open, path, 0, std::string("cannot open the file: ") + std::strerror(errno));
    }
    std::string text;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        text.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[1 << 16];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int error = errno;
            close(fd);
            throw DxfError(DxfError::Kind::Open, path, 0, std::string("cannot read the file: ") + std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (close(fd) != 0) {
        throw DxfError(DxfError::Kind::Open, path, 0, std::string("cannot read the file: ") + std::strerror(errno));
    }
    return text;
}

constexpr double kDegree = std::numbers::pi / 180;

// One entity of the ENTITIES section while its pairs are read.
struct Pending {
    std::string_view name;
    std::size_t line = 0;
    std::optional<std::string> handle;
    std::size_t handleLine = 0;
    std::string layer = "0";
    int colour = colour::kByLayer;
    std::size_t colourLine = 0;
    bool paperSpace = false;
    Point3 p0;
    Point3 p1;
    double radius = 0;
    double angle0 = 0;
    double angle1 = 0;
    double height = 1;
    std::string text;
    std::int64_t declaredVertices = -1;
    int flags = 0;
    double elevation = 0;
    bool widths = false;
    std::vector<PolylineVertex> vertices;
    Point3 extrusion{0, 0, 1};
};

enum class Kind { Line, Arc, Circle, Polyline, Point, Text, Other };

Kind kindOf(std::string_view name) {
    if (name == "LINE") {
        return Kind::Line;
    }
    if (name == "ARC") {
        return Kind::Arc;
    }
    if (name == "CIRCLE") {
        return Kind::Circle;
    }
    if (name == "LWPOLYLINE") {
        return Kind::Polyline;
    }
    if (name == "POINT") {
        return Kind::Point;
    }
    if (name == "TEXT") {
        return Kind::Text;
    }
    return Kind::Other;
}

class Reader {
public:
    Reader(std::string_view text, const std::filesystem::path& path) : m_text(text), m_path(path), m_lex(text, path) {}

    ReadResult run();

private:
    void expectSectionStart();
    void readHeader();
    void readTables();
    void skipSection(std::string_view name, bool check);
    void readEntities();
    void entityPair(Pending& e, Kind kind);
    void finish(Pending& e, Kind kind);
    void note(std::size_t line, std::string text) { m_notes.emplace_back(line, std::move(text)); }
    [[noreturn]] void endsInside(std::string_view section) {
        m_lex.fail(m_lex.lastLine(), "the file ends inside the " + std::string(section) + " section (truncated?)");
    }

    std::string_view m_text;
    const std::filesystem::path& m_path;
    Lexer m_lex;
    TextEncoding m_encoding = TextEncoding::Cp1252;
    std::size_t m_tablesEnd = 0; // byte offset after the TABLES section, 0 if there is none
    std::map<std::string, std::size_t, std::less<>> m_layerLines; // layer name -> its line in the table
    std::vector<Entity> m_entities;
    std::unordered_set<std::uint64_t> m_handles;
    std::vector<std::pair<std::size_t, std::string>> m_notes;
    struct Skipped {
        std::size_t count = 0;
        std::size_t firstLine = 0;
    };
    std::map<std::string, Skipped, std::less<>> m_skipped; // unsupported kinds
    Skipped m_paperSpace;
};

ReadResult Reader::run() {
    if (m_text.empty()) {
        m_lex.fail(0, "the file is empty");
    }
    if (m_text.starts_with("AutoCAD Binary DXF")) {
        m_lex.fail(0, "binary DXF files are not supported");
    }
    bool sawEnd = false;
    while (m_lex.next()) {
        if (m_lex.code() == 999) {
            continue;
        }
        if (m_lex.code() == 0 && m_lex.value() == "EOF") {
            sawEnd = true;
            break;
        }
        if (m_lex.code() != 0 || m_lex.value() != "SECTION") {
            m_lex.fail(m_lex.line(), "expected \"0 SECTION\" or \"0 EOF\" here");
        }
        if (!m_lex.next() || m_lex.code() != 2) {
            m_lex.fail(m_lex.line(), "expected the section's name (group code 2) after \"0 SECTION\"");
        }
        std::string name(m_lex.value());
        if (name == "HEADER") {
            readHeader();
        } else if (name == "TABLES") {
            readTables();
            m_tablesEnd = m_lex.offset();
        } else if (name == "ENTITIES") {
            readEntities();
        } else {
            skipSection(name, name == "CLASSES");
        }
    }
    if (!sawEnd) {
        m_lex.fail(m_lex.lastLine(), "the file ends without \"0 EOF\" (truncated?)");
    }

    ReadResult result;
    if (m_tablesEnd > 0) {
        for (const auto& layer : detail::readLayerTable(m_text.substr(0, m_tablesEnd), m_path, m_encoding)) {
            if (layer.colour >= 1 && layer.colour <= 255) {
                result.drawing.setLayerColour(layer.name, layer.colour);
            } else {
                result.drawing.setLayerColour(layer.name, colour::kWhite);
                auto line = m_layerLines.find(layer.name);
                note(line == m_layerLines.end() ? 0 : line->second,
                     "layer \"" + layer.name + "\": colour " + std::to_string(layer.colour) + " replaced by 7 (white)");
            }
        }
    }
    result.drawing.addAll(std::move(m_entities));

    for (const auto& [name, skipped] : m_skipped) {
        note(skipped.firstLine, std::to_string(skipped.count) + " " + name +
                                    (skipped.count == 1 ? " entity" : " entities") + " skipped (not supported)");
    }
    if (m_paperSpace.count > 0) {
        note(m_paperSpace.firstLine, std::to_string(m_paperSpace.count) + " paper space " +
                                         (m_paperSpace.count == 1 ? "entity" : "entities") +
                                         " skipped (only the model space is read)");
    }
    std::stable_sort(m_notes.begin(), m_notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, text] : m_notes) {
        result.report.push_back(withLine(line, text));
    }
    return result;
}

void Reader::readHeader() {
    // The pairs before TABLES are handed to libdime too, so every value is checked.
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
        } else if (variable == "$ACADVER" && m_lex.code() == 1) {
            // AC1021 (2007) and later are UTF-8.
            if (m_lex.value() >= "AC1021") {
                m_encoding = TextEncoding::Utf8;
            }
        } else if (variable == "$DWGCODEPAGE" && m_lex.code() == 3 && m_encoding != TextEncoding::Utf8) {
            std::string_view cp = m_lex.value();
            m_encoding = (cp == "ANSI_1251" || cp == "ansi_1251") ? TextEncoding::Cp1251 : TextEncoding::Cp1252;
        }
    }
    endsInside("HEADER");
}

// libdime reads the tables. This pass checks every value and the sequence of tables before it sees
// them (so it meets nothing it would stumble on), and notes the line of each layer's name.
void Reader::readTables() {
    std::optional<std::string> table; // the open TABLE's name
    bool inLayer = false;
    while (m_lex.next()) {
        m_lex.checkValue();
        if (m_lex.code() == 999) {
            continue;
        }
        if (m_lex.code() != 0) {
            if (!table) {
                m_lex.fail(m_lex.line(), "expected \"0 TABLE\" here");
            }
            if (inLayer && m_lex.code() == 2) {
                m_layerLines.emplace(detail::decodeText(m_lex.value(), m_encoding), m_lex.line());
            }
            continue;
        }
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
            table = std::string(m_lex.value());
            inLayer = false;
        } else if (name == "ENDTAB") {
            if (!table) {
                m_lex.fail(m_lex.line(), "\"0 ENDTAB\" without a TABLE");
            }
            table.reset();
        } else if (!table) {
            m_lex.fail(m_lex.line(), "\"0 " + std::string(name) + "\" outside a TABLE");
        } else {
            inLayer = name == "LAYER";
        }
    }
    endsInside("TABLES");
}

void Reader::skipSection(std::string_view name, bool check) {
    while (m_lex.next()) {
        if (check) {
            m_lex.checkValue();
        }
        if (m_lex.code() == 0 && m_lex.value() == "ENDSEC") {
            return;
        }
        if (m_lex.code() == 0 && m_lex.value() == "EOF") {
            m_lex.fail(m_lex.line(), "\"0 EOF\" inside the " + std::string(name) + " section");
        }
    }
    endsInside(name);
}

void Reader::readEntities() {
    std::optional<Pending> current;
    Kind kind = Kind::Other;
    bool inPolylineOrInsert = false; // VERTEX / ATTRIB / SEQEND belong to the entity before them
    bool inTrailer = false;          // within one of those: its pairs are not ours to read
    while (m_lex.next()) {
        if (m_lex.code() != 0) {
            if (current) {
                entityPair(*current, kind);
            } else if (!inTrailer) {
                m_lex.fail(m_lex.line(), "expected an entity (group code 0) at the start of the ENTITIES section");
            }
            continue;
        }
        std::string_view name = m_lex.value();
        if (inPolylineOrInsert && (name == "VERTEX" || name == "ATTRIB" || name == "SEQEND")) {
            if (current) {
                finish(*current, kind);
                current.reset();
            }
            inTrailer = true;
            continue;
        }
        inTrailer = false;
        if (current) {
            finish(*current, kind);
            current.reset();
        }
        if (name == "ENDSEC") {
            return;
        }
        if (name == "EOF") {
            m_lex.fail(m_lex.line(), "\"0 EOF\" inside the ENTITIES section");
        }
        kind = kindOf(name);
        inPolylineOrInsert = name == "POLYLINE" || name == "INSERT";
        current.emplace();
        current->name = name;
        current->line = m_lex.line();
    }
    endsInside("ENTITIES");
}

void Reader::entityPair(Pending& e, Kind kind) {
    int code = m_lex.code();
    // Pairs every kind has.
    switch (code) {
    case 5:
        e.handle = std::string(m_lex.value());
        e.handleLine = m_lex.line();
        return;
    case 8:
        e.layer = detail::decodeText(m_lex.value(), m_encoding);
        if (e.layer.empty()) {
            e.layer = "0";
        }
        return;
    case 62:
        e.colour = static_cast<int>(m_lex.integer(-32768, 32767));
        e.colourLine = m_lex.line();
        return;
    case 67:
        e.paperSpace = m_lex.integer(-32768, 32767) == 1;
        return;
    case 210:
        e.extrusion.x = m_lex.real();
        return;
    case 220:
        e.extrusion.y = m_lex.real();
        return;
    case 230:
        e.extrusion.z = m_lex.real();
        return;
    default:
        break;
    }
    if (kind == Kind::Other) {
        return;
    }
    if (kind == Kind::Polyline) {
        switch (code) {
        case 90:
            e.declaredVertices = m_lex.integer(0, INT32_MAX);
            return;
        case 70:
            e.flags = static_cast<int>(m_lex.integer(-32768, 32767));
            return;
        case 38:
            e.elevation = m_lex.real();
            return;
        case 10:
            e.vertices.push_back(PolylineVertex{m_lex.real(), 0, 0});
            return;
        case 20:
        case 42:
            if (e.vertices.empty()) {
                m_lex.fail(m_lex.line(), "LWPOLYLINE: group code " + std::to_string(code) + " before the first vertex");
            }
            (code == 20 ? e.vertices.back().y : e.vertices.back().bulge) = m_lex.real();
            return;
        case 40:
        case 41:
        case 43:
            if (m_lex.real() != 0) {
                e.widths = true;
            }
            return;
        default:
            return;
        }
    }
    switch (code) {
    case 10:
        e.p0.x = m_lex.real();
        return;
    case 20:
        e.p0.y = m_lex.real();
        return;
    case 30:
        e.p0.z = m_lex.real();
        return;
    case 11:
        e.p1.x = m_lex.real();
        return;
    case 21:
        e.p1.y = m_lex.real();
        return;
    case 31:
        e.p1.z = m_lex.real();
        return;
    case 40:
        (kind == Kind::Text ? e.height : e.radius) = m_lex.real();
        return;
    case 50:
        e.angle0 = m_lex.real();
        return;
    case 51:
        e.angle1 = m_lex.real();
        return;
    case 1:
        e.text = detail::decodeText(m_lex.value(), m_encoding);
        return;
    default:
        return;
    }
}

void Reader::finish(Pending& e, Kind kind) {
    if (e.paperSpace) {
        if (m_paperSpace.count++ == 0) {
            m_paperSpace.firstLine = e.line;
        }
        return;
    }
    if (kind == Kind::Other) {
        auto it = m_skipped.find(e.name);
        if (it == m_skipped.end()) {
            it = m_skipped.emplace(std::string(e.name), Skipped{0, e.line}).first;
        }
        ++it->second.count;
        return;
    }
    std::string what = std::string(e.name);

    // Arcs, circles, polylines and texts lie in the plane their extrusion names; we keep the XY plane
    // seen from above (0,0,1) or from below (0,0,-1), which mirrors X.
    bool mirrored = false;
    if (kind != Kind::Line && kind != Kind::Point) {
        double len = std::hypot(e.extrusion.x, e.extrusion.y, e.extrusion.z);
        bool up = len > 0 && std::abs(e.extrusion.x) / len < 1e-9 && std::abs(e.extrusion.y) / len < 1e-9;
        if (!up) {
            note(e.line, what + " skipped: it does not lie in the XY plane");
            return;
        }
        mirrored = e.extrusion.z < 0;
    }
    if ((kind == Kind::Arc || kind == Kind::Circle) && e.radius < 0) {
        note(e.line, what + " skipped: negative radius");
        return;
    }
    if (kind == Kind::Polyline) {
        if (e.declaredVertices >= 0 && static_cast<std::size_t>(e.declaredVertices) != e.vertices.size()) {
            m_lex.fail(e.line, "LWPOLYLINE declares " + std::to_string(e.declaredVertices) + " vertices but has " +
                                   std::to_string(e.vertices.size()));
        }
        if (e.vertices.empty()) {
            note(e.line, "LWPOLYLINE without vertices skipped");
            return;
        }
        if (e.widths) {
            note(e.line, "LWPOLYLINE widths dropped");
        }
    }

    Entity entity;
    entity.layer = std::move(e.layer);
    if (colour::isValid(e.colour)) {
        entity.colour = e.colour;
    } else {
        note(e.colourLine, what + ": colour " + std::to_string(e.colour) + " replaced by 256 (by layer)");
    }
    if (e.handle) {
        auto h = Handle::parse(*e.handle);
        if (!h) {
            note(e.handleLine, what + ": handle \"" + *e.handle + "\" is not a handle; a new one is given");
        } else if (!m_handles.insert(h->value()).second) {
            note(e.handleLine, what + ": handle " + h->text() + " is used twice; a new one is given");
        } else {
            entity.handle = *h;
        }
    }

    auto ocs = [mirrored](Point3 p) { return mirrored ? Point3{-p.x, p.y, -p.z} : p; };
    // Mirroring X turns a counter-clockwise sweep from a to b into one from 180-b to 180-a.
    auto arcAngles = [mirrored](double a0, double a1) {
        return mirrored ? std::pair{(180 - a1) * kDegree, (180 - a0) * kDegree} : std::pair{a0 * kDegree, a1 * kDegree};
    };
    switch (kind) {
    case Kind::Line:
        entity.geometry = LineData{e.p0, e.p1};
        break;
    case Kind::Arc: {
        auto [a0, a1] = arcAngles(e.angle0, e.angle1);
        entity.geometry = ArcData{ocs(e.p0), e.radius, a0, a1};
        break;
    }
    case Kind::Circle:
        entity.geometry = CircleData{ocs(e.p0), e.radius};
        break;
    case Kind::Polyline: {
        PolylineData p;
        p.vertices = std::move(e.vertices);
        if (mirrored) {
            for (auto& v : p.vertices) {
                v.x = -v.x;
                v.bulge = -v.bulge;
            }
        }
        p.closure = (e.flags & 1) ? Closure::Closed : Closure::Open;
        p.elevation = mirrored ? -e.elevation : e.elevation;
        entity.geometry = std::move(p);
        break;
    }
    case Kind::Point:
        entity.geometry = PointData{e.p0};
        break;
    case Kind::Text:
        entity.geometry =
            TextData{ocs(e.p0), e.height, (mirrored ? 180 - e.angle0 : e.angle0) * kDegree, std::move(e.text)};
        break;
    case Kind::Other:
        return;
    }
    m_entities.push_back(std::move(entity));
}

} // namespace

DxfError::DxfError(Kind kind, std::filesystem::path path, std::size_t line, const std::string& message)
    : std::runtime_error(withLine(line, message)), m_kind(kind), m_path(std::move(path)), m_line(line) {}

ReadResult readDxf(const std::filesystem::path& path) {
    std::string text = readWholeFile(path);
    Reader reader(text, path);
    return reader.run();
}

} // namespace drawhost::io
