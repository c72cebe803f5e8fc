#include "drawhost/model/entity.h"

#include <array>
#include <charconv>

namespace drawhost::model {

std::string Handle::text() const {
    std::array<char, 17> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), m_value, 16);
    std::string result(buffer.data(), end);
    for (char& c : result) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

std::optional<Handle> Handle::parse(std::string_view text) {
    if (text.empty() || text.size() > 16) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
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
    }
    return "AcDbEntity";
}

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
    }
    return "";
}

} // namespace drawhost::model
