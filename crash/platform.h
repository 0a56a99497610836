#pragma once
// What the reporter asks of the operating system, and nothing more: threads and time, the
// environment, files and folders, modules and their files, the stack and the facts of a fault,
// the fatal-event handlers, the watcher's wake-ups, the minidump and the program's window.
// platform_win32.cpp and platform_posix.cpp implement these functions and hold no report logic:
// what a report says, where it goes and when it is written is decided in the portable files.

#include <cstddef>
#include <cstdint>

#include "crash/hang_watch.h"
#include "crash/report_files.h"
#include "crash/state.h"
#include "crash/symbols.h"

namespace lumo::crash::platform {

using detail::PathChar;

#ifdef _WIN32
inline constexpr char kLineEnd[] = "\r\n";  // report files are Windows text files
inline constexpr PathChar kSeparator = L'\\';
inline constexpr bool kMinidumps = true;
using ModuleSymbols = detail::Symbols;  // a PE image's COFF symbol table
#else
inline constexpr char kLineEnd[] = "\n";
inline constexpr PathChar kSeparator = '/';
inline constexpr bool kMinidumps = false;
using ModuleSymbols = detail::ElfSymbols;
#endif

// ---- Threads and time ----------------------------------------------------------------------

std::uint32_t currentThreadId();
[[noreturn]] void exitProcess(std::uint32_t code);
// Stops every thread of the process but the calling one (Windows; nothing elsewhere).
void stopOtherThreads();
// Writes "Press Enter to close this window." to the console and waits for a line (or the end of
// the input), through the system alone: no lock of the run time that a stopped thread may hold.
void waitForEnter();
void sleepMilliseconds(unsigned milliseconds);
detail::ReportTime localTime();

// ---- Installation --------------------------------------------------------------------------

// Takes from the system what later reports need (on Windows the main thread's handle for the
// watcher to wait on, the minidump writer and the thread-description call, all optional).
void prepare();
// Runs `body` on a new thread with a 512 KiB stack, the watcher; false when it did not start.
bool startWatcher(void (*body)());
// Routes every fatal event of the system to detail::fatal.
void installHandlers();

// The process's command line as UTF-8 (arguments as the system has them), and the system's
// name and version ("Windows 10.0.19045", "Linux 6.1.0-18-amd64 x86_64"); cut to fit.
void commandLine(char* out, std::size_t capacity);
void systemVersion(char* out, std::size_t capacity);

// ---- Environment ---------------------------------------------------------------------------

// The variable's value and its length; 0 when it is unset or empty. A length of `capacity` or
// more means that the value did not fit (`out` then holds nothing).
std::size_t environment(const char* name, PathChar* out, std::size_t capacity);
bool environmentHas(const char* name);
// The system's folder for a program's local state (made where that is the custom), under which
// the report folder goes when QUILLMERE_CRASH_DIR names none; false when there is none.
bool stateFolder(PathChar* out, std::size_t capacity);

// ---- Files and folders ---------------------------------------------------------------------

using File = std::intptr_t;
inline constexpr File kNoFile = -1;

enum class Creation { Created, Exists, Failed };

// Creates a new file for writing; never opens one that exists (nor follows a link there).
// `shareReads`: others may read it while it is written. `error`: the system's code of a failure.
Creation createExclusive(const PathChar* path, bool shareReads, File& file, std::uint32_t& error);
void writeFile(File file, const char* bytes, std::size_t size);
void writeStandardError(const char* bytes, std::size_t size);
void closeFile(File file);
bool removeFile(const PathChar* path);
bool exists(const PathChar* path);
void makeFolder(const PathChar* path);
// Shows the visitor the names of the folder's files (not its folders).
void listFolder(const PathChar* folder, detail::NameVisitor& visitor);
detail::MoveResult moveNoReplace(const PathChar* from, const PathChar* to);
// A path's text in UTF-8 (empty when it cannot be had).
void toUtf8(const PathChar* text, char* out, std::size_t capacity);

// ---- Modules -------------------------------------------------------------------------------

// The module whose image holds the address: its base and its file's path (empty when it cannot
// be had); false when no module holds the address.
bool moduleAt(std::uint64_t address, std::uint64_t& base, PathChar* path, std::size_t capacity);

struct MappedFile {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::intptr_t mapping = 0;  // what the system needs to unmap it
};
// Maps a whole file for reading; false when it is empty or cannot be mapped.
bool mapFile(const PathChar* path, MappedFile& file);
void unmapFile(MappedFile& file);

// ---- Faults and stacks ---------------------------------------------------------------------

// What a fault's record tells: where it happened and, for an access violation, the access.
struct FaultFacts {
  std::uint64_t address;
  int accessParameters;  // 2 when the access below is known
  std::uint64_t access;  // 0 reading, 8 executing, else writing
  std::uint64_t accessAddress;
};
FaultFacts faultFacts(const void* exception);

// Called by fatal on the failing thread before the report: takes what the stack walk needs from
// it (its register context, or its stack where the walk must run on the thread itself).
void captureFailingThread(const void* exception);
// The failing thread's return addresses, innermost first: from the fault's context, or from
// what captureFailingThread took.
int failingStack(const void* exception, std::uint64_t* frames, int max);
// The thread's description (empty when it has none).
void describeThread(std::uint32_t threadId, char (&out)[160]);
// Another thread's description and, while it is held suspended, its stack.
int sampleThread(std::uint32_t threadId, char (&description)[160], std::uint64_t* frames, int max);

// ---- The watcher ---------------------------------------------------------------------------

enum class Wake { Signalled, MainThreadEnded, TimedOut, Failed };

// Waits up to the time for the wake-up signal or for the main thread's end.
Wake waitForWake(unsigned milliseconds);
void wake();
// The watcher has written a handed-over report; the failing thread waits for that, without a
// time limit: true when the report is written, false when the watcher ended without it.
void reportDone();
bool awaitReport();
// Waits for the watcher thread to end, without a time limit.
void awaitWatcherEnd();
std::uint32_t mainThreadExitCode();
bool debuggerPresent();

// ---- Minidumps -----------------------------------------------------------------------------

bool canWriteMinidump();
// Writes a minidump of the process into the file, with the exception when there is one.
bool writeMinidump(File file, std::uint32_t threadId, const void* exception, std::uint32_t& error);

// ---- The program's window ------------------------------------------------------------------

struct WindowProbe {
  detail::Probe probe;
  std::uint32_t sentTick;  // milliseconds
  std::uint32_t nowTick;
  std::uintptr_t window;
};
// Finds the process's first top-level window (visible, or any while `anyWindow`) and sends it
// the null message, giving it 2 s to answer.
WindowProbe probeWindow(bool anyWindow);
std::uint32_t windowThread(std::uintptr_t window);
// The self test's hang: a window that the main thread will not serve (none where console
// programs cannot have one).
void openHangTestWindow();

}  // namespace lumo::crash::platform
