// The reporter on Linux. Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) run on an
// alternate stack, walk the failing thread's stack right there (the unwinder crosses the signal
// frame) and hand the report to the watcher thread through a semaphore, the one hand-over that
// is safe in a signal handler. Names come from each module's ELF symbol table. Reports go to
// QUILLMERE_CRASH_DIR or Quillmere/logs in the XDG state folder; there is no minidump, no
// window to probe for hangs, and no report for a main thread that ends on its own.

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "crash/crash.h"
#include "crash/detail.h"
#include "crash/platform.h"

namespace lumo::crash {

namespace {

using detail::state;

// A fault as the signal handler saw it.
struct Fault {
  std::uint64_t ip;
  int accessParameters;
  std::uint64_t access;  // 0 reading, 1 writing, 8 executing
  std::uint64_t accessAddress;
};

struct Posix {
  sem_t crash;
  std::atomic<bool> done;
  std::atomic<bool> watcherEnded;
  const ucontext_t* signalContext;
  Fault fault;
  int reportFile;  // descriptor + 1; 0 when none
  char reportTemp[detail::kPathSize];
  char reportFinal[detail::kPathSize];
};

Posix& posix() {
  static Posix p{};
  return p;
}

alignas(16) char alternateStack[64 * 1024];

std::uint64_t contextIp(const ucontext_t* u) { return static_cast<std::uint64_t>(u->uc_mcontext.gregs[REG_RIP]); }

// ---- Walk ----------------------------------------------------------------------------------

struct WalkState {
  bool fromSignal;      // record from the interrupted frame (at start); else from the caller on
  std::uint64_t start;
  int seen;
  bool recording;
};

_Unwind_Reason_Code walkStep(_Unwind_Context* context, void* argument) {
  WalkState& walk = *static_cast<WalkState*>(argument);
  detail::State& s = state();
  int beforeInstruction = 0;
  const std::uint64_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
  ++walk.seen;
  if (!walk.recording) {
    walk.recording = walk.fromSignal ? ip == walk.start : walk.seen >= 2;
    if (!walk.recording) return walk.seen > 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
  }
  if (ip == 0) return _URC_END_OF_STACK;
  s.frames[s.frameCount++] = ip;
  return s.frameCount >= detail::kMaxFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// ---- Modules and symbols -------------------------------------------------------------------

struct ModuleSearch {
  std::uint64_t address;
  bool found;
  std::uint64_t base;
  char path[detail::kPathSize];
};

int findModule(dl_phdr_info* info, std::size_t, void* argument) {
  ModuleSearch& search = *static_cast<ModuleSearch*>(argument);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uint64_t start = info->dlpi_addr + header.p_vaddr;
    if (search.address >= start && search.address - start < header.p_memsz) {
      search.found = true;
      search.base = info->dlpi_addr;
      detail::copyText(search.path, sizeof search.path, info->dlpi_name ? info->dlpi_name : "");
      return 1;
    }
  }
  return 0;
}

class Resolver final : public detail::FrameResolver {
 public:
  ~Resolver() { unmap(); }

  bool moduleOf(std::uint64_t address, detail::ModuleRef& module) override {
    ModuleSearch search{address, false, 0, {}};
    dl_iterate_phdr(findModule, &search);
    if (!search.found) return false;
    if (search.path[0] == '\0') {  // the program itself
      const ssize_t n = readlink("/proc/self/exe", search.path, sizeof search.path - 1);
      search.path[n > 0 ? n : 0] = '\0';
    }
    module.base = search.base;
    const char* slash = std::strrchr(search.path, '/');
    detail::copyText(module.fileName, sizeof module.fileName, search.path[0] ? (slash ? slash + 1 : search.path) : "?");
    detail::copyText(lastPath_, sizeof lastPath_, search.path);
    return true;
  }

  bool symbolAt(const detail::ModuleRef& module, std::uint64_t rva, detail::SymbolHit& hit) override {
    if (!loaded_ || module.base != base_ || std::strcmp(path_, lastPath_) != 0) load(module.base);
    if (!symbolsLoaded_ || !symbols_.find(rva, hit)) return false;
    hit.name = detail::demangle(hit.name);
    return true;
  }

 private:
  void unmap() {
    if (map_) munmap(map_, mapSize_);
    map_ = nullptr;
  }
  void load(std::uint64_t base) {
    unmap();
    loaded_ = true;
    symbolsLoaded_ = false;
    base_ = base;
    detail::copyText(path_, sizeof path_, lastPath_);
    const int fd = open(path_, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info{};
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        map_ = map;
        mapSize_ = static_cast<std::size_t>(info.st_size);
        symbolsLoaded_ = symbols_.load({static_cast<const std::uint8_t*>(map_), mapSize_});
      }
    }
    close(fd);
  }

