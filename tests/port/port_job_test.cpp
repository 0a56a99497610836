// The conversion workers a run starts by default: one per processor the process may run on.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#endif

#include "port/port_job.h"

namespace lumo::port {
namespace {

#ifndef _WIN32
// Narrows the process to its first `count` processors for the test's life, as taskset or a
// container's CPU set does.
class NarrowedAffinity {
 public:
  explicit NarrowedAffinity(int count) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrowed);
        ++kept;
      }
    }
    applied_ = sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
  }
  ~NarrowedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
  NarrowedAffinity(const NarrowedAffinity&) = delete;
  NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;
  bool Applied() const { return applied_; }
  int Available() const { return CPU_COUNT(&saved_); }

 private:
  cpu_set_t saved_;
  bool applied_ = false;
};
#endif

TEST(DefaultJobs, OnePerProcessorTheProcessMayRunOn) {
#ifdef _WIN32
  GTEST_SKIP() << "the affinity is narrowed natively";
#else
  for (int count : {1, 2}) {
    const NarrowedAffinity narrowed(count);
    if (narrowed.Available() < count) GTEST_SKIP() << "fewer than " << count << " processors";
    ASSERT_TRUE(narrowed.Applied());
    EXPECT_EQ(DefaultJobs(), static_cast<unsigned>(count));
  }
  EXPECT_GE(DefaultJobs(), 1u);
  EXPECT_LE(DefaultJobs(), kMaxJobs);
#endif
}

}  // namespace
}  // namespace lumo::port
