// The sizes of the server's own replies against the bus's limits: both sides of each limit, for each
// field that can reach it first.

#include "bus/reply_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// What a reply's body may take: the message limit less the header's share.
constexpr std::size_t kBody = bus::kMaxMessageBytes - bus::kReplyHeaderBytes;

enum class Verdict { kFits, kTooLarge, kArrayTooLarge };

Verdict verdictOf(const bus::WireSize& size) {
    const std::optional<std::string> over = bus::overBusLimits(size);
    if (!over) {
        return Verdict::kFits;
    }
    return over->find("an array") != std::string::npos ? Verdict::kArrayTooLarge : Verdict::kTooLarge;
}

// A description counts five bytes a code unit (up to three in the error's UTF-8 message, two in its
// field), so the message limit stops it long before the array limit; the source and the help file go
// once, as two bytes a unit, so the array limit stops each of them first.
TEST(ReplyBudget, AnExceptionFitsUpToTheLimitItsLargestTextReachesFirst) {
    constexpr std::size_t kFixed = 128;
    struct Row {
        const char* name;
        std::size_t description;
        std::size_t source;
        std::size_t helpFile;
        Verdict expected;
    };
    const Row rows[] = {
        {"no_texts", 0, 0, 0, Verdict::kFits},
        {"description_at_the_message_limit", (kBody - kFixed) / 5, 0, 0, Verdict::kFits},
        {"description_past_the_message_limit", (kBody - kFixed) / 5 + 1, 0, 0, Verdict::kTooLarge},
        {"description_at_the_array_limit", bus::kMaxArrayBytes / 2, 0, 0, Verdict::kTooLarge},
        {"source_alone_at_the_array_limit", 0, bus::kMaxArrayBytes / 2, 0, Verdict::kFits},
        {"source_past_the_array_limit", 0, bus::kMaxArrayBytes / 2 + 1, 0, Verdict::kArrayTooLarge},
        {"help_file_past_the_array_limit", 0, 0, bus::kMaxArrayBytes / 2 + 1, Verdict::kArrayTooLarge},
        // Each within the array limit, together past the message limit.
        {"source_and_help_file_together", 0, bus::kMaxArrayBytes / 2, bus::kMaxArrayBytes / 2, Verdict::kTooLarge},
        {"all_three_large", 16 * kMiB, 8 * kMiB, 8 * kMiB, Verdict::kFits},
        {"all_three_larger", 20 * kMiB, 8 * kMiB, 8 * kMiB, Verdict::kTooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(verdictOf(bus::exceptionReplySize(row.description, row.source, row.helpFile)), row.expected);
    }
}

TEST(ReplyBudget, AControlAnswerFitsUpToTheMessageLimit) {
    struct Row {
        const char* name;
        std::size_t bytes;
        Verdict expected;
    };
    const Row rows[] = {
        {"empty", 0, Verdict::kFits},
        // A string is no array: only the message limit bounds it.
        {"past_the_array_limit", bus::kMaxArrayBytes + 1, Verdict::kFits},
        {"at_the_message_limit", kBody - 8, Verdict::kFits},
        {"past_the_message_limit", kBody - 7, Verdict::kTooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(verdictOf(bus::controlReplySize(row.bytes)), row.expected);
    }
}

} // namespace
