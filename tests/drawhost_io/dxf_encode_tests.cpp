// A new entity's records in each version's form (dxf_encode.h): the one encoder, the form as data.
#include "drawhost/io/dxf_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace drawhost::io::detail {
namespace {

using namespace drawhost::model;

// Flattens the encoded pairs to one "code text" line each, in the order the encoder emitted them,
// so a single string comparison checks codes, values and order together.
std::string written(const Entity& e, const RecordForm& form) {
    // With this encoding the "ä" of "Wände" must come out as the single byte E4. In the expected
    // strings the escape \xE4 ends there because the "n" after it is no hex digit.
    PairList list(TextEncoding::Cp1252);
    encodeEntity(e, form, list);
    std::string out;
    for (const OutPair& p : list.pairs()) {
        out += std::to_string(p.code) + " " + p.text + "\n";
    }
    return out;
}

TEST(DxfEncode, EachFormWritesWhatItsVersionHas) {
    Entity line;
    line.handle = Handle(0x2A);
    line.layer = "Wände";
    line.colour = colour::kRed;
    line.geometry = LineData{{0, 0, 0}, {1, 2, 0}};
    // Layer and colour stay unset here, so the rows expect layer "0" and no 62 pair.
    Entity light;
    light.handle = Handle(0x2B);
    light.visible = false;
    // The 0.5 is the second vertex's bulge: it is expected as a 42 pair, while the first vertex's
    // zero bulge gives none.
    light.geometry = PolylineData{{{0, 0, 0}, {1, 0, 0.5}}, Closure::Closed, 0};
    const RecordForm modern{true, true, true, "1F"};
    const RecordForm r12{false, false, false, {}};
    // Differs from r12 in the second flag alone, so the two rows together show that this flag adds
    // just the "5 2B" pair.
    const RecordForm r12WithHandles{false, true, false, {}};
    struct Row {
        const char* name;
        const Entity* entity;
        RecordForm form;
        std::string records;
    };
    const Row rows[] = {
        {"a line with owner and markers", &line, modern,
         "0 LINE\n5 2A\n330 1F\n100 AcDbEntity\n8 W\xE4nde\n62 1\n100 AcDbLine\n10 0.0\n20 0.0\n30 0.0\n11 1.0\n"
         "21 2.0\n31 0.0\n"},
        {"a line in R12", &line, r12, "0 LINE\n8 W\xE4nde\n62 1\n10 0.0\n20 0.0\n30 0.0\n11 1.0\n21 2.0\n31 0.0\n"},
        {"a light polyline", &light, modern,
         "0 LWPOLYLINE\n5 2B\n330 1F\n100 AcDbEntity\n8 0\n60 1\n100 AcDbPolyline\n90 2\n70 1\n10 0.0\n20 0.0\n"
         "10 1.0\n20 0.0\n42 0.5\n"},
        {"a light polyline in R12: POLYLINE, VERTEX, SEQEND", &light, r12,
         "0 POLYLINE\n8 0\n60 1\n66 1\n10 0.0\n20 0.0\n30 0.0\n70 1\n0 VERTEX\n8 0\n10 0.0\n20 0.0\n30 0.0\n"
         "0 VERTEX\n8 0\n10 1.0\n20 0.0\n30 0.0\n42 0.5\n0 SEQEND\n8 0\n"},
        {"an R12 file with handles: the polyline's own, none for its followers", &light, r12WithHandles,
         "0 POLYLINE\n5 2B\n8 0\n60 1\n66 1\n10 0.0\n20 0.0\n30 0.0\n70 1\n0 VERTEX\n8 0\n10 0.0\n20 0.0\n30 0.0\n"
         "0 VERTEX\n8 0\n10 1.0\n20 0.0\n30 0.0\n42 0.5\n0 SEQEND\n8 0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace
        // names the row that failed.
        EXPECT_EQ(written(*row.entity, row.form), row.records);
    }
}

TEST(DxfEncode, AnOldPolylineKeepsItsWidthsInEveryForm) {
    Entity wide;
    wide.handle = Handle(0x30);
    // Elevation 2 must appear as "30 2.0" on the header and on both vertices. Widths run parallel
    // to the vertices: {0.5, 0.25} gives 40 and 41, {0, 0} gives no pair.
    wide.geometry = Polyline2dData{PolylineData{{{0, 0, 0}, {1, 1, 0}}, Closure::Open, 2}, {{0.5, 0.25}, {0, 0}}};
    EXPECT_EQ(written(wide, RecordForm{true, true, true, "1F"}),
              "0 POLYLINE\n5 30\n330 1F\n100 AcDbEntity\n8 0\n100 AcDb2dPolyline\n66 1\n10 0.0\n20 0.0\n30 2.0\n"
              "70 0\n0 VERTEX\n100 AcDbEntity\n8 0\n100 AcDbVertex\n100 AcDb2dVertex\n10 0.0\n20 0.0\n30 2.0\n"
              "40 0.5\n41 0.25\n0 VERTEX\n100 AcDbEntity\n8 0\n100 AcDbVertex\n100 AcDb2dVertex\n10 1.0\n20 1.0\n"
              "30 2.0\n0 SEQEND\n100 AcDbEntity\n8 0\n");
    EXPECT_EQ(written(wide, RecordForm{false, false, false, {}}),
              "0 POLYLINE\n8 0\n66 1\n10 0.0\n20 0.0\n30 2.0\n70 0\n0 VERTEX\n8 0\n10 0.0\n20 0.0\n30 2.0\n40 0.5\n"
              "41 0.25\n0 VERTEX\n8 0\n10 1.0\n20 1.0\n30 2.0\n0 SEQEND\n8 0\n");
}

} // namespace
} // namespace drawhost::io::detail
