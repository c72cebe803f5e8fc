/*
 * Writes an edited entity back over the record it was read from, so that what the edit did not
 * touch keeps its text and place. RecordMerge's constructor settles which of the entity's pairs
 * must not go out; write() then walks the record's pairs, drops, copies or replaces each, adds
 * what is left over and ends with the followers. m_used ties these steps together, so that no pair
 * of the entity is written twice. The order of `written` counts, since it decides where new pairs
 * go.
 */
#include "drawhost/io/dxf_merge.h"

#include "drawhost/io/dxf.h"
#include "drawhost/io/dxf_lexer.h"

#include <algorithm>
#include <map>
#include <numbers>

namespace drawhost::io::detail {

using model::Entity;

namespace {

constexpr double kDegree = std::numbers::pi / 180;
const std::filesystem::path kNoPath;

} // namespace

bool dropsHandle(int code, const MergeFacts& f) { return code == 5 && !f.writesHandles; }

bool dropsExtrusion(int code, const MergeFacts& f) { return f.mirrored && (code == 210 || code == 220 || code == 230); }

bool dropsTrueColour(int code, const MergeFacts& f) { return f.colourChanged && (code == 420 || code == 430); }

bool droppedPair(int code, const MergeFacts& f) {
    return dropsHandle(code, f) || dropsExtrusion(code, f) || dropsTrueColour(code, f);
}

// write() asks this only for a pair the entity has no counterpart of: with the colour now by layer
// no 62 is written, and the old 62 would go on setting the colour. f.now must be set for codes 6
// and 60.
bool dropsByLayerPair(int code, const MergeFacts& f) {
    return (code == 62 && f.colourChanged) || (code == 6 && f.asRead.linetype != f.now->linetype) ||
           (code == 60 && f.asRead.visible != f.now->visible);
}

// The comparison is exact, with no tolerance: "1.50" matches 1.5 and keeps its zero. An Angle is
// held in radians while the record has degrees. Old text that is no number counts as changed, so
// it is replaced and does not stop the write.
bool unchangedNumber(std::string_view was, const OutPair& now) {
    double v = 0;
    try {
        v = parseReal(was, now.code, 0, kNoPath);
    } catch (const DxfError&) {
        return false;
    }
    return now.kind == OutPair::Kind::Angle ? v * kDegree == now.number : v == now.number;
}

bool unchangedText(std::string_view was, const OutPair& now, TextEncoding encoding) {
    // As the reader takes it: an empty layer name is layer "0".
    const std::string read = decodeText(was, encoding);
    return read == now.utf8 || (now.code == 8 && read.empty() && now.utf8 == "0");
}

// `closed` must be 0 or 1, as it is or-ed in whole: 129 with 0 gives 128, and 128 with 1 gives
// 129. A value beyond 16 bits throws DxfError.
std::int64_t polylineFlags(std::string_view was, std::int64_t closed) {
    // Its flags but the closed one (1) stay, e.g. the linetype pattern's (128).
    const auto flags = parseInteger(was, 70, -32768, 32767, 0, kNoPath);
    return (flags & ~std::int64_t{1}) | closed;
}

std::string textToWrite(const Pair& was, const OutPair& now, std::string_view recordName, const MergeFacts& f,
                        TextEncoding encoding) {
    if (now.code == 60 && f.asRead.visible == f.now->visible) {
        return std::string(was.value); // any number but 0 is invisible
    }
    // This has to precede the plain number test: for an open polyline, a record's 128 against a
    // written 0 would count as changed there, and the 128 would be lost.
    if (now.code == 70 && recordName == "LWPOLYLINE") {
        return std::to_string(polylineFlags(was.value, static_cast<std::int64_t>(now.number)));
    }
    if (now.kind != OutPair::Kind::Text && now.kind != OutPair::Kind::Marker) {
        if (unchangedNumber(was.value, now)) {
            return std::string(was.value);
        }
    } else if (now.code == 5) {
        if (model::Handle::parse(was.value) == f.now->handle) {
            return std::string(was.value);
        }
    } else if (now.kind == OutPair::Kind::Text && unchangedText(was.value, now, encoding)) {
        return std::string(was.value);
    }
    return now.text;
}

bool addsLackingPair(const OutPair& o, const std::vector<OutPair>* defaults) {
    if (o.kind == OutPair::Kind::Marker || o.code == 5) {
        return true;
    }
    if (o.code == 8) {
        return o.utf8 != "0";
    }
    if (defaults == nullptr) {
        return o.kind == OutPair::Kind::Text ? !o.utf8.empty() : o.number != 0;
    }
    return std::none_of(defaults->begin(), defaults->end(), [&](const OutPair& m) {
        return m.code == o.code && m.kind == o.kind &&
               (o.kind == OutPair::Kind::Text ? m.utf8 == o.utf8 : m.number == o.number);
    });
}

namespace {

// One merge: the entity's pairs, each written once, into the record's order.
class RecordMerge {
public:
    // A pair marked used here is never written by emit. With the geometry as read these are the
    // list pairs, which write() copies from the record, and geometry pairs the record lacks; in
    // either case, also pairs whose absence already reads as their value.
    RecordMerge(const MergeInput& in, const PairSink& out) : m_in(in), m_out(out), m_used(in.written.size(), false) {
        const auto& c = m_in.written;
        const std::vector<OutPair>* defaults = m_in.defaults ? &*m_in.defaults : nullptr;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const bool lacking = !inRecord(c[i].code);
            m_used[i] = (m_in.geometryAsRead && (isList(c[i].code) || (i >= m_in.firstOfGeometry && lacking))) ||
                        (lacking && !addsLackingPair(c[i], defaults));
        }
    }

