#pragma once
// The reporter's state that every report reads, and the activity trail. Only
// platform_win32.cpp and platform_posix.cpp call the operating system; they implement namespace
// `platform` (platform.h). The reporter's other rooms: report_lines.h (the lines of a report and
// the frame printer), report_files.h (report folder, names, publishing, pruning, the open
// report), symbols.h (symbol readers), hang_watch.h (hang episodes), fatal.h (the fatal
// sequence), reporter.h (the reports the watcher writes), self_test.h.
//
// Nothing here may need a destructor: the watcher thread can still run while static objects are
// destroyed (a program that ends through exit()), and it reads this state until the process is
// gone. Nothing in a report path allocates from the heap either, except the demangler (which
// the report runs on a healthy thread, never while another thread is suspended).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumo::crash::detail {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

inline constexpr std::size_t kLineSize = 510;  // a line holds at most 509 characters
inline constexpr std::size_t kPathSize = 520;
inline constexpr int kMaxFrames = 48;
inline constexpr int kKeepReports = 5;  // reports of each kind and extension kept, a new one included

// What a report describes. `exception` is the platform's record of a fault (null for the
// handlers that have none); the platform also fills the access and location facts from it.
struct FatalRecord {
  const void* exception;
  std::uint32_t code;
  const char* name;  // null: the name table decides
  std::uint32_t threadId;
  char detail[256];
};

struct State {
  char programName[64];
  // What a report file begins with (taken at installation): the command line and the system.
  char commandLine[1024];
  char systemVersion[128];
  PathChar folder[kPathSize];  // empty: reports go to standard error only
  std::atomic<std::uint32_t> mainThreadId;
  std::atomic<std::uint32_t> watcherThreadId;
  std::atomic<std::uint32_t> reporting;
  std::atomic<bool> hangTestRunning;
  // The watcher runs and takes hand-overs; what wakes it is a report to write (handedOver) or
  // the end of the program's body (stopWatcher). Both come through the one wake-up signal.
  std::atomic<bool> watching;
  std::atomic<bool> handedOver;
  std::atomic<bool> stopWatcher;
  std::atomic<bool> holdWindow;  // wait for Enter before a fatal event ends the process
  FatalRecord fatal;
  char* demangleBuffer;
  std::size_t demangleSize;
  bool installed;
};

struct ActivityTrail {
  char notes[8][160];
  std::atomic<std::uint32_t> count;
  char context[192];
};

State& state();
ActivityTrail& activity();

// Copies or appends text, cut to fit the buffer (always terminated).
void copyText(char* out, std::size_t capacity, const char* text);
void appendText(char* out, std::size_t capacity, const char* text);

}  // namespace lumo::crash::detail
