#pragma once
// A changed entity merged into the record it was read from: the pairs drawhost writes replace their
// namesakes in place, every other pair stays as read, and a value that did not change keeps its text.
//
// The merge is a handful of rules, each a function of its own: which of the record's pairs go
// (droppedPair), which text a pair written again takes (textToWrite), and which pairs the record lacks
// are added (addsLackingPair).

#include "drawhost/io/dxf_entities.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::io::detail {

// What changed between a record and the entity it is written for, as the rules see it.
struct MergeFacts {
    bool writesHandles = true;  // the file's records carry handles
    bool mirrored = false;      // read seen from below, written as the model sees it, from above
    bool colourChanged = false; // the entity's colour is not the record's
    CommonPairs asRead;         // the record's common pairs
    const model::Entity* now = nullptr;
};

// Whether a pair of the record goes, whatever the entity writes: a handle in a file without handles; the
// extrusion of a record written mirrored (the model's coordinates are seen from above); a true colour
// once the colour changed (it would override the new one). droppedPair is any of the three.
bool dropsHandle(int code, const MergeFacts& f);
bool dropsExtrusion(int code, const MergeFacts& f);
bool dropsTrueColour(int code, const MergeFacts& f);
bool droppedPair(int code, const MergeFacts& f);
// Whether a colour, linetype or visibility pair that the entity writes no pair of goes: once its value
// changed (by layer, or visible, now); a record that said so already (62 256, 60 0) keeps its pair.
bool dropsByLayerPair(int code, const MergeFacts& f);

// The text of a pair written where the record had `was`: the record's own where it reads as the value
// written (a number of the same value, 15 for an angle of 15 degrees, a text that decodes the same, an
// empty layer name for layer "0", the same handle, any invisible number while the entity stays
// invisible); a polyline's flags keep their bits but the closed one; else the new text.
std::string textToWrite(const Pair& was, const OutPair& now, std::string_view recordName, const MergeFacts& f,
                        TextEncoding encoding);
bool unchangedNumber(std::string_view was, const OutPair& now);
bool unchangedText(std::string_view was, const OutPair& now, TextEncoding encoding);
std::int64_t polylineFlags(std::string_view was, std::int64_t closed);

// Whether a pair the record lacks is added: only where the reader would not take its value for the lacking
// pair's, so an edit adds no pair of a value the record gave by leaving it out. `defaults` are the pairs
// of the kind's record without pairs; nullptr for a kind that needs pairs, where 0 and an empty text are
// what a lacking pair reads as.
bool addsLackingPair(const OutPair& o, const std::vector<OutPair>* defaults);

// Writes `r` merged with `e`: `written` holds the entity's pairs in file order (common ones first, then
// its geometry's from `firstOfGeometry` on, if written), `listCodes` the codes written as a block per
// vertex, `geometryAsRead` whether the record's geometry is the entity's (its list stays as read, none
// of its pairs is added). The followers are written as read.
struct MergeInput {
    const EntityRecord& record;
    const model::Entity& entity;
    std::vector<OutPair> written;
    std::size_t firstOfGeometry = 0;
    std::vector<int> listCodes;
    bool geometryAsRead = true;
    std::optional<std::vector<OutPair>> defaults; // addsLackingPair's; nullopt: the kind needs pairs
    MergeFacts facts;
    TextEncoding encoding = TextEncoding::Utf8;
};
using PairSink = std::function<void(int code, std::string_view value)>;
void mergeRecord(const MergeInput& in, const PairSink& out);

} // namespace drawhost::io::detail
