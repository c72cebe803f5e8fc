// Fuzzes the DXF reader with whole files.
//
// Checks beyond the sanitizers: a file is either read or refused with DxfError (no other exception
// escapes); a file that is read writes out again, byte for byte as it was when the read lost nothing
// (ReadResult::lostOnSave empty), and what was written reads back with the same entities (handles,
// layers, colours, geometry) and layers. Then a fixed edit (colours, moves) is saved: it reads back as
// edited, and every pair it did not touch keeps its text.

#include "drawhost/io/dxf.h"
#include "drawhost/io/dxf_entities.h"
#include "drawhost/io/dxf_lexer.h"
#include "drawhost/io/dxf_records.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void finding(const char* what, const char* detail = "") {
    std::fprintf(stderr, "fuzz_dxf: %s %s\n", what, detail);
    std::abort();
}

// The input as a file, without touching the disk.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : m_fd(memfd_create("fuzz-dxf", MFD_CLOEXEC)) {
        if (m_fd < 0) {
            finding("memfd_create failed");
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0) {
                finding("cannot write the memory file");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/fuzz-dxf-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            finding("mkdtemp failed");
        }
        return std::filesystem::path(pattern);
    }();
    return folder;
}

void expectSameDrawing(const drawhost::model::Drawing& expected, const drawhost::model::Drawing& read,
                       const char* when);

