// The reporter's Linux calls. Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) run on an
// alternate stack and reach detail::fatal; the failing thread's stack is walked right there
// (the unwinder crosses the signal frame), and the watcher is woken through a semaphore, the one
// hand-over that is safe in a signal handler. Reports go to QUILLMERE_CRASH_DIR or
// Quillmere/logs in the XDG state folder; there is no minidump, no window to probe for hangs,
// and no report for a main thread that ends on its own.

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crash/fatal.h"
#include "crash/platform.h"
#include "crash/state.h"

namespace lumo::crash::platform {

namespace {

// Shared by the failing thread and the watcher: the semaphore and the two flags carry the
// hand-over, and the rest holds what the failing thread recorded about itself before it asks for
// the report.
struct Posix {
  sem_t wake;
  std::atomic<bool> done;
  std::atomic<bool> watcherEnded;
  void (*watcherBody)();
  const ucontext_t* signalContext;
  FaultFacts fault;
  // Frames walked on the failing thread itself.
  std::uint64_t frames[detail::kMaxFrames];
  // Valid entries in frames; captureFailingThread resets it and walkStep appends.
  int frameCount;
};

// Starts zeroed, so a null signalContext means that no signal handler has run. Its members need no
// destructor, so it stays usable while the program exits.
Posix& posix() {
  static Posix p{};
  return p;
}

// A stack overflow leaves no room on the thread's own stack for a signal frame, so the handler
// needs memory of its own. Without a watcher the whole report is written on it too.
alignas(16) char alternateStack[64 * 1024];

std::uint64_t contextIp(const ucontext_t* u) { return static_cast<std::uint64_t>(u->uc_mcontext.gregs[REG_RIP]); }

struct WalkState {
  bool fromSignal;  // record from the interrupted frame (at start); else from the caller on
  std::uint64_t start;
  int seen;
  bool recording;
};

// Called by _Unwind_Backtrace once per frame, innermost first. The first frames belong to the
// reporter and are dropped until recording starts; the frame that starts it is itself recorded.
_Unwind_Reason_Code walkStep(_Unwind_Context* context, void* argument) {
  WalkState& walk = *static_cast<WalkState*>(argument);
  Posix& p = posix();
  int beforeInstruction = 0;
  const std::uint64_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
  ++walk.seen;
  if (!walk.recording) {
    // After a signal, recording waits for the exact interrupted instruction. Otherwise frame 1 is
    // captureFailingThread itself and recording starts with frame 2, its caller.
    walk.recording = walk.fromSignal ? ip == walk.start : walk.seen >= 2;
    // If the interrupted instruction has not turned up by the 65th frame, the walk ends with
    // frameCount still 0, which captureFailingThread then makes good.
    if (!walk.recording) return walk.seen > 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
  }
  if (ip == 0) return _URC_END_OF_STACK;
  // The store stays in bounds because the walk ends as soon as the 48th frame is in, and
  // captureFailingThread sets the count to 0 before it starts.
  p.frames[p.frameCount++] = ip;
  return p.frameCount >= detail::kMaxFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

struct ModuleSearch {
  std::uint64_t address;
  bool found;
  std::uint64_t base;
  char* path;
  std::size_t capacity;
};

// Callback of dl_iterate_phdr; a nonzero result ends the iteration. The base it reports is the
// load bias, not the first mapped address, because ElfSymbols looks up addresses in st_value
// space.
int findModule(dl_phdr_info* info, std::size_t, void* argument) {
  ModuleSearch& search = *static_cast<ModuleSearch*>(argument);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uint64_t start = info->dlpi_addr + header.p_vaddr;
    // Comparing the difference avoids computing an end address that could wrap. With load address
    // 0x7f0000000000, p_vaddr 0x1000 and p_memsz 0x2000, the address 0x7f0000002800 lies 0x1800
    // into the segment and matches.
    if (search.address >= start && search.address - start < header.p_memsz) {
      search.found = true;
      search.base = info->dlpi_addr;
      detail::copyText(search.path, search.capacity, info->dlpi_name ? info->dlpi_name : "");
      return 1;
    }
  }
  return 0;
}

// Does not return: SIGABRT ends in onAbort and every other signal in fatal below. The context
// lives in this handler's signal frame, so the stored pointer holds for as long as the report
// needs it.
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
      // Taken in whichever direction is positive, since the values are unsigned. A push that
      // faults 8 bytes below the stack pointer gives 8 and counts as a stack overflow; a null
      // pointer read gives a huge distance and stays an access violation.
      const std::uint64_t distance = address > sp ? address - sp : sp - address;
      code = 0xC0000005;
      if (info->si_code <= 0) break;  // sent by a process, not a fault: no access to describe
      if (distance < 64 * 1024) {
        code = 0xC00000FD;  // the guard page below the stack
      } else {
        // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
        const std::uint64_t error = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
        // Marks the two access fields as known; the other paths leave it 0, so the report has no
        // access to describe.
        p.fault.accessParameters = 2;
        // An error code of 0x6 has bit 1 set and gives 1 (writing), 0x14 has bit 4 set and gives 8
        // (executing), and 0x4 has neither and gives 0 (reading).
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
  // The facts are passed by address and read back through faultFacts, possibly on the watcher's
  // thread, so they sit in the static state and not on this stack. The null name leaves the
  // wording to the name table.
  detail::fatal(&p.fault, code, nullptr, nullptr, code);
}

// The flag is set only after the body has returned. The thread is detached and cannot be joined,
// so this flag is how awaitReport and awaitWatcherEnd learn of its end.
void* watcherThread(void*) {
  Posix& p = posix();
  p.watcherBody();
  p.watcherEnded = true;
  return nullptr;
}

}  // namespace

// ---- Threads and time ----------------------------------------------------------------------

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(gettid()); }

