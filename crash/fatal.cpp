// The fatal sequence: the first fatal event of the process takes its one report, hands it to the
// watcher (or writes it where it happened) and ends the process; the end of the program's body
// lets the watcher finish first.

#include <cstdio>
#include <exception>

#include "crash/crash.h"
#include "crash/fatal.h"
#include "crash/platform.h"
#include "crash/reporter.h"
#include "crash/state.h"

namespace lumo::crash {

namespace detail {

void fatal(const void* exception, std::uint32_t code, const char* name, const char* detail, std::uint32_t exitCode) {
  State& s = state();
  const std::uint32_t self = platform::currentThreadId();
  const bool onWatcher = self == s.watcherThreadId.load();
  if (s.reporting.exchange(1) != 0) {
    if (onWatcher) platform::exitProcess(s.fatal.code != 0 ? s.fatal.code : exitCode);
    // The first event's report is being written, and its thread ends the process when the report
    // is complete, however long that takes on a loaded machine: this thread only waits.
    for (;;) platform::sleepMilliseconds(1000);
  }
  // A held window is a console with a status line that may stand unfinished: the report starts
  // on a line of its own.
  if (s.holdWindow.load()) platform::writeStandardError("\n", 1);
  s.fatal.exception = exception;
  s.fatal.code = code;
  s.fatal.name = name;
  s.fatal.threadId = self;
  std::snprintf(s.fatal.detail, sizeof s.fatal.detail, "%s", detail ? detail : "");
  platform::captureFailingThread(exception);
  // The watcher cannot hand a report to itself: a fault of its own is reported where it happens.
  if (onWatcher || !handOver()) reportCrash();
  endProcess(exitCode);
}

void endProcess(std::uint32_t code) {
  if (state().holdWindow.load()) {
    platform::stopOtherThreads();
    platform::waitForEnter();
  }
  platform::exitProcess(code);
}

// No time limit: a minidump of a busy process can take minutes on a loaded machine, and a
// report cut short by a timer is lost in the one moment it is needed. The wait ends early only
// when the watcher ends without taking the report (the program's body ended meanwhile); the
// report is then written here.
bool handOver() {
  State& s = state();
  if (!s.watching.load()) return false;
  s.handedOver = true;
  platform::wake();
  return platform::awaitReport();
}

void onTerminate() {
  char detail[256] = "std::terminate without an exception";
  if (std::exception_ptr active = std::current_exception()) {
    try {
      std::rethrow_exception(active);
    } catch (const std::exception& error) {
      std::snprintf(detail, sizeof detail, "uncaught exception: %s", error.what());
    } catch (...) {
      std::snprintf(detail, sizeof detail, "uncaught exception of an unknown type");
    }
  }
  fatal(nullptr, 3, "std::terminate", detail, 3);
}

void onAbort(int) { fatal(nullptr, 3, "abort()", nullptr, 3); }

void onPureCall() { fatal(nullptr, 3, "pure virtual function call", nullptr, 3); }

}  // namespace detail

void holdWindowAfterReport() { detail::state().holdWindow = true; }

bool reporting() { return detail::state().reporting.load() != 0; }

void finish() {
  detail::State& s = detail::state();
  // From here on a fatal event is reported where it happens. A hand-over that got in before
  // this is still served: the watcher writes a handed-over report before it looks at the stop,
  // and a report it is writing is finished first, without a time limit.
  if (!s.watching.exchange(false)) return;
  s.stopWatcher = true;
  platform::wake();
  platform::awaitWatcherEnd();
  // A fatal event owns the process: its thread ends it, with its code, when its report is
  // complete. Returning would end the process under that report.
  if (s.reporting.load() != 0) {
    for (;;) platform::sleepMilliseconds(1000);
  }
}

}  // namespace lumo::crash

// Vtables point their pure slots here. The static Windows run time leaves this a weak reference
// at address 0, so a pure call would execute address 0; defining it sends the call to the report.
extern "C" void __cxa_pure_virtual() { lumo::crash::detail::onPureCall(); }
