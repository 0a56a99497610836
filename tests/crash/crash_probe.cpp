// A small program that installs the reporter and then fails in one of the ways the self test
// does not cover:
//   pure           a pure virtual call (through the vtable of an object under construction)
//   null-call      a call through a null function pointer
//   watcher-fault  a fault on the watcher thread itself (prints the watcher's thread id first)
//   reinstall      a second install under another name, then a null write
//   finished       the end-of-body call (the watcher ends), then a null write
//   loaded-fault   busy threads on every core (two per hardware thread, or the count given
//                  after it), then a null write on a worker thread while they keep spinning
//   out-of-memory  (Linux) the address space limited to 4 GiB and every byte of
//                  it taken, then an uncaught std::bad_alloc: the report is written with no
//                  memory left
// The reporter reads QUILLMERE_CRASH_DIR as in the programs.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "crash/crash.h"
#include "crash/state.h"

// Outside an anonymous namespace, so that the optimiser cannot know every override and call
// the only one directly.
struct Base {
  Base() { callVirtual(); }
  virtual ~Base() = default;
  virtual void act() = 0;
  __attribute__((noipa)) void callVirtual() { act(); }
};
struct Derived : Base {
  void act() override { std::printf("derived\n"); }
};

namespace {

__attribute__((noinline, no_sanitize("null"))) void writeNull() {
  volatile int* volatile target = nullptr;
  *target = 2;
}

// Makes the watcher thread fail where it stands.
void faultTheWatcher(std::uint32_t watcher) {
#ifdef _WIN32
  HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, watcher);
  SuspendThread(thread);
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  GetThreadContext(thread, &context);
  context.Rsp = ((context.Rsp - 4096) & ~DWORD64{15}) - 8;  // as if writeNull had been called
  context.Rip = reinterpret_cast<DWORD64>(&writeNull);
  SetThreadContext(thread, &context);
  ResumeThread(thread);
#else
  syscall(SYS_tgkill, getpid(), watcher, SIGSEGV);
#endif
}

// Keeps a core busy until the process ends; the volatile sum keeps the loop from being folded.
void spin(std::atomic<unsigned>& running) {
  ++running;
  volatile std::uint64_t sum = 0;
  for (;;) sum = sum + 1;
}

__attribute__((noinline)) void faultingWorker() {
  lumo::crash::note("the worker starts");
  writeNull();
  std::printf("the worker carried on\n");  // not a tail call: this frame stays on the stack
}

// Faults on a worker thread while busy threads hold every core, as a program converting on
// every core does. The main thread waits for the worker, which never returns.
void faultUnderLoad(const char* countText) {
  unsigned count = countText ? static_cast<unsigned>(std::strtoul(countText, nullptr, 10)) : 0;
  if (count == 0) count = 2 * std::max(1u, std::thread::hardware_concurrency());
  lumo::crash::context("faulting under load");
  std::atomic<unsigned> running{0};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < count; ++i) busy.emplace_back(spin, std::ref(running));
  while (running.load() < count) std::this_thread::yield();
  lumo::crash::note("%u busy threads", count);
  std::thread worker(faultingWorker);
  worker.join();
  for (std::thread& thread : busy) thread.detach();
}

#ifndef _WIN32
// Takes memory until there is none, keeps it, and lets the failure escape.
[[noreturn]] void exhaustMemory() {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = (std::size_t{1} << 30) * 4;  // far above what the program uses
  setrlimit(RLIMIT_AS, &limit);
  static std::vector<void*> taken;
  taken.reserve(1 << 16);
  for (std::size_t block = std::size_t{1} << 26; block >= 64; block /= 2) {
    while (taken.size() < taken.capacity()) {
      void* bytes = std::malloc(block);
      if (bytes == nullptr) break;
      taken.push_back(bytes);
    }
  }
  throw std::bad_alloc();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  lumo::crash::install("crash_probe", false);
  const char* what = argc > 1 ? argv[1] : "";
  if (std::strcmp(what, "pure") == 0) {
    Derived derived;
  } else if (std::strcmp(what, "null-call") == 0) {
    void (*volatile function)() = nullptr;
    function();
  } else if (std::strcmp(what, "watcher-fault") == 0) {
    std::uint32_t watcher = 0;
    for (int i = 0; i < 100 && watcher == 0; ++i) {
      watcher = lumo::crash::detail::state().watcherThreadId.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("watcher %u\n", static_cast<unsigned>(watcher));
    std::fflush(stdout);
    // Under a loaded Wine a redirected thread has been seen to carry on as if nothing was set,
    // and a report can take minutes to write: fault the watcher again every few seconds until a
    // report has begun (for two minutes at most), then leave it all the time it needs; the
    // reporter ends the process.
    for (int second = 0; second < 120 || lumo::crash::detail::state().reporting.load() != 0; ++second) {
      if (second % 5 == 0 && lumo::crash::detail::state().reporting.load() == 0) faultTheWatcher(watcher);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  } else if (std::strcmp(what, "reinstall") == 0) {
    lumo::crash::install("renamed", true);
    writeNull();
  } else if (std::strcmp(what, "loaded-fault") == 0) {
    faultUnderLoad(argc > 2 ? argv[2] : nullptr);
#ifndef _WIN32
  } else if (std::strcmp(what, "out-of-memory") == 0) {
    exhaustMemory();
#endif
  } else if (std::strcmp(what, "finished") == 0) {
    lumo::crash::finish();
    std::printf("watching %d\n", lumo::crash::detail::state().watching.load() ? 1 : 0);
    std::fflush(stdout);
    writeNull();
  }
  std::printf("probe %s returned\n", what);
  return 0;
}
