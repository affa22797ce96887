#include "tools/pst_engine/item_file_writers.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pst::engine_process {
namespace {

using namespace std::chrono_literals;

WrittenItemFile Outcome(std::string text) {
    WrittenItemFile outcome;
    outcome.error = std::move(text);
    return outcome;
}

// Items come back in the order they were added, whichever finished first:
// a large one held until the small ones behind it are done, a refused one
// added as done, and items whose writing threw, each with its own reason.
TEST(ItemFileWriters, OutcomesComeBackInTheOrderTheItemsWereAdded) {
    ItemFileWriters writers(3);
    std::promise<void> release_large;
    std::shared_future<void> large_may_end = release_large.get_future().share();
    std::atomic<int> small_done{0};
    writers.Add([large_may_end] {
        large_may_end.wait();
        return Outcome("large");
    }, true);
    writers.Add([&small_done] {
        ++small_done;
        return Outcome("small 1");
    }, false);
    writers.AddDone(Outcome("refused"));
    writers.Add([]() -> WrittenItemFile { throw std::runtime_error("cannot build the item"); }, false);
    writers.Add([]() -> WrittenItemFile { throw std::bad_alloc(); }, false);
    writers.Add([&small_done] {
        ++small_done;
        return Outcome("small 2");
    }, false);
    // The small items are written while the large one is held: it keeps
    // none of them waiting.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (small_done < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(small_done, 2);
    EXPECT_FALSE(writers.OldestDone());
    release_large.set_value();
    std::vector<std::string> order;
    while (!writers.Empty()) order.push_back(writers.TakeOldest().error);
    EXPECT_EQ(order, (std::vector<std::string>{"large", "small 1", "refused", "cannot build the item",
                                               "there is not enough memory to write the item", "small 2"}));
}

// With one thread in all, a large item is written by it as well.
TEST(ItemFileWriters, OneThreadWritesLargeItemsToo) {
    ItemFileWriters writers(1);
    writers.Add([] { return Outcome("large"); }, true);
    writers.Add([] { return Outcome("small"); }, false);
    EXPECT_EQ(writers.TakeOldest().error, "large");
    EXPECT_EQ(writers.TakeOldest().error, "small");
    EXPECT_TRUE(writers.Empty());
}

// The wake descriptor becomes readable once an item is done while the
// caller waits for items (it waits on it beside its channel), and only
// then: a finished item makes no wake-up for nobody.
TEST(ItemFileWriters, AFinishedItemWakesTheDescriptorOfAWaitingCaller) {
    {
        ItemFileWriters writers(2);
        ASSERT_GE(writers.WakeFd(), 0);
        pollfd wake{writers.WakeFd(), POLLIN, 0};
        writers.Add([] { return Outcome("unwatched"); }, false);
        writers.AwaitOldest();
        EXPECT_EQ(::poll(&wake, 1, 0), 0);
        EXPECT_EQ(writers.TakeOldest().error, "unwatched");
    }
    ItemFileWriters writers(2);
    ASSERT_GE(writers.WakeFd(), 0);
    pollfd wake{writers.WakeFd(), POLLIN, 0};
    std::promise<void> release;
    std::shared_future<void> may_end = release.get_future().share();
    writers.Add([may_end] {
        may_end.wait();
        return Outcome("watched");
    }, false);
    writers.WaitingForItems(true);
    EXPECT_FALSE(writers.OldestDone());
    release.set_value();
    EXPECT_EQ(::poll(&wake, 1, 5000), 1);
    EXPECT_TRUE(writers.OldestDone());
    writers.ClearWake();
    writers.WaitingForItems(false);
    EXPECT_EQ(::poll(&wake, 1, 0), 0);
    EXPECT_EQ(writers.TakeOldest().error, "watched");
}

}  // namespace
}  // namespace pst::engine_process
