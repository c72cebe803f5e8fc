#pragma once
// Small GoogleTest helpers shared by the client's tests.

#include "ole/live.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace testsupport {

// Every case ends with the live strings, arrays and objects back where they were when it started.
class LiveCountsTest : public ::testing::Test {
protected:
    void TearDown() override {
        const ole::LiveCounts now = ole::liveCounts();
        EXPECT_EQ(now.strings, m_before.strings) << "automation strings left alive";
        EXPECT_EQ(now.arrays, m_before.arrays) << "safe arrays left alive";
        EXPECT_EQ(now.objects, m_before.objects) << "objects left alive";
    }

private:
    ole::LiveCounts m_before = ole::liveCounts();
};

} // namespace testsupport

// Expects `statement` to throw exactly `ExceptionType` (not a type derived from it) with what() equal
// to `message`.
#define EXPECT_THROW_MSG(statement, ExceptionType, message)                                                            \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "expected " #ExceptionType " from: " #statement;                                          \
        } catch (const ExceptionType& thrown_) {                                                                       \
            EXPECT_TRUE(typeid(thrown_) == typeid(ExceptionType))                                                      \
                << "raised " << typeid(thrown_).name() << " instead of " #ExceptionType;                               \
            EXPECT_EQ(std::string(thrown_.what()), std::string(message));                                              \
        } catch (const std::exception& other_) {                                                                       \
            ADD_FAILURE() << "raised " << typeid(other_).name() << " \"" << other_.what() << "\" instead of "          \
                          << #ExceptionType;                                                                           \
        }                                                                                                              \
    } while (false)
