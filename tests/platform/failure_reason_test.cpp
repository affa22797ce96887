#include "platform/failure_reason.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pst {
namespace {

// What a handler using FailureReason makes of what the step throws: the
// reason, or nullopt when the exception went past it.
template <typename Throw>
std::optional<std::string> ReasonOfStep(Throw step, bool& passed_on) {
    passed_on = false;
    try {
        try {
            step();
        } catch (const std::exception& failure) {
            return FailureReason(failure);
        }
    } catch (const std::bad_alloc&) {
        passed_on = true;
    }
    return std::nullopt;
}

TEST(FailureReason, AnExceptionIsTheStepsFailureWithItsWords) {
    bool passed_on = false;
    EXPECT_EQ(ReasonOfStep([] { throw std::runtime_error("block 0x24 is cut"); }, passed_on), "block 0x24 is cut");
    EXPECT_FALSE(passed_on);
    const auto system = ReasonOfStep([] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); },
                                     passed_on);
    ASSERT_TRUE(system.has_value());
    EXPECT_NE(system->find("write"), std::string::npos);
    // A failure with no words still gives the report a reason.
    struct Silent : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    const auto silent = ReasonOfStep([] { throw Silent(); }, passed_on);
    ASSERT_TRUE(silent.has_value());
    EXPECT_FALSE(silent->empty());
}

TEST(FailureReason, OutOfMemoryPassesOnWithItsOwnType) {
    bool passed_on = false;
    EXPECT_FALSE(ReasonOfStep([] { throw std::bad_alloc(); }, passed_on).has_value());
    EXPECT_TRUE(passed_on);
    EXPECT_FALSE(ReasonOfStep([] { throw std::bad_array_new_length(); }, passed_on).has_value());
    EXPECT_TRUE(passed_on);
    // The object thrown is the one that goes on, not a copy cut to its base.
    try {
        try {
            throw std::bad_array_new_length();
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
        }
        FAIL() << "out of memory was swallowed";
    } catch (const std::bad_array_new_length&) {
    }
}

TEST(FailureReason, RethrowOutOfMemoryLetsOtherFailuresFallBack) {
    bool fell_back = false;
    try {
        throw std::invalid_argument("not a message");
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        fell_back = true;
    }
    EXPECT_TRUE(fell_back);
}

}  // namespace
}  // namespace pst
