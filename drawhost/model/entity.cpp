/*
 * Turns handles into hexadecimal text and back, and maps entity kinds to their object and DXF
 * names. The functions share no state and need no order of calls. The name functions return views
 * of string literals, which stay valid for the whole run, and a value that matches no case gets a
 * fallback name instead of an error.
 */
#include "drawhost/model/entity.h"

#include <array>
#include <charconv>

namespace drawhost::model {

std::string Handle::text() const {
    // Sixteen digits hold any 64-bit value, so the conversion always fits and ec needs no check.
    std::array<char, 17> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), m_value, 16);
    std::string result(buffer.data(), end);
    for (char& c : result) {
        // to_chars writes lower-case digits: 0x1A3 arrives as "1a3" and leaves as "1A3". A null
        // handle gives "0", which parse refuses.
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

std::optional<Handle> Handle::parse(std::string_view text) {
    // The length limit also refuses zero-padded text beyond 16 characters, whatever its value.
    if (text.empty() || text.size() > 16) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is no digit, so the end check refuses "12G",
    // and "0x1A", where only the "0" is read. Leading zeros pass: "01A3" gives the same handle as
    // "1A3".
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return Handle(value);
}

std::string_view objectName(EntityKind kind) {
    switch (kind) {
    case EntityKind::Line:
        return "AcDbLine";
    case EntityKind::Arc:
        return "AcDbArc";
    case EntityKind::Circle:
        return "AcDbCircle";
    case EntityKind::Polyline:
        return "AcDbPolyline";
    case EntityKind::Point:
        return "AcDbPoint";
    case EntityKind::Text:
        return "AcDbText";
    case EntityKind::Polyline2d:
        return "AcDb2dPolyline";
    case EntityKind::Insert:
        return "AcDbBlockReference";
    case EntityKind::Ellipse:
        return "AcDbEllipse";
    case EntityKind::Spline:
        return "AcDbSpline";
    case EntityKind::MText:
        return "AcDbMText";
    case EntityKind::Hatch:
        return "AcDbHatch";
    case EntityKind::Dimension:
        return "AcDbRotatedDimension";
    case EntityKind::Solid:
        return "AcDbSolid";
    case EntityKind::Trace:
        return "AcDbTrace";
    case EntityKind::Face:
        return "AcDbFace";
    }
    return "AcDbEntity";
}

std::string_view objectName(const Geometry& g) {
    const auto* d = std::get_if<DimensionData>(&g);
    if (d == nullptr) {
        // The variant's index serves as the kind, so both lists must keep the same order:
        // CircleData is at index 2, which is EntityKind::Circle.
        return objectName(static_cast<EntityKind>(g.index()));
    }
    switch (d->dimensionKind) {
    case DimensionKind::Rotated:
        return "AcDbRotatedDimension";
    case DimensionKind::Aligned:
        return "AcDbAlignedDimension";
    case DimensionKind::Angular:
        return "AcDb2LineAngularDimension";
    case DimensionKind::Diameter:
        return "AcDbDiametricDimension";
    case DimensionKind::Radius:
        return "AcDbRadialDimension";
    case DimensionKind::Angular3Point:
        return "AcDb3PointAngularDimension";
    case DimensionKind::Ordinate:
        return "AcDbOrdinateDimension";
    }
    // Reached by a dimensionKind outside the enumerators, such as 7.
    return "AcDbDimension";
}

// Unlike objectName, this needs no geometry, as all dimension kinds share one DXF name.
std::string_view dxfName(EntityKind kind) {
    switch (kind) {
    case EntityKind::Line:
        return "LINE";
    case EntityKind::Arc:
        return "ARC";
    case EntityKind::Circle:
        return "CIRCLE";
    case EntityKind::Polyline:
        return "LWPOLYLINE";
    case EntityKind::Point:
        return "POINT";
    case EntityKind::Text:
        return "TEXT";
    case EntityKind::Polyline2d:
        return "POLYLINE";
    case EntityKind::Insert:
        return "INSERT";
    case EntityKind::Ellipse:
        return "ELLIPSE";
    case EntityKind::Spline:
        return "SPLINE";
    case EntityKind::MText:
        return "MTEXT";
    case EntityKind::Hatch:
        return "HATCH";
    case EntityKind::Dimension:
        return "DIMENSION";
    case EntityKind::Solid:
        return "SOLID";
    case EntityKind::Trace:
        return "TRACE";
    case EntityKind::Face:
        return "3DFACE";
    }
    return "";
}

} // namespace drawhost::model