// _exit runs no exit handlers or static destructors, which a failing process may not survive. Only
// the low byte reaches the parent: 0xC0000005 ends the process with status 5.
void exitProcess(std::uint32_t code) { _exit(static_cast<int>(code & 0xFF)); }

// A terminal never closes with the program here, so nothing asks to hold it; the calls exist
// for the portable code.
void stopOtherThreads() {}

void waitForEnter() {
  static const char kPrompt[] = "\nPress Enter to close this window.\n";
  if (write(STDOUT_FILENO, kPrompt, sizeof kPrompt - 1) < 0) return;
  char typed = 0;
  while (read(STDIN_FILENO, &typed, 1) == 1 && typed != '\n') {
  }
}

void sleepMilliseconds(unsigned milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  // An interrupted nanosleep stores the time left back into wait, so a signal neither shortens nor
  // prolongs the total.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

detail::ReportTime localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // tm_year counts from 1900 and tm_mon from 0.
  return {static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
          static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
          static_cast<unsigned>(t.tm_sec)};
}

// ---- Installation --------------------------------------------------------------------------

void prepare() {}

void commandLine(char* out, std::size_t capacity) {
  // The arguments as the kernel keeps them, separated by NUL bytes, shown separated by spaces.
  out[0] = '\0';
  const int file = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  const ssize_t size = read(file, out, capacity - 1);
  close(file);
  if (size <= 0) return;
  std::size_t length = static_cast<std::size_t>(size);
  while (length > 0 && out[length - 1] == '\0') --length;
  for (std::size_t i = 0; i < length; ++i) {
    if (out[i] == '\0') out[i] = ' ';
  }
  out[length] = '\0';
}

void systemVersion(char* out, std::size_t capacity) {
  utsname name{};
  if (uname(&name) != 0) {
    std::snprintf(out, capacity, "Linux (version unknown)");
    return;
  }
  std::snprintf(out, capacity, "%s %s %s", name.sysname, name.release, name.machine);
}

// The semaphore and the body must be in place before the thread is created, because it uses both
// at once.
bool startWatcher(void (*body)()) {
  Posix& p = posix();
  if (sem_init(&p.wake, 0, 0) != 0) return false;
  p.watcherBody = body;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, watcherThread, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_detach(thread);
  return started;
}

void installHandlers() {
  stack_t alternate{};
  alternate.ss_sp = alternateStack;
  alternate.ss_size = sizeof alternateStack;
  sigaltstack(&alternate, nullptr);
  struct sigaction action{};
  action.sa_sigaction = onSignal;
  // SA_SIGINFO supplies the fault address and register context that onSignal reads; SA_ONSTACK
  // moves the handler to the alternate stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
}

// ---- Environment ---------------------------------------------------------------------------

