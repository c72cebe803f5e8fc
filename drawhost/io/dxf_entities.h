#pragma once
// The entity kinds the model holds, each read from its record and written as pairs: ONE place, the table
// kKinds at the end of dxf_entities.cpp. A kind without a row there is kept as its record and written back
// as read. To model another kind, add its geometry to drawhost/model, then here a build function (record
// to geometry) and an emit function (geometry to pairs in file order), and a row.

#include "drawhost/io/dxf_records.h"
#include "drawhost/model/entity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drawhost::io::detail {

// What a build function reads a record with: checked numbers and decoded text, refusals with the line, and
// notes for the read's report.
class RecordContext {
public:
    RecordContext(const std::filesystem::path& path, TextEncoding encoding,
                  std::vector<std::pair<std::size_t, std::string>>* notes)
        : m_path(path), m_encoding(encoding), m_notes(notes) {}

    double real(const Pair& p) const;
    std::int64_t integer(const Pair& p, std::int64_t min, std::int64_t max) const;
    std::string text(const Pair& p) const; // UTF-8
    [[noreturn]] void fail(std::size_t line, const std::string& message) const;
    // A note for the report (the entity read with a repair, or not shown and why).
    void note(std::size_t line, std::string text) const;

    // The plane of a planar entity from its extrusion (210/220/230): the XY plane seen from above, from
    // below (X mirrored), or another plane, which the model does not hold.
    enum class Plane { Up, Down, Other };
    Plane plane(const EntityRecord& r) const;

private:
    const std::filesystem::path& m_path;
    TextEncoding m_encoding;
    std::vector<std::pair<std::size_t, std::string>>* m_notes;
};

// Pairs to write, each with what it stands for, so that a merge into a record can keep the text as read
// where the value is unchanged.
struct OutPair {
    enum class Kind { Marker, Text, Integer, Real, Angle };
    int code = 0;
    Kind kind = Kind::Text;
    std::string text;  // as written (encoded for the file)
    std::string utf8;  // Text: the value in the model
    double number = 0; // Integer and Real: the value; Angle: radians
};

class PairList {
public:
    explicit PairList(TextEncoding encoding) : m_encoding(encoding) {}
    void marker(std::string_view subclass); // group 100
    void text(int code, std::string_view utf8);
    void integer(int code, std::int64_t value);
    void real(int code, double value);
    void angle(int code, double radians); // written in degrees, shortest text that reads back the same
    void point(int code, const model::Point3& p) {
        real(code, p.x);
        real(code + 10, p.y);
        real(code + 20, p.z);
    }
    std::vector<OutPair>& pairs() { return m_pairs; }

private:
    TextEncoding m_encoding;
    std::vector<OutPair> m_pairs;
};

struct KindCodec {
    std::string_view dxfName;
    // The geometry, or nullopt (after a note) when the record holds one the model cannot; then the record is
    // kept as read. Throws DxfError for a malformed record.
    std::optional<model::Geometry> (*build)(const EntityRecord&, const RecordContext&);
    // The geometry's pairs, subclass markers included, in the order they follow the common ones (handle,
    // owner, layer, colour).
    void (*emit)(const model::Geometry&, PairList&);
    // Group codes that repeat per vertex and are written as a block (empty for kinds without such lists).
    std::vector<int> listCodes;
    // When a changed entity's record gets the geometry's pairs: always (the kinds drawhost has always
    // written), or only when its geometry changed, so a record whose layer or colour alone changed keeps
    // its geometry's text as read.
    enum class EmitWhen { Always, GeometryChanged };
    EmitWhen emitWhen = EmitWhen::Always;
};
using EmitWhen = KindCodec::EmitWhen;

const KindCodec* codecFor(std::string_view dxfName); // nullptr: not a kind the model holds

// The pairs every entity has, read once for the reader and for the writer's check of what changed, so the
// two can never disagree: the last pair of a code counts, the followers' pairs do not, and an empty layer
// name is layer "0".
struct CommonPairs {
    std::optional<Pair> handle;
    std::string layer = "0"; // UTF-8
    std::string linetype;    // UTF-8; empty: none given (by layer)
    bool visible = true;     // group 60 is 1 for an invisible entity
    int colour = model::colour::kByLayer;
    std::size_t colourLine = 0; // 0: no colour pair
    bool paperSpace = false;
};
// Throws DxfError (naming `path` and the line) for a colour or space flag that is not a 16-bit integer.
CommonPairs commonPairs(const EntityRecord& r, TextEncoding encoding, const std::filesystem::path& path);

// Shortest decimal text of v that reads back as v, with a decimal point or an exponent.
std::string realText(double v);
// Shortest decimal text of degrees that reads back (converted to radians) as radians.
std::string angleText(double radians);

} // namespace drawhost::io::detail
