// The report logic that is the same on every system: state, activity trail, names, lines, frame
// printing, report file names, pruning, hang episodes, the fatal hand-over, the watcher's end
// and the self test.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "crash/crash.h"
#include "crash/detail.h"
#include "crash/platform.h"

namespace lumo::crash {

namespace detail {

static_assert(std::is_trivially_destructible_v<State>);
static_assert(std::is_trivially_destructible_v<ActivityTrail>);

State& state() {
  static State s{};
  return s;
}

ActivityTrail& activity() {
  static ActivityTrail a{};
  return a;
}

void copyText(char* out, std::size_t capacity, const char* text) {
  if (capacity == 0) return;
  out[0] = '\0';
  appendText(out, capacity, text);
}

void appendText(char* out, std::size_t capacity, const char* text) {
  std::size_t n = std::strlen(out);
  for (; *text && n + 1 < capacity; ++text) out[n++] = *text;
  out[n] = '\0';
}

// ---- Lines ---------------------------------------------------------------------------------

void vemitTo(LineSink& sink, const char* format, std::va_list arguments) {
  char line[kLineSize];
  const int written = std::vsnprintf(line, sizeof line, format, arguments);
  if (written < 0) return;
  const std::size_t length = static_cast<std::size_t>(written) < sizeof line ? written : sizeof line - 1;
  sink.write(line, length);
}

void emitTo(LineSink& sink, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  vemitTo(sink, format, arguments);
  va_end(arguments);
}

namespace {
struct ReportSink final : LineSink {
  void write(const char* line, std::size_t length) override { writeLine(line, length); }
};
}  // namespace

LineSink& reportLines() {
  static ReportSink sink;
  return sink;
}

void emit(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  vemitTo(reportLines(), format, arguments);
  va_end(arguments);
}

void emitCrashLine(LineSink& sink, const CrashFacts& f) {
  const char* name = f.name ? f.name : exceptionName(f.code);
  if (name[0] == '\0') name = "unhandled exception";

  char detail[300] = "";
  if (f.code == 0xC0000005 && f.accessParameters >= 2) {
    const char* kind = f.access == 0 ? "reading" : f.access == 8 ? "executing" : "writing";
    std::snprintf(detail, sizeof detail, " (%s 0x%llx)", kind, static_cast<unsigned long long>(f.accessAddress));
  } else if (f.detail && f.detail[0] != '\0') {
    std::snprintf(detail, sizeof detail, ": %s", f.detail);
  }

  char location[200] = "";
  if (f.hasLocation && f.moduleName) {
    std::snprintf(location, sizeof location, " at %s+0x%llx", f.moduleName,
                  static_cast<unsigned long long>(f.address));
  } else if (f.hasLocation) {
    std::snprintf(location, sizeof location, " at 0x%llx", static_cast<unsigned long long>(f.address));
  }

  const bool described = f.description && f.description[0] != '\0';
  emitTo(sink, "crash: %s crashed: %s%s (0x%08X)%s, thread %u%s%s%s%s", f.program, name, detail,
         static_cast<unsigned>(f.code), location, static_cast<unsigned>(f.threadId), f.isMain ? " (main)" : "",
         described ? " \"" : "", described ? f.description : "", described ? "\"" : "");
}

void emitActivity(LineSink& sink, const char* prefix) {
  ActivityTrail& a = activity();
  if (a.context[0] != '\0') emitTo(sink, "%s   doing: %s", prefix, a.context);
  const std::uint32_t count = a.count.load();
  const std::uint32_t first = count > 8 ? count - 8 : 0;
  for (std::uint32_t i = first; i < count; ++i) emitTo(sink, "%s   event: %s", prefix, a.notes[i % 8]);
}

void emitMainThreadEnded(LineSink& sink, const char* program, std::uint32_t exitCode) {
  const char* name = exceptionName(exitCode);
  emitTo(sink, "crash: %s crashed: its main thread ended unexpectedly (0x%08X%s%s)", program,
         static_cast<unsigned>(exitCode), name[0] ? ", " : "", name);
}

void emitHangLine(LineSink& sink, const char* program, std::uint32_t seconds, std::uint32_t threadId,
                  bool isMain, const char* description) {
  const bool described = description && description[0] != '\0';
  emitTo(sink, "hang: %s is not responding: its window has not answered for %u s, thread %u%s%s%s%s", program,
         static_cast<unsigned>(seconds), static_cast<unsigned>(threadId), isMain ? " (main)" : "",
         described ? " \"" : "", described ? description : "", described ? "\"" : "");
}

void emitRespondsAgain(LineSink& sink, const char* program, std::uint32_t seconds) {
  emitTo(sink, "hang: %s responds again after %u s", program, static_cast<unsigned>(seconds));
}

// ---- Frames --------------------------------------------------------------------------------

void describeFrame(char (&line)[kLineSize], const char* prefix, int index, std::uint64_t address, bool isReturn,
                 FrameResolver& resolver) {
  ModuleRef module{};
  if (!resolver.moduleOf(address, module)) {
    std::snprintf(line, sizeof line, "%s   #%d 0x%llx", prefix, index, static_cast<unsigned long long>(address));
    return;
  }
  const std::uint64_t rva = address - module.base;
  // A return address belongs to the call before it, which may be the last instruction of its
  // function: look up the byte before it, then show the offset of the return address itself.
  const bool before = isReturn && address != module.base;
  SymbolHit hit{};
  const bool found = resolver.symbolAt(module, before ? rva - 1 : rva, hit) && hit.name;
  const int head = std::snprintf(line, sizeof line, "%s   #%d %s+0x%llx", prefix, index, module.fileName,
                                 static_cast<unsigned long long>(rva));
  if (!found || head < 0 || static_cast<std::size_t>(head) >= sizeof line - 1) return;

  char offset[24];
  const int tail = std::snprintf(offset, sizeof offset, "+0x%llx",
                                 static_cast<unsigned long long>(hit.offset + (before ? 1 : 0)));
  // The name gives way to the offset: a demangled name can be far longer than the line.
  const long room = static_cast<long>(sizeof line - 1) - head - 1 - tail;
  if (room <= 0) return;
  const std::size_t nameLength = std::min<std::size_t>(std::strlen(hit.name), static_cast<std::size_t>(room));
  char* out = line + head;
  *out++ = ' ';
  std::memcpy(out, hit.name, nameLength);
  out += nameLength;
  std::memcpy(out, offset, static_cast<std::size_t>(tail) + 1);
}

void printStack(LineSink& sink, const char* prefix, const std::uint64_t* frames, int count,
                FrameResolver& resolver) {
  emitTo(sink, "%s   stack:", prefix);
  char line[kLineSize];
  for (int i = 0; i < count;) {
    if (i > 0 && frames[i] == frames[i - 1]) {
      const std::uint64_t repeated = frames[i - 1];
      int repeats = 0;
      for (; i < count && frames[i] == repeated; ++i) ++repeats;
      emitTo(sink, "%s   (the frame above %d more times)", prefix, repeats);
      continue;
    }
    describeFrame(line, prefix, i, frames[i], i > 0, resolver);
    sink.write(line, std::strlen(line));
    ++i;
  }
}

// ---- Report files --------------------------------------------------------------------------

namespace {

// Appends narrow text to a path buffer; false when it does not fit.
struct PathWriter {
  PathChar* out;
  std::size_t capacity;
  std::size_t length = 0;
  bool ok = true;

