// Writing: an AutoCAD 2007 (AC1021) text file of our own making, UTF-8 as that version is. libdime cannot
// do it: it stores reals as floats, and writes no subclass markers, owners or objects section, which
// readers of files from 2000 on need. (AC1015 would carry non-ASCII names as \U+XXXX escapes, which
// readers take for invalid layer names.)
#include "drawhost/io/dxf.h"
#include "drawhost/io/dxf_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace drawhost::io {

namespace {

using namespace drawhost::model;

constexpr double kDegreesPerRadian = 180 / std::numbers::pi;

[[noreturn]] void failWrite(const std::filesystem::path& path, const std::string& what, int error) {
    throw DxfError(DxfError::Kind::Write, path, 0, what + ": " + std::strerror(error));
}

// Buffered output to a file descriptor; every failure is a DxfError.
class Output {
public:
    Output(int fd, const std::filesystem::path& path) : m_fd(fd), m_path(path) { m_buffer.reserve(kChunk + 4096); }

    void pair(int code, std::string_view value) {
        std::array<char, 16> digits{};
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), code);
        std::size_t len = static_cast<std::size_t>(end - digits.data());
        // Group codes right-aligned in three columns, as AutoCAD writes them.
        if (len < 3) {
            m_buffer.append(3 - len, ' ');
        }
        m_buffer.append(digits.data(), len);
        m_buffer += '\n';
        m_buffer.append(value);
        m_buffer += '\n';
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
    void real(int code, double value) {
        std::array<char, 32> digits{};
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
        if (text.find_first_of(".e") == std::string_view::npos) {
            *end++ = '.';
            *end++ = '0';
            text = std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
        }
        pair(code, text);
    }
    void handle(int code, std::uint64_t h) { pair(code, Handle(h).text()); }

    void flush() {
        std::string_view rest = m_buffer;
        while (!rest.empty()) {
            ssize_t n = ::write(m_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failWrite(m_path, "cannot write the file", n < 0 ? errno : EIO);
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        m_buffer.clear();
    }

private:
    static constexpr std::size_t kChunk = 1 << 20;
    int m_fd;
    const std::filesystem::path& m_path;
    std::string m_buffer;
};

class Writer {
public:
    Writer(const Drawing& d, Output& out) : m_drawing(d), m_out(out) {
        // Tables, blocks and objects get handles above every entity's.
        std::uint64_t maxHandle = 0;
        for (const Entity& e : d) {
            maxHandle = std::max(maxHandle, e.handle.value());
        }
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
    std::uint64_t table(std::string_view name, int count);
    std::uint64_t record(std::string_view type, std::uint64_t owner, std::string_view subclass, int handleCode = 5);
    void header();
    void tables();
    void blocks();
    void entities();
    void entity(const Entity& e);
    void objects();
    void point(int code, const Point3& p) {
        m_out.real(code, p.x);
        m_out.real(code + 10, p.y);
        m_out.real(code + 20, p.z);
    }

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
    endSection();
}

std::uint64_t Writer::table(std::string_view name, int count) {
    std::uint64_t h = take();
    m_out.pair(0, "TABLE");
    m_out.pair(2, name);
    m_out.handle(5, h);
    m_out.pair(330, "0");
    m_out.pair(100, "AcDbSymbolTable");
    m_out.pair(70, count);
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

    t = table("LAYER", static_cast<int>(m_drawing.layers().size()));
    for (const Layer& layer : m_drawing.layers()) {
        record("LAYER", t, "AcDbLayerTableRecord");
        m_out.pair(2, detail::encodeText(layer.name));
        m_out.pair(70, 0);
        m_out.pair(62, layer.colour);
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
    m_out.pair(0, dxfName(e.kind()));
    m_out.handle(5, e.handle.value());
    m_out.handle(330, m_modelRecord);
    m_out.pair(100, "AcDbEntity");
    m_out.pair(8, detail::encodeText(e.layer));
    if (e.colour != colour::kByLayer) {
        m_out.pair(62, e.colour);
    }
    struct Visitor {
        Output& out;
        Writer& w;
        void operator()(const LineData& l) const {
            out.pair(100, "AcDbLine");
            w.point(10, l.start);
            w.point(11, l.end);
        }
        void operator()(const ArcData& a) const {
            out.pair(100, "AcDbCircle");
            w.point(10, a.center);
            out.real(40, a.radius);
            out.pair(100, "AcDbArc");
            out.real(50, a.startAngle * kDegreesPerRadian);
            out.real(51, a.endAngle * kDegreesPerRadian);
        }
        void operator()(const CircleData& c) const {
            out.pair(100, "AcDbCircle");
            w.point(10, c.center);
            out.real(40, c.radius);
        }
        void operator()(const PolylineData& p) const {
            out.pair(100, "AcDbPolyline");
            out.pair(90, static_cast<int>(p.vertices.size()));
            out.pair(70, p.closure == Closure::Closed ? 1 : 0);
            if (p.elevation != 0) {
                out.real(38, p.elevation);
            }
            for (const auto& v : p.vertices) {
                out.real(10, v.x);
                out.real(20, v.y);
                if (v.bulge != 0) {
                    out.real(42, v.bulge);
                }
            }
        }
        void operator()(const PointData& p) const {
            out.pair(100, "AcDbPoint");
            w.point(10, p.position);
        }
        void operator()(const TextData& t) const {
            out.pair(100, "AcDbText");
            w.point(10, t.position);
            out.real(40, t.height);
            out.pair(1, detail::encodeText(t.text));
            if (t.rotation != 0) {
                out.real(50, t.rotation * kDegreesPerRadian);
            }
            out.pair(100, "AcDbText");
        }
    };
    std::visit(Visitor{m_out, *this}, e.geometry);
}

void Writer::objects() {
    section("OBJECTS");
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
        m_out.handle(330, record);
    }
    endSection();
}

// Mode for a new file: what open(2) would give, 0666 less the umask (read without changing it).
mode_t newFileMode() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

} // namespace

void writeDxf(const Drawing& drawing, const std::filesystem::path& path) {
    // A temporary file beside the target, so the rename stays within one file system.
    std::string temp = path.string() + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        failWrite(path, "cannot create a temporary file beside it", errno);
    }
    auto discard = [&] {
        close(fd);
        unlink(temp.c_str());
    };
    try {
        struct stat existing {};
        mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode();
        if (fchmod(fd, mode) != 0) {
            failWrite(path, "cannot set the file's mode", errno);
        }
        Output out(fd, path);
        Writer(drawing, out).write();
        out.flush();
        if (fsync(fd) != 0) {
            failWrite(path, "cannot write the file", errno);
        }
    } catch (...) {
        discard();
        throw;
    }
    if (close(fd) != 0) {
        int error = errno;
        unlink(temp.c_str());
        failWrite(path, "cannot write the file", error);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        failWrite(path, "cannot rename the temporary file into place", error);
    }
}

} // namespace drawhost::io