std::size_t environment(const char* name, PathChar* out, std::size_t capacity) {
  const char* value = std::getenv(name);
  const std::size_t n = value ? std::strlen(value) : 0;
  // The terminator needs a place too: with a capacity of 520, a value of 519 characters is copied
  // and one of 520 leaves the buffer untouched.
  if (n < capacity) detail::copyText(out, capacity, value ? value : "");
  return n;
}

// True for a variable that is set but empty, where environment returns 0.
bool environmentHas(const char* name) { return std::getenv(name) != nullptr; }

bool stateFolder(PathChar* out, std::size_t capacity) {
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_STATE_HOME is passed over in favour of HOME. The limits keep either result
  // under 480 characters: a HOME of 459 plus the 13 of "/.local/state" makes 472.
  if (stateHome && stateHome[0] == '/' && std::strlen(stateHome) < 480) {
    detail::copyText(out, capacity, stateHome);
  } else if (home && home[0] == '/' && std::strlen(home) < 460) {
    std::snprintf(out, capacity, "%s/.local", home);
    // mkdir makes one level only, so .local has to come before .local/state. A folder that already
    // exists just makes the call fail, which is ignored.
    mkdir(out, 0700);
    std::snprintf(out, capacity, "%s/.local/state", home);
  } else {
    return false;
  }
  mkdir(out, 0700);
  return true;
}

// ---- Files and folders ---------------------------------------------------------------------

Creation createExclusive(const PathChar* path, bool, File& file, std::uint32_t& error) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    file = fd;
    return Creation::Created;
  }
  error = static_cast<std::uint32_t>(errno);
  return errno == EEXIST ? Creation::Exists : Creation::Failed;
}

void writeFile(File file, const char* bytes, std::size_t size) {
  [[maybe_unused]] const ssize_t ignored = write(static_cast<int>(file), bytes, size);
}

void writeStandardError(const char* bytes, std::size_t size) {
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, bytes, size);
}

void closeFile(File file) { close(static_cast<int>(file)); }

bool removeFile(const PathChar* path) { return unlink(path) == 0; }

bool exists(const PathChar* path) {
  struct stat info{};
  // lstat does not follow links, so a dangling link counts as an existing name, as it does for
  // O_EXCL.
  return lstat(path, &info) == 0;
}

void makeFolder(const PathChar* path) { mkdir(path, 0777); }

// Read with the system call and a buffer of its own, not opendir: a report is written when the
// process may have no memory left (an out-of-memory crash), and the old reports go all the same.
void listFolder(const PathChar* folder, detail::NameVisitor& visitor) {
  const int handle = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return;
  alignas(8) static char entries[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, handle, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      unsigned short length = 0;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const unsigned char type = static_cast<unsigned char>(entries[at + 18]);
      if (type == DT_REG || type == DT_UNKNOWN) visitor.visit(entries + at + 19);
      at += length;
    }
  }
  close(handle);
}

detail::MoveResult moveNoReplace(const PathChar* from, const PathChar* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return detail::MoveResult::Moved;
  // Kept apart from Failed so that publish can go on to the next copy number.
  if (errno == EEXIST) return detail::MoveResult::TargetExists;
  // A file system without the no-replace rename: check, then rename.
  if (errno == EINVAL && !exists(to) && rename(from, to) == 0) return detail::MoveResult::Moved;
  return detail::MoveResult::Failed;
}

void toUtf8(const PathChar* text, char* out, std::size_t capacity) { detail::copyText(out, capacity, text); }

// ---- Modules -------------------------------------------------------------------------------

bool moduleAt(std::uint64_t address, std::uint64_t& base, PathChar* path, std::size_t capacity) {
  ModuleSearch search{address, false, 0, path, capacity};
  dl_iterate_phdr(findModule, &search);
  if (!search.found) return false;
  // The dynamic linker reports the main program with an empty name, so its path comes from /proc.
  if (path[0] == '\0') {  // the program itself
    // readlink writes no terminator, hence the byte held back; a failure gives -1 and leaves the
    // path empty.
    const ssize_t n = readlink("/proc/self/exe", path, capacity - 1);
    path[n > 0 ? n : 0] = '\0';
  }
  base = search.base;
  return true;
}

bool mapFile(const PathChar* path, MappedFile& file) {
  file = MappedFile{};
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info{};
  // mmap rejects a length of 0, so an empty file counts as not mappable.
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) file = {static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(info.st_size), 0};
  }
  // The mapping outlives the descriptor.
  close(fd);
  return file.data != nullptr;
}

