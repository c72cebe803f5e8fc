/*
 * Gives each DXF test a directory of its own, reads and writes whole files in binary mode, and
 * compares two drawings. The comparison walks both drawings in step, so order matters as well as
 * content, and passes each pair on to the entity check. Angles alone get a tolerance. Differences
 * are reported through gtest, not returned.
 */
#pragma once
// Temporary directories and entity comparison for the DXF tests.

#include "drawhost/model/drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace drawhost::io::testing {

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be writable and
        // holds the real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "drawhost-io-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        m_path = pattern;
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would delete the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Equal entities, allowing angles the ulp or two that degrees -> radians -> degrees may cost.
inline void expectSameEntity(const model::Entity& a, const model::Entity& b) {
    using namespace model;
    SCOPED_TRACE("entity " + a.handle.text());
    EXPECT_EQ(a.handle, b.handle);
    EXPECT_EQ(a.layer, b.layer);
    EXPECT_EQ(a.colour, b.colour);
    // Stops here on different kinds, since std::get below would throw.
    ASSERT_EQ(a.kind(), b.kind());
    // The tolerance is 1e-12 up to magnitude 1 and grows beyond it: 7.5 allows 7.5e-12.
    auto nearAngle = [](double x, double y) { EXPECT_NEAR(x, y, 1e-12 * std::max(1.0, std::abs(x))); };
    if (const auto* x = std::get_if<ArcData>(&a.geometry)) {
        const auto& y = std::get<ArcData>(b.geometry);
        EXPECT_EQ(x->center, y.center);
        EXPECT_EQ(x->radius, y.radius);
        nearAngle(x->startAngle, y.startAngle);
        nearAngle(x->endAngle, y.endAngle);
    } else if (const auto* t = std::get_if<TextData>(&a.geometry)) {
        const auto& u = std::get<TextData>(b.geometry);
        EXPECT_EQ(t->position, u.position);
        EXPECT_EQ(t->height, u.height);
        nearAngle(t->rotation, u.rotation);
        EXPECT_EQ(t->text, u.text);
    } else {
        EXPECT_TRUE(a.geometry == b.geometry);
    }
}

inline void expectSameDrawing(const model::Drawing& a, const model::Drawing& b) {
    // Equal sizes keep ib from running past the end.
    ASSERT_EQ(a.size(), b.size());
    auto ib = b.begin();
    for (const auto& e : a) {
        expectSameEntity(e, *ib++);
    }
    EXPECT_EQ(a.layers(), b.layers());
}

} // namespace drawhost::io::testing
