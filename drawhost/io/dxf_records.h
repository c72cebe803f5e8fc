#pragma once
// What the reader keeps of a DXF file, and the records its entities are read as.
//
// The file's text is kept whole, and everything the model does not hold is written back from it byte for
// byte: sections, tables, blocks, objects, and each entity the model does not hold. The model's own
// entities and layers point back at their records, so a save writes an unchanged one as it was read and
// merges a changed one into its record (every group code drawhost does not edit stays).

#include "drawhost/io/dxf_text.h"
#include "drawhost/model/drawing.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::io::detail {

// One group code / value pair as read; value points into the file's text.
struct Pair {
    int code = 0;
    std::string_view value;
    std::size_t line = 0; // of the group code
};

// One entity as read: its name and its pairs in file order, from the pair after "0 NAME" on. The entities
// that belong to it (a POLYLINE's VERTEX and SEQEND, an INSERT's ATTRIB and SEQEND) follow in the same
// list, each starting with its own code-0 pair.
struct EntityRecord {
    std::string_view name;
    std::size_t line = 0; // of its "0 NAME"
    std::vector<Pair> pairs;
};

// A byte range of the kept text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool empty() const { return begin == end; }
};

struct KeptEntity {
    Span span;          // from its "0 NAME" line through its last pair (followers included)
    std::size_t line;   // of its "0 NAME"
    model::Handle held; // the drawing's entity built from it; null: written back as read
};

struct KeptLayer {
    std::string name; // UTF-8, as the drawing's layer table names it
    Span span;        // from its "0 LAYER" line through its last pair
    std::size_t line;
};

// Versions by their $ACADVER text, in order.
// The bits of a LAYER record's group 70 that the model holds.
constexpr int kLayerFrozen = 1;
constexpr int kLayerLocked = 4;
inline int layerFlags(const model::Layer& layer) {
    return (layer.frozen ? kLayerFrozen : 0) | (layer.locked ? kLayerLocked : 0);
}

enum class Version { R12, R13, R14, R2000, R2004, R2007, R2010, R2013, R2018 };
// "AC1009" -> R12 ... "AC1032" -> R2018; older or unknown texts read as R12, newer ones as R2018.
Version versionOf(std::string_view acadver);

struct DxfContent : model::FileContent {
    std::string text;    // the file as read
    std::string acadver; // as the header gives it; empty when it gives none
    Version version = Version::R12;
    TextEncoding encoding = TextEncoding::Cp1252;
    std::uint64_t handleSeed = 0;           // $HANDSEED's value (0 if none)
    Span handleSeedValue;                   // the bytes of $HANDSEED's value line, without its line break
    std::string currentLayer = "0";         // $CLAYER's layer as read ("0" if none)
    Span currentLayerValue;                 // the bytes of $CLAYER's value line (empty: none)
    std::uint64_t highestHandle = 0;        // over every handle in the file
    bool writesHandles = false;             // the file has handles (or a version that needs them): records get one
    std::string modelSpaceRecord;           // the handle text of *Model_Space's block record ("" if none)
    std::string layerTableHandle;           // the LAYER table's own handle ("" if none)
    std::vector<std::string> linetypeNames; // of the LTYPE table's records, UTF-8, in file order
    std::vector<std::string> linetypes() const override { return linetypeNames; }
    std::string cannotHold(model::EntityKind kind) const override;

    struct Section {
        std::string name;
        Span span;                // from its "0 SECTION" line through its "0 ENDSEC" line
        std::size_t endsecAt = 0; // where its "0 ENDSEC" line starts
    };
    std::vector<Section> sections;
    std::size_t eofAt = 0;  // byte offset of the "0 EOF" line
    std::size_t eofEnd = 0; // and after its value's line

    Span layerTableEnd;   // the LAYER table's "0 ENDTAB" line (empty: no LAYER table)
    Span layerCountValue; // the LAYER table's group 70 value line (empty: none)
    std::vector<KeptLayer> layers;
    // Layers the drawing had after the read without a record of their own ("0", or named by entities
    // only): written only once the drawing changes them.
    std::vector<model::Layer> implicitLayers;
    std::vector<KeptEntity> entities; // of the ENTITIES section, in file order

    bool crlf = false; // lines end in CR LF (new lines follow suit)

    std::string_view of(Span s) const { return std::string_view(text).substr(s.begin, s.end - s.begin); }
    // Whether only blank characters follow "0 EOF": those are written back as read, anything else is not.
    bool onlyBlanksAfterEof() const { return text.find_first_not_of(" \t\r\n\f\v", eofEnd) == std::string::npos; }
};

} // namespace drawhost::io::detail
