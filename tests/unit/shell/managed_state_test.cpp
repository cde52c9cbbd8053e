/*
 * ManagedState holds at most one shared value per type. manage places a value only into an empty
 * slot and reports whether it did, and get returns that value or nullptr. The tests check that
 * each type has its own slot and that racing placers agree on one value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/managed_state.h"

namespace velloquent::shell {
namespace {

struct Counter {
  int value = 0;
};
struct Other {
  int value = 0;
};

TEST(ManagedState, FirstValueOfATypeIsKeptAndLaterOnesDropped) {
  ManagedState state;
  EXPECT_EQ(state.get<Counter>(), nullptr);
  // manage returns true only for the call that filled the slot; the later value 2 is dropped.
  EXPECT_TRUE(state.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(state.manage(std::make_shared<Counter>(Counter{2})));
  ASSERT_NE(state.get<Counter>(), nullptr);
  EXPECT_EQ(state.get<Counter>()->value, 1);
  // Each type has its own slot.
  EXPECT_EQ(state.get<Other>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<Other>(Other{3})));
  EXPECT_EQ(state.get<Other>()->value, 3);
}

TEST(ManagedState, ConcurrentPlacersAgreeOnOneValue) {
  ManagedState state;
  std::atomic<int> placed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Eight threads race to place a value. Exactly one manage call returns true, and every
      // thread sees a value once its own call is done.
      if (state.manage(std::make_shared<Counter>(Counter{i}))) ++placed;
      EXPECT_NE(state.get<Counter>(), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(placed.load(), 1);
}

}  // namespace
}  // namespace velloquent::shell
