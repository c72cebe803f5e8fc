/*
 * Keeps three atomic totals that creators raise and releasers lower; liveCounts() loads them one
 * by one, so concurrent changes can fall between the loads.
 */
#include "ole/live.h"

#include <atomic>

namespace ole {

namespace {
std::atomic<std::int64_t> g_strings{0};
std::atomic<std::int64_t> g_arrays{0};
std::atomic<std::int64_t> g_objects{0};
} // namespace

LiveCounts liveCounts() { return {g_strings.load(), g_arrays.load(), g_objects.load()}; }

namespace detail {
void countString(int delta) { g_strings += delta; }
void countArray(int delta) { g_arrays += delta; }
void countObject(int delta) { g_objects += delta; }
} // namespace detail

} // namespace ole
