/*
 * Checks RunItemOpening, which runs a callable and reports kDone on return. Allocation failures,
 * including std::bad_array_new_length, become kOutOfMemory, and any other thrown value, even a
 * non-exception, becomes kFailed.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "app/logic/item_open_guard.h"

namespace pst {
namespace {

TEST(ItemOpenGuard, OutOfMemoryIsToldApartFromADamagedItem) {
    EXPECT_EQ(RunItemOpening([] {}), ItemOpenOutcome::kDone);
    EXPECT_EQ(RunItemOpening([] { throw std::bad_alloc(); }), ItemOpenOutcome::kOutOfMemory);
    EXPECT_EQ(RunItemOpening([] { throw std::bad_array_new_length(); }), ItemOpenOutcome::kOutOfMemory);
    EXPECT_EQ(RunItemOpening([] { throw std::runtime_error("damaged"); }), ItemOpenOutcome::kFailed);
    EXPECT_EQ(RunItemOpening([] { throw 7; }), ItemOpenOutcome::kFailed);
}

}  // namespace
}  // namespace pst
