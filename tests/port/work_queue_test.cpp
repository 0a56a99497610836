// The queue between the port's threads: its bound on items in flight, waiting for them to finish,
// and closing with or without what is queued.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "port/work_queue.h"

namespace lumo::port {
namespace {

using namespace std::chrono_literals;

// A producer waits while `limit` items are in flight, counting the ones a worker took and has
// not finished, and goes on as soon as one is finished.
TEST(WorkQueue, PushWaitsWhileTheLimitIsInFlight) {
  WorkQueue<int> queue(2);
  queue.Push(1);
  queue.Push(2);
  ASSERT_EQ(queue.Pop(), 1);  // taken, not finished: still in flight
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queue.Push(3);
    pushed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed.load());
  queue.Finish();
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(queue.Pop(), 2);
  EXPECT_EQ(queue.Pop(), 3);
}

// Workers on threads: every item is taken once, and WaitUntilIdle returns only once every item
// pushed before it is finished.
TEST(WorkQueue, WaitUntilIdleWaitsForEveryItemToFinish) {
  WorkQueue<int> queue;
  std::atomic<int> sum{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      while (std::optional<int> item = queue.Pop()) {
        std::this_thread::sleep_for(1ms);
        sum += *item;
        ++finished;
        queue.Finish();
      }
    });
  }
  for (int i = 1; i <= 100; ++i) queue.Push(i);
  queue.WaitUntilIdle();
  EXPECT_EQ(finished.load(), 100);
  EXPECT_EQ(sum.load(), 5050);
  queue.Close(false);
  for (std::thread& worker : workers) worker.join();
}

TEST(WorkQueue, CloseHandsOutWhatIsQueuedUnlessItDropsIt) {
  WorkQueue<int> kept;
  kept.Push(1);
  kept.Close(false);
  EXPECT_EQ(kept.Pop(), 1);
  kept.Finish();
  EXPECT_EQ(kept.Pop(), std::nullopt);
  kept.WaitUntilIdle();

  // Dropped items are no longer in flight: nothing waits for them.
  WorkQueue<int> dropped(2);
  dropped.Push(1);
  dropped.Push(2);
  dropped.Close(true);
  EXPECT_EQ(dropped.Pop(), std::nullopt);
  dropped.WaitUntilIdle();
}

}  // namespace
}  // namespace lumo::port