  detail::ElfSymbols symbols_;
  bool loaded_ = false;
  bool symbolsLoaded_ = false;
  std::uint64_t base_ = 0;
  char path_[detail::kPathSize] = {};
  char lastPath_[detail::kPathSize] = {};
  void* map_ = nullptr;
  std::size_t mapSize_ = 0;
};

// ---- Report files --------------------------------------------------------------------------

struct PosixFolder final : detail::ReportFolder {
  const char* folder;
  void list(detail::NameVisitor& visitor) override {
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) visitor.visit(entry->d_name);
    }
    closedir(dir);
  }
  bool remove(const char* name) override {
    char path[detail::kPathSize];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    return unlink(path) == 0;
  }
};

bool exists(const char* path) {
  struct stat info{};
  return lstat(path, &info) == 0;
}

detail::ReportTime localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
          static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
          static_cast<unsigned>(t.tm_sec)};
}

// Opens the text report under a temporary name: the first copy number whose final name is free
// and whose temporary could be created exclusively, so that no report ever replaces another.
void openReport(const char* kind) {
  detail::State& s = state();
  Posix& p = posix();
  if (s.folder[0] == '\0') return;
  mkdir(s.folder, 0777);
  PosixFolder folder;
  folder.folder = s.folder;
  detail::prune(folder, s.programName, kind, "txt", detail::kKeepReports);
  const detail::ReportTime time = localTime();
  for (unsigned copy = 1; copy < 100; ++copy) {
    if (!detail::reportName(p.reportFinal, sizeof p.reportFinal, s.folder, s.programName, kind, time, copy, "txt",
                            false) ||
        !detail::reportName(p.reportTemp, sizeof p.reportTemp, s.folder, s.programName, kind, time, copy, "txt",
                            true)) {
      return;
    }
    if (exists(p.reportFinal)) continue;
    const int fd = open(p.reportTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      p.reportFile = fd + 1;
      return;
    }
    if (errno != EEXIST) return;
  }
}

detail::MoveResult moveNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return detail::MoveResult::Moved;
  if (errno == EEXIST) return detail::MoveResult::TargetExists;
  // A file system without the no-replace rename: check, then rename.
  if (errno == EINVAL && !exists(to) && rename(from, to) == 0) return detail::MoveResult::Moved;
  return detail::MoveResult::Failed;
}

// Closes the text report and gives it its final name, never replacing another report.
void closeReport() {
  Posix& p = posix();
  if (p.reportFile == 0) return;
  close(p.reportFile - 1);
  p.reportFile = 0;
  detail::publish(p.reportTemp, p.reportFinal, sizeof p.reportFinal, moveNoReplace);
}

// ---- Signals -------------------------------------------------------------------------------

void onSignal(int signal, siginfo_t* info, void* raw) {
  const ucontext_t* context = static_cast<const ucontext_t*>(raw);
  Posix& p = posix();
  p.signalContext = context;
  if (signal == SIGABRT) detail::onAbort(signal);

  p.fault = {contextIp(context), 0, 0, 0};
  std::uint32_t code = 0;
  const std::uint64_t address = reinterpret_cast<std::uint64_t>(info->si_addr);
  switch (signal) {
    case SIGSEGV: {
      const std::uint64_t sp = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
      const std::uint64_t distance = address > sp ? address - sp : sp - address;
      code = 0xC0000005;
      if (info->si_code <= 0) break;  // sent by a process, not a fault: no access to describe
      if (distance < 64 * 1024) {
        code = 0xC00000FD;  // the guard page below the stack
      } else {
        // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
        const std::uint64_t error = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
        p.fault.accessParameters = 2;
        p.fault.access = (error & 0x10) ? 8 : (error & 0x2) ? 1 : 0;
        p.fault.accessAddress = address;
      }
      break;
    }
    case SIGBUS: code = 0xC0000006; break;
    case SIGILL: code = 0xC000001D; break;
    case SIGFPE:
      code = info->si_code == FPE_INTDIV ? 0xC0000094
           : info->si_code == FPE_INTOVF ? 0xC0000095
           : info->si_code == FPE_FLTDIV ? 0xC000008E
                                         : 0xC0000090;
      break;
    default: code = 0xC0000005; break;
  }
  detail::fatal(&p.fault, code, nullptr, nullptr, code);
}

void* watcher(void*) {
  state().watcherThreadId = platform::currentThreadId();
  Posix& p = posix();
  for (;;) {
    if (sem_wait(&p.crash) != 0) continue;
    if (state().handedOver.exchange(false)) {
      detail::reportCrash();
      p.done = true;
    }
    if (state().stopWatcher.load()) break;
  }
  p.watcherEnded = true;
  return nullptr;
}

void chooseFolder() {
  detail::State& s = state();
  const char* chosen = std::getenv("QUILLMERE_CRASH_DIR");
  if (chosen && std::strlen(chosen) >= 1 && std::strlen(chosen) <= 519) {
    detail::copyText(s.folder, sizeof s.folder, chosen);
    return;
  }
  char base[detail::kPathSize];
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (stateHome && stateHome[0] == '/' && std::strlen(stateHome) < 480) {
    detail::copyText(base, sizeof base, stateHome);
  } else if (home && home[0] == '/' && std::strlen(home) < 460) {
    std::snprintf(base, sizeof base, "%s/.local", home);
    mkdir(base, 0700);
    std::snprintf(base, sizeof base, "%s/.local/state", home);
  } else {
    return;
  }
  mkdir(base, 0700);
  char quillmere[detail::kPathSize];
  detail::copyText(quillmere, sizeof quillmere, base);
  detail::appendText(quillmere, sizeof quillmere, "/Quillmere");
  mkdir(quillmere, 0777);
  detail::copyText(s.folder, sizeof s.folder, quillmere);
  detail::appendText(s.folder, sizeof s.folder, "/logs");
}

}  // namespace