  void add(const char* text) {
    for (; *text; ++text) put(static_cast<PathChar>(static_cast<unsigned char>(*text)));
  }
#ifdef _WIN32
  void add(const PathChar* text) {
    for (; *text; ++text) put(*text);
  }
#endif
  void put(PathChar c) {
    if (length + 1 >= capacity) {
      ok = false;
      return;
    }
    out[length++] = c;
    out[length] = 0;
  }
};

template <class A, class B>
bool startsWith(const A* text, const B* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (static_cast<unsigned long>(*text) != static_cast<unsigned char>(*prefix)) return false;
  }
  return true;
}

int compare(const PathChar* a, const PathChar* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<long>(*a) < static_cast<long>(*b) ? -1 : *a == *b ? 0 : 1;
}

}  // namespace

std::size_t pathLength(const PathChar* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

bool samePath(const PathChar* a, const PathChar* b) { return compare(a, b) == 0; }

bool reportName(PathChar* out, std::size_t capacity, const PathChar* folder, const char* program, const char* kind,
                const ReportTime& t, unsigned copy, const char* extension, bool temporary) {
  if (capacity == 0) return false;
  out[0] = 0;
  PathWriter w{out, capacity};
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "-%04u-%02u-%02u-%02u%02u%02u", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  char number[16] = "";
  if (copy > 1) std::snprintf(number, sizeof number, "-%u", copy);
  w.add(folder);
#ifdef _WIN32
  w.add("\\");
#else
  w.add("/");
#endif
  w.add(program);
  w.add("-");
  w.add(kind);
  w.add(stamp);
  w.add(number);
  w.add(".");
  w.add(extension);
  if (temporary) w.add(".tmp");
  return w.ok;
}

bool publish(const PathChar* temporary, PathChar* final, std::size_t capacity,
             MoveResult (*move)(const PathChar* from, const PathChar* to)) {
  const std::size_t n = pathLength(final);
  if (n + 1 > kPathSize) return false;
  PathChar base[kPathSize];
  std::size_t dot = n;
  for (std::size_t i = 0; i <= n; ++i) {
    base[i] = final[i];
    if (final[i] == '.') dot = i;
  }
  PathChar name[kPathSize];
  for (unsigned copy = 1; copy < 100; ++copy) {
    PathWriter w{name, kPathSize};
    name[0] = 0;
    for (std::size_t i = 0; i < dot; ++i) w.put(base[i]);
    if (copy > 1) {
      char number[16];
      std::snprintf(number, sizeof number, "-%u", copy);
      w.add(number);
    }
    for (std::size_t i = dot; i < n; ++i) w.put(base[i]);
    if (!w.ok || w.length + 1 > capacity) return false;
    switch (move(temporary, name)) {
      case MoveResult::Moved:
        for (std::size_t i = 0; i <= w.length; ++i) final[i] = name[i];
        return true;
      case MoveResult::TargetExists: continue;
      case MoveResult::Failed: return false;
    }
  }
  return false;
}

void prune(ReportFolder& folder, const char* program, const char* kind, const char* extension, int keep) {
  char prefix[128];
  char suffix[16];
  std::snprintf(prefix, sizeof prefix, "%s-%s-", program, kind);
  std::snprintf(suffix, sizeof suffix, ".%s", extension);
  const std::size_t suffixLength = std::strlen(suffix);

  struct Oldest final : NameVisitor {
    const char* prefix;
    const char* suffix;
    std::size_t suffixLength;
    int count = 0;
    PathChar name[kPathSize] = {};
    void visit(const PathChar* candidate) override {
      const std::size_t n = pathLength(candidate);
      if (n >= kPathSize || n < suffixLength || !startsWith(candidate, prefix) ||
          !startsWith(candidate + n - suffixLength, suffix)) {
        return;
      }
      if (count++ == 0 || compare(candidate, name) < 0) {
        for (std::size_t i = 0; i <= n; ++i) name[i] = candidate[i];
      }
    }
  };
  for (;;) {
    Oldest oldest;
    oldest.prefix = prefix;
    oldest.suffix = suffix;
    oldest.suffixLength = suffixLength;
    folder.list(oldest);
    if (oldest.count < keep + 1 || !folder.remove(oldest.name)) return;
  }
}

// ---- Hang episodes -------------------------------------------------------------------------

HangEvent hangStep(HangWatch& watch, Probe probe, std::uint32_t sentTick, std::uint32_t nowTick) {
  switch (probe) {
    case Probe::NoWindow:
      // Without a window there is nothing to answer: the episode ends without a verdict.
      watch.since = 0;
      watch.reported = false;
      return {HangEvent::None, 0};
    case Probe::Answered: {
      const HangEvent event{watch.reported ? HangEvent::RespondsAgain : HangEvent::None,
                            (nowTick - watch.since) / 1000};
      watch.since = 0;
      watch.reported = false;
      return event;
    }
    case Probe::Unanswered:
      // The episode starts when the first unanswered probe was sent, not when it gave up.
      if (watch.since == 0) watch.since = sentTick != 0 ? sentTick : 1;
      if (!watch.reported && nowTick - watch.since >= 10000) {
        watch.reported = true;
        return {HangEvent::Hung, (nowTick - watch.since) / 1000};
      }
      return {HangEvent::None, 0};
  }
  return {HangEvent::None, 0};
}

// ---- Fatal events --------------------------------------------------------------------------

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
  s.fatal.exception = exception;
  s.fatal.code = code;
  s.fatal.name = name;
  s.fatal.threadId = self;
  std::snprintf(s.fatal.detail, sizeof s.fatal.detail, "%s", detail ? detail : "");
  platform::captureFailingThread(exception);
  // The watcher cannot hand a report to itself: a fault of its own is reported where it happens.
  if (onWatcher || !handOver()) reportCrash();
  platform::exitProcess(exitCode);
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

// ---- Self test -----------------------------------------------------------------------------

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

}  // namespace detail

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

void note(const char* format, ...) {
  detail::ActivityTrail& a = detail::activity();
  char* slot = a.notes[a.count.fetch_add(1) % 8];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(slot, sizeof a.notes[0], format, arguments);
  va_end(arguments);
}

void context(const char* format, ...) {
  detail::ActivityTrail& a = detail::activity();
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(a.context, sizeof a.context, format, arguments);
  va_end(arguments);
}

const char* exceptionName(std::uint32_t code) {
  switch (code) {
    case 0xE06D7363:
    case 0x20474343: return "uncaught C++ exception";
    case 0x40000015: return "fatal application exit";
    case 0x80000003: return "breakpoint";
    case 0x80000004: return "single step";
    case 0xC0000005: return "access violation";
    case 0xC0000006: return "in-page error (the program file could not be read)";
    case 0xC0000017: return "out of memory";
    case 0xC000001D: return "illegal instruction";
    case 0xC000007B: return "a DLL is for another architecture";
    case 0xC000008E: return "floating-point division by zero";
    case 0xC0000090: return "invalid floating-point operation";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000095: return "integer overflow";
    case 0xC0000096: return "privileged instruction";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000135: return "a DLL was not found";
    case 0xC0000139: return "a DLL entry point was not found";
    case 0xC000013A: return "closed with Ctrl+C or the console";
    case 0xC0000142: return "a DLL failed to initialise";
    case 0xC0000374: return "heap corruption";
    case 0xC0000409: return "fail-fast (stack buffer overrun, abort() or a failed runtime check)";
    case 0xC0000417: return "invalid parameter to a C runtime function";
    case 0xC0000420: return "assertion failure";
    case 0xCFFFFFFF: return "the program stopped responding and Windows closed it";
    default: return "";
  }
}

}  // namespace lumo::crash

// Vtables point their pure slots here. The static Windows run time leaves this a weak reference
// at address 0, so a pure call would execute address 0; defining it sends the call to the report.
extern "C" void __cxa_pure_virtual() { lumo::crash::detail::onPureCall(); }
