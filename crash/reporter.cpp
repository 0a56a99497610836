// The reporter's course, the same on every system: its state and activity trail, installation,
// the watcher's loop with its hang episodes, and the three reports it writes (a crash handed
// over by a failing thread, the main thread's own end, a window that stopped answering), with
// the frame resolver that names their stacks.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <type_traits>

#include "crash/crash.h"
#include "crash/fatal.h"
#include "crash/hang_watch.h"
#include "crash/platform.h"
#include "crash/report_files.h"
#include "crash/report_lines.h"
#include "crash/reporter.h"
#include "crash/self_test.h"
#include "crash/state.h"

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

namespace {

// Names frames from the modules' own symbol tables. The file of the module last asked for stays
// mapped, so that a stack whose frames lie in one module reads its file once.
class Resolver final : public FrameResolver {
 public:
  ~Resolver() { platform::unmapFile(file_); }

  bool moduleOf(std::uint64_t address, ModuleRef& module) override {
    PathChar path[kPathSize];
    path[0] = 0;
    if (!platform::moduleAt(address, module.base, path, kPathSize)) return false;
    const PathChar* name = path;
    for (const PathChar* c = path; *c; ++c) {
      if (*c == '/' || *c == platform::kSeparator) name = c + 1;
    }
    platform::toUtf8(name, module.fileName, sizeof module.fileName);
    if (!module.fileName[0]) copyText(module.fileName, sizeof module.fileName, "?");
    std::memcpy(lastPath_, path, sizeof lastPath_);
    return true;
  }

  bool symbolAt(const ModuleRef& module, std::uint64_t rva, SymbolHit& hit) override {
    if (!loaded_ || module.base != base_ || !samePath(path_, lastPath_)) load(module.base);
    if (!symbolsLoaded_ || !symbols_.find(rva, hit)) return false;
    hit.name = demangle(hit.name);
    return true;
  }

 private:
  void load(std::uint64_t base) {
    platform::unmapFile(file_);
    loaded_ = true;
    symbolsLoaded_ = false;
    base_ = base;
    std::memcpy(path_, lastPath_, sizeof path_);
    if (path_[0] != 0 && platform::mapFile(path_, file_)) symbolsLoaded_ = symbols_.load({file_.data, file_.size});
  }

  platform::ModuleSymbols symbols_;
  platform::MappedFile file_;
  bool loaded_ = false;
  bool symbolsLoaded_ = false;
  std::uint64_t base_ = 0;
  PathChar path_[kPathSize] = {};      // the module whose file is mapped
  PathChar lastPath_[kPathSize] = {};  // the module moduleOf found last
};

[[noreturn]] void mainThreadEnded() {
  State& s = state();
  const std::uint32_t code = platform::mainThreadExitCode();
  if (s.reporting.exchange(1) == 0) {
    openReport("crash");
    emitMainThreadEnded(reportLines(), s.programName, code);
    emitActivity(reportLines(), "crash:");
    // No stack: the thread is gone.
    writeDump(0, nullptr, "crash:");
    closeReport();
  }
  endProcess(code != 0 ? code : 0xC00000FD);
}

void reportHang(std::uintptr_t window, std::uint32_t seconds, HangWatch& watch) {
  State& s = state();
  const std::uint32_t threadId = platform::windowThread(window);
  // Only the first hang of a process writes files; later ones go to standard error.
  const bool firstDump = !watch.dumped;
  if (firstDump) openReport("hang");
  char description[160];
  std::uint64_t frames[kMaxFrames];
  const int count = platform::sampleThread(threadId, description, frames, kMaxFrames);
  emitHangLine(reportLines(), s.programName, seconds, threadId, threadId == s.mainThreadId.load(), description);
  emitActivity(reportLines(), "hang:");
  if (firstDump) {
    writeDump(threadId, nullptr, "hang:");
    watch.dumped = true;
  }
  Resolver resolver;
  printStack(reportLines(), "hang:", frames, count, resolver);
  if (firstDump) closeReport();
}

void probe(HangWatch& watch) {
  const platform::WindowProbe answer = platform::probeWindow(state().hangTestRunning.load());
  const HangEvent event = hangStep(watch, answer.probe, answer.sentTick, answer.nowTick);
  if (event.kind == HangEvent::Hung) {
    reportHang(answer.window, event.seconds, watch);
  } else if (event.kind == HangEvent::RespondsAgain) {
    emitRespondsAgain(reportLines(), state().programName, event.seconds);
  }
}

}  // namespace

void reportCrash() {
  State& s = state();
  openReport("crash");
  Resolver resolver;
  CrashFacts facts{};
  facts.program = s.programName;
  facts.code = s.fatal.code;
  facts.name = s.fatal.name;
  facts.detail = s.fatal.detail;
  ModuleRef module{};  // the crash line names it
  if (s.fatal.exception) {
    const platform::FaultFacts fault = platform::faultFacts(s.fatal.exception);
    const bool inModule = resolver.moduleOf(fault.address, module);
    facts.accessParameters = fault.accessParameters;
    facts.access = fault.access;
    facts.accessAddress = fault.accessAddress;
    facts.hasLocation = true;
    facts.moduleName = inModule ? module.fileName : nullptr;
    facts.address = inModule ? fault.address - module.base : fault.address;
  }
  facts.threadId = s.fatal.threadId;
  facts.isMain = s.fatal.threadId == s.mainThreadId.load();
  char description[160];
  platform::describeThread(s.fatal.threadId, description);
  facts.description = description;

  emitCrashLine(reportLines(), facts);
  emitActivity(reportLines(), "crash:");
  writeDump(s.fatal.threadId, s.fatal.exception, "crash:");
  std::uint64_t frames[kMaxFrames];
  const int count = platform::failingStack(s.fatal.exception, frames, kMaxFrames);
  printStack(reportLines(), "crash:", frames, count, resolver);
  closeReport();
}

void watch() {
  State& s = state();
  s.watcherThreadId = platform::currentThreadId();
  const bool watchHangs = !platform::environmentHas("QUILLMERE_NO_HANG_WATCH");
  HangWatch hangs{};
  for (;;) {
    switch (platform::waitForWake(1000)) {
      case platform::Wake::Signalled:
        // A report comes before a stop: the failing thread waits for it.
        if (s.handedOver.exchange(false)) {
          reportCrash();
          platform::reportDone();
        }
        if (s.stopWatcher.load()) return;
        break;
      case platform::Wake::MainThreadEnded: mainThreadEnded();
      case platform::Wake::TimedOut:
        if (watchHangs && !platform::debuggerPresent()) probe(hangs);
        break;
      case platform::Wake::Failed: platform::sleepMilliseconds(1000); break;
    }
  }
}

}  // namespace detail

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

void install(const char* programName, bool runSelfTest) {
  detail::State& s = detail::state();
  if (s.installed) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  s.installed = true;
  detail::copyText(s.programName, sizeof s.programName, programName);
  s.demangleSize = 4096;
  s.demangleBuffer = static_cast<char*>(std::malloc(s.demangleSize));
  std::set_terminate(detail::onTerminate);
  detail::chooseFolder();
  s.mainThreadId = platform::currentThreadId();
  platform::prepare();
  platform::commandLine(s.commandLine, sizeof s.commandLine);
  platform::systemVersion(s.systemVersion, sizeof s.systemVersion);
  s.watching = platform::startWatcher(detail::watch);
  platform::installHandlers();
  if (runSelfTest) detail::selfTest();
}

}  // namespace lumo::crash
