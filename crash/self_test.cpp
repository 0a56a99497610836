// The self test driven by QUILLMERE_CRASH_TEST: each value fails in one of the ways the reporter
// turns into a report.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "crash/crash.h"
#include "crash/platform.h"
#include "crash/self_test.h"
#include "crash/state.h"

namespace lumo::crash::detail {

namespace {

// The pointer is volatile so that the optimiser keeps the write; UBSan would end the process
// itself at a null store, before the reporter sees the fault.
__attribute__((noinline, no_sanitize("null"))) void writeToNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

// Not a tail call: the volatile read after the call keeps every frame on the stack.
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[64];
  frame[0] = static_cast<char>(depth);
  if (depth >= 1073741824) return depth;
  return recurse(depth + 1) + frame[0];
}

}  // namespace

void selfTest() {
  const char* test = std::getenv("QUILLMERE_CRASH_TEST");
  if (!test || !*test) return;
  std::fprintf(stdout, "crash test: %s (stdout before the crash)\n", test);
  std::fprintf(stderr, "crash test: %s (stderr before the crash)\n", test);
  note("crash test %s", test);
  context("the crash test");
  if (std::strcmp(test, "segv") == 0) {
    writeToNull();
  } else if (std::strcmp(test, "abort") == 0) {
    std::abort();
  } else if (std::strcmp(test, "terminate") == 0) {
    throw std::runtime_error("the crash test's exception");
  } else if (std::strcmp(test, "stack") == 0) {
    std::fprintf(stdout, "%d\n", recurse(0));
  } else if (std::strcmp(test, "hang") == 0) {
    platform::openHangTestWindow();
    state().hangTestRunning = true;
    platform::sleepMilliseconds(16000);
    // A hang report begun by now is finished before the process ends, however long it takes.
    finish();
    std::fprintf(stdout, "crash test: hang over\n");
    std::exit(5);
  }
}

}  // namespace lumo::crash::detail