void unmapFile(MappedFile& file) {
  if (file.data) munmap(const_cast<std::uint8_t*>(file.data), file.size);
  // Clearing the record makes a second call harmless.
  file = MappedFile{};
}

// ---- Faults and stacks ---------------------------------------------------------------------

FaultFacts faultFacts(const void* exception) { return *static_cast<const FaultFacts*>(exception); }

// Must run on the failing thread, since the unwinder walks the stack it is called on. With a
// signal context the frames start at the interrupted instruction; without one, as after
// std::terminate, they start at the caller.
void captureFailingThread(const void*) {
  Posix& p = posix();
  p.frameCount = 0;
  const ucontext_t* context = p.signalContext;
  if (context && contextIp(context) == 0) {
    // A call through a null pointer: the unwinder knows no frame at 0, but the caller's return
    // address is at the stack pointer.
    p.frames[p.frameCount++] = 0;
    // The call instruction pushed this address just before the jump to 0, so the report can still
    // name the place of the call.
    p.frames[p.frameCount++] = *reinterpret_cast<const std::uint64_t*>(context->uc_mcontext.gregs[REG_RSP]);
    return;
  }
  WalkState walk{context != nullptr, context ? contextIp(context) : 0, 0, false};
  _Unwind_Backtrace(walkStep, &walk);
  // The walk never met the interrupted instruction: the report still gets that one address.
  if (p.frameCount == 0 && context) p.frames[p.frameCount++] = contextIp(context);
}

// Only copies what captureFailingThread stored, so it also works from the watcher's thread while
// the failing thread waits.
int failingStack(const void*, std::uint64_t* frames, int max) {
  Posix& p = posix();
  const int count = p.frameCount < max ? p.frameCount : max;
  std::memcpy(frames, p.frames, sizeof frames[0] * static_cast<std::size_t>(count));
  return count;
}

void describeThread(std::uint32_t, char (&out)[160]) { out[0] = '\0'; }

int sampleThread(std::uint32_t, char (&description)[160], std::uint64_t*, int) {
  description[0] = '\0';
  return 0;
}

// ---- The watcher ---------------------------------------------------------------------------

Wake waitForWake(unsigned milliseconds) {
  timespec until{};
  // The deadline is absolute, so a retry after EINTR does not extend the wait, and monotonic, so
  // setting the system clock does not move it.
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  // sem_clockwait refuses a nanosecond part of a full second or more. Waiting 1500 ms from 10 s
  // 700000000 ns gives 11 s 1200000000 ns, carried to 12 s 200000000 ns.
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  while (sem_clockwait(&posix().wake, CLOCK_MONOTONIC, &until) != 0) {
    if (errno == ETIMEDOUT) return Wake::TimedOut;
    if (errno != EINTR) return Wake::Failed;
  }
  return Wake::Signalled;
}

// The semaphore counts, so a wake-up sent while the watcher is busy is still there at its next
// wait.
void wake() { sem_post(&posix().wake); }

void reportDone() { posix().done = true; }

// Polled: the failing thread waits in a signal handler, where only such waits are safe.
bool awaitReport() {
  Posix& p = posix();
  for (;;) {
    if (p.done.load()) return true;
    // Reads done again: the watcher may have finished the report and ended between the two checks,
    // and returning false then would write the report twice.
    if (p.watcherEnded.load()) return p.done.load();
    sleepMilliseconds(10);
  }
}

// Needs a watcher that was started; otherwise the flag never becomes true.
void awaitWatcherEnd() {
  while (!posix().watcherEnded.load()) sleepMilliseconds(10);
}

// waitForWake here never returns MainThreadEnded, so there is no exit code to give.
std::uint32_t mainThreadExitCode() { return 0; }

bool debuggerPresent() { return false; }

// ---- Minidumps -----------------------------------------------------------------------------

bool canWriteMinidump() { return false; }

bool writeMinidump(File, std::uint32_t, const void*, std::uint32_t& error) {
  error = 0;
  return false;
}

// ---- The program's window ------------------------------------------------------------------

WindowProbe probeWindow(bool) { return {detail::Probe::NoWindow, 0, 0, 0}; }

std::uint32_t windowThread(std::uintptr_t) { return 0; }

void openHangTestWindow() {}

}  // namespace lumo::crash::platform
