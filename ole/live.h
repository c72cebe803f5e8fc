#pragma once
// Live counters of the strings, arrays and objects the automation services have handed out, so that
// tests can prove a piece of work released everything it made.

#include <cstdint>

namespace ole {

struct LiveCounts {
    std::int64_t strings = 0;
    std::int64_t arrays = 0;
    std::int64_t objects = 0;

    friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
};

LiveCounts liveCounts();

namespace detail {
void countString(int delta);
void countArray(int delta);
void countObject(int delta);
} // namespace detail

} // namespace ole