// ---- Platform services ---------------------------------------------------------------------

std::uint32_t platform::currentThreadId() { return static_cast<std::uint32_t>(gettid()); }

void platform::captureFailingThread(const void*) {
  detail::State& s = state();
  Posix& p = posix();
  s.frameCount = 0;
  const ucontext_t* context = p.signalContext;
  if (context && contextIp(context) == 0) {
    // A call through a null pointer: the unwinder knows no frame at 0, but the caller's return
    // address is at the stack pointer.
    s.frames[s.frameCount++] = 0;
    s.frames[s.frameCount++] = *reinterpret_cast<const std::uint64_t*>(context->uc_mcontext.gregs[REG_RSP]);
    return;
  }
  WalkState walk{context != nullptr, context ? contextIp(context) : 0, 0, false};
  _Unwind_Backtrace(walkStep, &walk);
  if (s.frameCount == 0 && context) s.frames[s.frameCount++] = contextIp(context);
}

bool platform::handOver() {
  Posix& p = posix();
  if (!state().watching.load()) return false;
  state().handedOver = true;
  sem_post(&p.crash);
  for (int i = 0; i < 6000 && !p.done.load(); ++i) sleepMilliseconds(10);
  return true;
}

bool platform::endWatcher(unsigned milliseconds) {
  Posix& p = posix();
  sem_post(&p.crash);
  for (unsigned waited = 0; waited < milliseconds && !p.watcherEnded.load(); waited += 10) sleepMilliseconds(10);
  return p.watcherEnded.load();
}

void detail::reportCrash() {
  detail::State& s = state();
  Posix& p = posix();
  openReport("crash");
  Resolver resolver;
  const Fault* fault = static_cast<const Fault*>(s.fatal.exception);
  detail::ModuleRef module{};
  const bool inModule = fault && resolver.moduleOf(fault->ip, module);
  detail::CrashFacts facts{};
  facts.program = s.programName;
  facts.code = s.fatal.code;
  facts.name = s.fatal.name;
  facts.detail = s.fatal.detail;
  if (fault) {
    facts.accessParameters = fault->accessParameters;
    facts.access = fault->access;
    facts.accessAddress = fault->accessAddress;
    facts.hasLocation = true;
    facts.moduleName = inModule ? module.fileName : nullptr;
    facts.address = inModule ? fault->ip - module.base : fault->ip;
  }
  facts.threadId = s.fatal.threadId;
  facts.isMain = s.fatal.threadId == s.mainThreadId.load();
  struct Sink final : detail::LineSink {
    void write(const char* line, std::size_t length) override { platform::writeLine(line, length); }
  } sink;
  detail::emitCrashLine(sink, facts);
  detail::emitActivity(sink, "crash:");
  detail::printStack(sink, "crash:", s.frames, s.frameCount, resolver);
  closeReport();
  (void)p;
}

void platform::exitProcess(std::uint32_t code) {
  _exit(static_cast<int>(code & 0xFF));
}

void platform::sleepSeconds(unsigned seconds) { sleepMilliseconds(seconds * 1000); }

void platform::sleepMilliseconds(unsigned milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void platform::writeLine(const char* line, std::size_t length) {
  Posix& p = posix();
  char buffer[detail::kLineSize + 1];
  std::memcpy(buffer, line, length);
  buffer[length] = '\n';
  if (p.reportFile != 0) {
    [[maybe_unused]] const ssize_t ignored = write(p.reportFile - 1, buffer, length + 1);
  }
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, buffer, length + 1);
}

void platform::openHangTestWindow() {}

// ---- Installation --------------------------------------------------------------------------

void install(const char* programName, bool runSelfTest) {
  detail::State& s = state();
  Posix& p = posix();
  if (s.installed) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  s.installed = true;
  std::snprintf(s.programName, sizeof s.programName, "%s", programName);
  s.demangleSize = 4096;
  s.demangleBuffer = static_cast<char*>(std::malloc(s.demangleSize));
  std::set_terminate(detail::onTerminate);
  chooseFolder();
  s.mainThreadId = platform::currentThreadId();

  if (sem_init(&p.crash, 0, 0) == 0) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, watcher, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_detach(thread);
    s.watching = started;
  }

  stack_t alternate{};
  alternate.ss_sp = alternateStack;
  alternate.ss_size = sizeof alternateStack;
  sigaltstack(&alternate, nullptr);
  struct sigaction action{};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);

  if (runSelfTest) detail::selfTest();
}

}  // namespace lumo::crash
