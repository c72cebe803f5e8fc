#pragma once
// Helpers for the named-row tables of the model tests.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace drawhost::model {

// Names each row of a table after its name field.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// Shows a row by its name in failure messages, not as bytes. A table in an unnamed namespace brings it
// in with `using drawhost::model::PrintTo;` (lookup by argument looks only in the row's own namespace).
template <class Row>
requires requires(const Row& r) { r.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

} // namespace drawhost::model
