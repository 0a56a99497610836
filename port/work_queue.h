#pragma once
// A queue of work between threads that counts what is in flight: an item is in flight from the
// moment it is pushed until the worker that took it says it is finished. Bounding that count makes
// a producer wait for the workers (so items never pile up in memory), and waiting for it to reach
// zero waits for every item pushed so far to be done.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

namespace lumo::port {

template <typename T>
class WorkQueue {
 public:
  // At most `limit` items in flight; Push waits while that many are.
  explicit WorkQueue(std::size_t limit = std::numeric_limits<std::size_t>::max()) : limit_(limit) {}
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void Push(T item) {
    {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return inFlight_ < limit_; });
      items_.push_back(std::move(item));
      ++inFlight_;
    }
    added_.notify_one();
  }

  // The next item, once there is one; nothing once the queue is closed and empty. The caller
  // calls Finish when it is done with the item.
  std::optional<T> Pop() {
    std::unique_lock lock(mutex_);
    added_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  // One item taken by Pop is done.
  void Finish() {
    {
      const std::lock_guard lock(mutex_);
      --inFlight_;
    }
    finished_.notify_all();
  }

  // Waits until every item pushed so far is finished.
  void WaitUntilIdle() const {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return inFlight_ == 0; });
  }

  // No more items will come: Pop returns what is queued (nothing when `drop`), then nothing.
  void Close(bool drop) {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      if (drop) {
        inFlight_ -= items_.size();
        items_.clear();
      }
    }
    added_.notify_all();
    finished_.notify_all();
  }

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable added_;              // an item queued, or the queue closed
  mutable std::condition_variable finished_;   // fewer items in flight
  std::deque<T> items_;
  std::size_t inFlight_ = 0;
  bool closed_ = false;
};

}  // namespace lumo::port