    void write();

private:
    bool isList(int code) const {
        return std::find(m_in.listCodes.begin(), m_in.listCodes.end(), code) != m_in.listCodes.end();
    }
    // One list code in the record stands for them all, because list() rewrites the block whole:
    // with list codes 10, 20 and 42 and only 10 and 20 in the record, a 42 is not lacking and is
    // left to list().
    bool inRecord(int code) const {
        return std::any_of(m_in.record.pairs.begin(), m_in.record.pairs.end(),
                           [&](const Pair& p) { return p.code == code || (isList(code) && isList(p.code)); });
    }
    // The n-th pair of a code in the record (not its followers'), where a list's n-th value of it was read.
    const Pair* nthInRecord(int code, std::size_t n) const {
        for (const auto& p : m_in.record.pairs) {
            if (p.code == 0) {
                break;
            }
            if (p.code == code && n-- == 0) {
                return &p;
            }
        }
        return nullptr;
    }
    void emit(std::size_t i, const Pair* was) {
        m_used[i] = true;
        const OutPair& o = m_in.written[i];
        if (was == nullptr) {
            m_out(o.code, o.text);
            return;
        }
        m_out(o.code, textToWrite(*was, o, m_in.record.name, m_in.facts, m_in.encoding));
    }
    // After a pair of the list, the ones that follow it there and the record lacks.
    void emitLackingAfter(std::size_t i) {
        const auto& c = m_in.written;
        for (std::size_t j = i + 1; j < c.size(); ++j) {
            if (c[j].kind == OutPair::Kind::Marker || m_used[j]) {
                continue;
            }
            // A pair the record has ends the run, as it gets its own place. With 10, 20, 30, 40
            // written and a record of 10, 20, 40, the 30 goes out right after the 20.
            if (inRecord(c[j].code)) {
                break;
            }
            emit(j, nullptr);
        }
    }
    // The list of vertices, written anew where the record's was.
    void list() {
        const auto& c = m_in.written;
        std::size_t last = 0;
        std::map<int, std::size_t> seen; // values of each code written so far
        for (std::size_t i = 0; i < c.size(); ++i) {
            if (isList(c[i].code) && c[i].kind != OutPair::Kind::Marker) {
                // Values are matched by position: the third 10 written is compared with the
                // record's third 10, so vertices that kept their place keep their text. Beyond the
                // record's last one the new text is used.
                emit(i, nthInRecord(c[i].code, seen[c[i].code]++));
                last = i;
            }
        }
        emitLackingAfter(last);
    }

    const MergeInput& m_in;
    const PairSink& m_out;
    std::vector<bool> m_used;
};

void RecordMerge::write() {
    const auto& c = m_in.written;
    const auto& r = m_in.record;
    const bool hasHandle = std::any_of(r.pairs.begin(), r.pairs.end(), [](const Pair& p) { return p.code == 5; });
    bool listWritten = false;
    m_out(0, r.name);
    if (!hasHandle && !c.empty() && c[0].code == 5) {
        emit(0, nullptr); // a handle the record lacked goes first, where readers look for it
    }
    for (const auto& p : r.pairs) {
        if (p.code == 0) {
            break; // the followers (VERTEX, ATTRIB, SEQEND) are written as read, below
        }
        // Dropped before any matching, so an entity pair of the same code stays unused and goes
        // out in the loop after this one.
        if (droppedPair(p.code, m_in.facts)) {
            continue;
        }
        if (isList(p.code) && m_in.geometryAsRead) {
            m_out(p.code, p.value);
            continue;
        }
        if (isList(p.code)) {
            if (!listWritten) {
                listWritten = true;
                list();
            }
            continue;
        }
        auto it = std::find_if(c.begin(), c.end(),
                               [&](const OutPair& o) { return o.code == p.code && o.kind != OutPair::Kind::Marker; });
        // Codes the entity writes no pair of pass through, which is how data the model does not
        // hold survives an edit.
        if (it == c.end()) {
            if (!dropsByLayerPair(p.code, m_in.facts)) {
                m_out(p.code, p.value);
            }
            continue;
        }
        auto i = static_cast<std::size_t>(it - c.begin());
        if (m_used[i]) {
            continue; // a second pair of a code the entity writes once
        }
        emit(i, &p);
        emitLackingAfter(i);
    }
    // What found no place beside a neighbour goes here, ahead of the followers: after their first
    // code 0 it would belong to a follower.
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (!m_used[i] && c[i].kind != OutPair::Kind::Marker) {
            emit(i, nullptr);
        }
    }
    auto follower = std::find_if(r.pairs.begin(), r.pairs.end(), [](const Pair& p) { return p.code == 0; });
    for (auto p = follower; p != r.pairs.end(); ++p) {
        m_out(p->code, p->value);
    }
}

} // namespace

void mergeRecord(const MergeInput& in, const PairSink& out) { RecordMerge(in, out).write(); }

} // namespace drawhost::io::detail