void checkWrittenReadsBack(const drawhost::io::ReadResult& first, std::string_view input) {
    const auto path = scratchFolder() / "again.dxf";
    try {
        drawhost::io::writeDxf(first.drawing, path);
    } catch (const drawhost::io::DxfError& e) {
        finding("a drawing that was read cannot be written:", e.what());
    }
    if (first.lostOnSave.empty()) {
        std::ifstream written(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        if (bytes != input) {
            finding("an unchanged drawing was not written back byte for byte");
        }
    }
    drawhost::io::ReadResult again;
    try {
        again = drawhost::io::readDxf(path);
    } catch (const drawhost::io::DxfError& e) {
        finding("what was written cannot be read back:", e.what());
    }
    expectSameDrawing(first.drawing, again.drawing, "on the way through a file");
}

// The pairs of one record's text, in order.
std::vector<std::pair<int, std::string_view>> pairsOf(std::string_view record) {
    static const std::filesystem::path kNoPath;
    drawhost::io::detail::Lexer lex(record, kNoPath);
    std::vector<std::pair<int, std::string_view>> out;
    while (lex.next()) {
        out.emplace_back(lex.code(), lex.value());
    }
    return out;
}

// The pairs an edit may change in a record: a colour's, a move's.
bool mayDiffer(int code, bool recoloured, bool moved) {
    const bool colour = code == 62 || code == 420 || code == 430;
    const bool position = code == 10 || code == 20 || code == 11 || code == 21;
    return (recoloured && colour) || (moved && position);
}

// Whether the text comparison applies to a record: not where it gives a pair that drawhost writes more
// than once (the reader takes the last, and a merge writes that value once, in the first one's place), nor
// where it has an extrusion (one read from below is written as seen from above: its numbers change).
bool comparable(std::string_view record) {
    auto pairs = pairsOf(record);
    const auto* codec = drawhost::io::detail::codecFor(pairs.front().second);
    std::vector<int> seen;
    for (std::size_t i = 1; i < pairs.size() && pairs[i].first != 0; ++i) {
        const int code = pairs[i].first;
        const bool listed = codec != nullptr &&
                            std::find(codec->listCodes.begin(), codec->listCodes.end(), code) != codec->listCodes.end();
        const bool written = code == 1 || code == 5 || code == 6 || code == 8 || code == 60 || code == 62 ||
                             (code >= 10 && code <= 59) || (code >= 70 && code <= 79) || (code >= 90 && code <= 99);
        const bool repeated = std::find(seen.begin(), seen.end(), code) != seen.end();
        if ((written && repeated && !listed) || code == 210 || code == 220 || code == 230) {
            return false;
        }
        seen.push_back(code);
    }
    return true;
}

std::vector<std::pair<int, std::string_view>> untouched(std::string_view record, bool recoloured, bool moved) {
    auto pairs = pairsOf(record);
    std::erase_if(pairs, [&](const auto& p) { return mayDiffer(p.first, recoloured, moved); });
    return pairs;
}

// The geometry moved by (1, 2) for the kinds whose geometry drawhost edits; nullopt for the others.
std::optional<drawhost::model::Geometry> moved(const drawhost::model::Geometry& g) {
    using namespace drawhost::model;
    auto by = [](Point3 p) { return Point3{p.x + 1, p.y + 2, p.z}; };
    if (const auto* l = std::get_if<LineData>(&g)) {
        return LineData{by(l->start), by(l->end)};
    }
    if (const auto* a = std::get_if<ArcData>(&g)) {
        return ArcData{by(a->center), a->radius, a->startAngle, a->endAngle};
    }
    if (const auto* c = std::get_if<CircleData>(&g)) {
        return CircleData{by(c->center), c->radius};
    }
    if (const auto* p = std::get_if<PointData>(&g)) {
        return PointData{by(p->position)};
    }
    if (const auto* t = std::get_if<TextData>(&g)) {
        TextData u = *t;
        u.position = by(t->position);
        return u;
    }
    return std::nullopt;
}

// A fixed edit, saved and read again: of the entities in drawing order the first of each three goes back
// to by-layer (or to red if it was by layer), the second is moved where drawhost edits its kind's
// geometry, the third stays. The drawing reads back as edited, and every pair the edit did not touch
// keeps its text: the file is the same outside the edited records, and in them but for the edited pairs
// (an unchanged angle "15" stays "15", a record back to by-layer has no colour pair).
void checkEditedSaveKeepsUntouchedPairs(const drawhost::io::ReadResult& first) {
    using namespace drawhost::model;
    Drawing edited = first.drawing;
    std::unordered_set<std::uint64_t> recoloured;
    std::unordered_set<std::uint64_t> movedHandles;
    std::vector<Handle> handles;
    for (const Entity& e : edited) {
        handles.push_back(e.handle);
    }
    for (std::size_t k = 0; k < handles.size(); ++k) {
        const Entity& e = *edited.find(handles[k]);
        if (k % 3 == 0) {
            edited.setColour(e.handle, e.colour == colour::kByLayer ? colour::kRed : colour::kByLayer);
            recoloured.insert(e.handle.value());
        } else if (auto g = k % 3 == 1 ? moved(e.geometry) : std::nullopt; g && !(*g == e.geometry)) {
            edited.setGeometry(handles[k], std::move(*g));
            movedHandles.insert(handles[k].value());
        }
    }
    const auto path = scratchFolder() / "edited.dxf";
    try {
        drawhost::io::writeDxf(edited, path);
    } catch (const drawhost::io::DxfError& e) {
        finding("an edited drawing cannot be written:", e.what());
    }
    drawhost::io::ReadResult again;
    try {
        again = drawhost::io::readDxf(path);
    } catch (const drawhost::io::DxfError& e) {
        finding("what was written after an edit cannot be read back:", e.what());
    }
    expectSameDrawing(edited, again.drawing, "after an edit");

    using drawhost::io::detail::DxfContent;
    const auto* in = dynamic_cast<const DxfContent*>(first.drawing.fileContent().get());
    const auto* out = dynamic_cast<const DxfContent*>(again.drawing.fileContent().get());
    if (in == nullptr || out == nullptr || in->entities.size() != out->entities.size()) {
        finding("an edit changed the number of entity records");
    }
    std::size_t inAt = 0;
    std::size_t outAt = 0;
    for (std::size_t i = 0; i < in->entities.size(); ++i) {
        const auto& a = in->entities[i];
        const auto& b = out->entities[i];
        if (in->text.substr(inAt, a.span.begin - inAt) != out->text.substr(outAt, b.span.begin - outAt)) {
            finding("an edit changed the file outside the entity records");
        }
        const std::string_view was = in->of(a.span);
        const std::string_view now = out->of(b.span);
        const bool recolour = !a.held.isNull() && recoloured.contains(a.held.value());
        const bool move = !a.held.isNull() && movedHandles.contains(a.held.value());
        const bool changed = !recolour && !move
                                 ? was != now
                                 : comparable(was) && untouched(was, recolour, move) != untouched(now, recolour, move);
        if (changed) {
            finding("an edit changed a pair it did not touch, in the record at line", std::to_string(a.line).c_str());
        }
        inAt = a.span.end;
        outAt = b.span.end;
    }
    if (in->text.substr(inAt) != out->text.substr(outAt)) {
        finding("an edit changed the file after the entity records");
    }
}

void expectSameDrawing(const drawhost::model::Drawing& expected, const drawhost::model::Drawing& read,
                       const char* when) {
    if (read.size() != expected.size()) {
        finding("the entity count changed", when);
    }
    auto a = expected.begin();
    for (auto b = read.begin(); b != read.end(); ++a, ++b) {
        if (a->handle != b->handle || a->layer != b->layer || a->colour != b->colour) {
            const std::string was = a->handle.text() + " '" + a->layer + "' " + std::to_string(a->colour);
            const std::string now = b->handle.text() + " '" + b->layer + "' " + std::to_string(b->colour);
            finding("an entity's handle, layer or colour changed",
                    (std::string(when) + ": " + was + " became " + now).c_str());
        }
        if (!(a->geometry == b->geometry)) {
            finding("an entity's geometry changed", (std::string(when) + ": " + a->handle.text()).c_str());
        }
    }
    for (const auto& layer : expected.layers()) {
        const auto* back = read.findLayer(layer.name);
        if (back == nullptr || back->colour != layer.colour || back->on != layer.on) {
            finding("a layer changed", (std::string(when) + ": " + layer.name).c_str());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    drawhost::io::ReadResult result;
    try {
        result = drawhost::io::readDxf(file.path());
    } catch (const drawhost::io::DxfError& e) {
        if (e.kind() != drawhost::io::DxfError::Kind::Malformed) {
            finding("a readable file refused as not openable:", e.what());
        }
        return 0;
    } catch (const std::exception& e) {
        finding("an exception other than DxfError escaped:", e.what());
    }
    checkWrittenReadsBack(result, std::string_view(reinterpret_cast<const char*>(data), size));
    if (result.lostOnSave.empty()) {
        checkEditedSaveKeepsUntouchedPairs(result);
    }
    return 0;
}
