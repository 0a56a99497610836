// The reporter's Windows calls. The unhandled-exception filter and the run time's handlers reach
// detail::fatal; the watcher waits on an event and on the main thread's handle; stacks are
// walked with the system's unwind tables; dbghelp.dll writes the minidump.

#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crash/fatal.h"
#include "crash/platform.h"
#include "crash/state.h"

namespace lumo::crash::platform {

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Handle data, unloaded modules, indirectly referenced memory, process and thread data, thread
// information.
constexpr DWORD kDumpType = 0x1164;

// One set of handles and entry points for the process: prepare fills mainThread, miniDump and
// describe, startWatcher the two events and the watcher, captureFailingThread the context. Null
// members have a meaning: without mainThread the watcher waits for its event alone, without
// miniDump canWriteMinidump answers false, and without describe the thread descriptions stay
// empty.
struct Win32 {
  HANDLE mainThread;
  HANDLE wakeEvent;  // auto-reset: a hand-over or a stop
  HANDLE doneEvent;  // manual-reset: the handed-over report is written
  HANDLE watcherThread;
  void (*watcherBody)();
  MiniDumpWriteDumpFunction miniDump;
  GetThreadDescriptionFunction describe;
  // Filled only for a fatal event without exception pointers; with them, failingStack starts from
  // the record's own context.
  CONTEXT captured;
};

Win32& win32() {
  static Win32 w{};
  return w;
}

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }

template <class Function>
Function lookUp(HMODULE module, const char* name) {
  // A module that is not loaded and a name it does not export both give null, so callers have a
  // single pointer to test.
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// Variable names are ASCII.
void widen(const char* text, wchar_t (&out)[64]) {
  std::size_t n = 0;
  // At most 63 characters are copied, which leaves the last of the 64 elements for the terminator.
  for (; text[n] && n + 1 < 64; ++n) out[n] = static_cast<wchar_t>(text[n]);
  out[n] = L'\0';
}

// Accepts a null thread, because sampleThread passes on what OpenThread gave it. The text is
// cleared first, so every early return leaves an empty description; the system allocates the
// string and LocalFree gives it back.
void describe(HANDLE thread, char (&out)[160]) {
  out[0] = '\0';
  PWSTR text = nullptr;
  if (!thread || !win32().describe || FAILED(win32().describe(thread, &text)) || !text) return;
  toUtf8(text, out, sizeof out);
  LocalFree(text);
}

// Code without unwind data is a leaf: its return address is at the stack pointer, if that is
// readable stack memory.
bool leafReturn(CONTEXT& context) {
  MEMORY_BASIC_INFORMATION region{};
  // The stack pointer comes from a failing thread and may be garbage. Asking for the region first
  // keeps the read below from faulting in the middle of a report.
  if (VirtualQuery(reinterpret_cast<void*>(context.Rsp), &region, sizeof region) == 0) return false;
  if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
  const DWORD64 end = reinterpret_cast<DWORD64>(region.BaseAddress) + region.RegionSize;
  // All 8 bytes must lie in the region. With an end of 0x5000, a stack pointer of 0x4FF8 passes
  // (the sum is exactly 0x5000) and 0x4FFC is refused.
  if (context.Rsp + 8 > end) return false;
  context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
  // Together with the line above this does what a return instruction does: the context becomes the
  // caller's, just after its call.
  context.Rsp += 8;
  return true;
}

// Collects return addresses innermost first by unwinding the context one frame at a time. The
// context is taken by value because each step overwrites it; the caller's record stays as the
// fault left it, so the minidump can still use it.
int walk(CONTEXT context, std::uint64_t* frames, int max) {
  if (max <= 0) return 0;
  int count = 0;
  for (;;) {
    const DWORD64 ip = context.Rip;
    // A call through a null pointer leaves the caller's return address at the stack pointer:
    // the frame at 0 is shown, and the leaf rule finds the caller.
    if (ip == 0 && count > 0) break;
    // Stored before any unwinding, so a stack that cannot be unwound still yields the address of
    // the failure itself.
    frames[count++] = ip;
    if (count >= max) break;
    const DWORD64 sp = context.Rsp;
    DWORD64 imageBase = 0;
    // Address 0 has no function entry to look up; the null result sends it to the leaf rule.
    PRUNTIME_FUNCTION function = ip ? RtlLookupFunctionEntry(ip, &imageBase, nullptr) : nullptr;
    if (function) {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      // Replaces the context with the caller's, restoring the saved registers from the function's
      // unwind data; no exception handler is run. At the outermost frame the instruction pointer
      // becomes 0, which ends the loop at its next turn.
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ip, function, &context, &handlerData, &establisher, nullptr);
    } else if (!leafReturn(context)) {
      break;
    }
    // A step that changed neither address nor moved the stack up would repeat until the array is
    // full. Recursion is not caught by this: its frames share an address, but the stack pointer
    // rises with each one.
    if (context.Rsp <= sp && context.Rip == ip) break;
  }
  return count;
}

struct WindowSearch {
  bool anyWindow;
  HWND found;
};

// EnumWindows offers the top-level windows of all processes, hence the process check. TRUE asks
// for the next window; FALSE stops the enumeration at the first match.
BOOL CALLBACK windowOfOurs(HWND window, LPARAM argument) {
  WindowSearch& search = *reinterpret_cast<WindowSearch*>(argument);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  if (!IsWindowVisible(window) && !search.anyWindow) return TRUE;
  search.found = window;
  return FALSE;
}

// The thread's handle becomes signalled when the body returns; awaitReport and awaitWatcherEnd
// rely on that to notice the watcher's end.
DWORD WINAPI watcherThread(void*) {
  win32().watcherBody();
  return 0;
}

// The pointers travel through the portable code as an opaque exception and are cast back in
// faultFacts, failingStack and writeMinidump. The exception code serves as the process's exit code
// too.
LONG WINAPI unhandled(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  // The language run time's own exception: let it return to the thrower, which then ends the
  // program through std::terminate, whose report carries the exception's message.
  if (code == 0x20474343) return EXCEPTION_CONTINUE_EXECUTION;
  detail::fatal(pointers, code, nullptr, nullptr, code);
}

void onInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t) {
  // There is no exception record here, so the stack in the report comes from the context that
  // captureFailingThread takes.
  detail::fatal(nullptr, 0xC0000417, nullptr, nullptr, 0xC0000417);
}

}  // namespace

// ---- Threads and time ----------------------------------------------------------------------

std::uint32_t currentThreadId() { return GetCurrentThreadId(); }

void exitProcess(std::uint32_t code) {
  // Ends the process without running exit handlers or destructors, which could fail again in a
  // process that is already broken. The loop after it keeps the promise not to return.
  TerminateProcess(GetCurrentProcess(), code);
  for (;;) Sleep(1000);
}

// Suspends the other threads and never resumes them: endProcess calls this only once the report is
// complete, and the process ends after the prompt. Whatever runs afterwards must not need a lock
// that a suspended thread may hold, such as the heap's.
void stopOtherThreads() {
  const DWORD self = GetCurrentThreadId();
  const DWORD process = GetCurrentProcessId();
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  // Thread32First fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot lists the threads of the whole system, so other processes are skipped, and so
    // is the calling thread, which would otherwise suspend itself for good.
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      SuspendThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

void waitForEnter() {
  static const wchar_t kPrompt[] = L"\nPress Enter to close this window.\n";
  DWORD count = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), kPrompt, static_cast<DWORD>(std::size(kPrompt) - 1), &count, nullptr);
  // What was typed during the run is not an answer to this question.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  wchar_t typed[64];
  // A line longer than the buffer arrives in pieces, so reading goes on until a line end turns up.
  // A failed read, as with input that is not a console, or an empty one ends the wait as well.
  while (ReadConsoleW(input, typed, static_cast<DWORD>(std::size(typed)), &count, nullptr) && count > 0) {
    for (DWORD i = 0; i < count; ++i) {
      if (typed[i] == L'\r' || typed[i] == L'\n') return;
    }
  }
}

void sleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

detail::ReportTime localTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// ---- Installation --------------------------------------------------------------------------

void prepare() {
  Win32& w = win32();
  // GetCurrentThread gives a pseudo-handle that means whichever thread uses it, so the watcher
  // would wait on itself. The duplicate is a real handle to the calling thread, which is why this
  // must run on the main thread.
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &w.mainThread,
                       SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0)) {
    w.mainThread = nullptr;
  }
  // Loaded ahead of time, because loading a library takes the loader lock and memory, and neither
  // can be counted on during a crash.
  w.miniDump = lookUp<MiniDumpWriteDumpFunction>(LoadLibraryW(L"dbghelp.dll"), "MiniDumpWriteDump");
  // kernel32.dll is already loaded, so its handle is enough. Systems without this function give
  // null, and descriptions are then left empty.
  w.describe = lookUp<GetThreadDescriptionFunction>(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
}

// The events and the body are set before the thread is created, because it may use them at once.
// When this returns false there may be no watcher handle to wait on.
bool startWatcher(void (*body)()) {
  Win32& w = win32();
  w.wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  w.doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!w.wakeEvent || !w.doneEvent) return false;
  w.watcherBody = body;
  DWORD id = 0;
  // The flag makes 512 KiB the reserved size of the stack; without it the number would be the size
  // committed at the start.
  w.watcherThread = CreateThread(nullptr, 512 * 1024, watcherThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  return w.watcherThread != nullptr;
}

void installHandlers() {
  // A stack overflow still leaves room for the filter.
  ULONG guarantee = 64 * 1024;
  // Applies to the calling thread only; the system does not extend it to others.
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(unhandled);
  // Adds to the mode already set, so that no system error box stands in front of a failed process
  // waiting for a click.
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
  // abort, pure virtual calls and invalid run-time arguments do not arrive at the exception filter
  // as faults, so each gets a handler of its own that leads to fatal.
  std::signal(SIGABRT, detail::onAbort);
  _set_purecall_handler(detail::onPureCall);
  _set_invalid_parameter_handler(onInvalidParameter);
}

// ---- Environment ---------------------------------------------------------------------------

std::size_t environment(const char* name, PathChar* out, std::size_t capacity) {
  wchar_t wide[64];
  widen(name, wide);
  // When the value fits, the result is its length without the terminator; otherwise it is the size
  // needed, terminator included. With a capacity of 10, a value of 9 characters gives 9 and one of
  // 10 gives 11, so a result below the capacity always means that it fitted.
  return GetEnvironmentVariableW(wide, out, static_cast<DWORD>(capacity));
}

bool environmentHas(const char* name) {
  wchar_t wide[64];
  widen(name, wide);
  // Without a buffer the call answers the size needed, which is 1 for a variable that is set but
  // empty. If it answers 0, only the not-found error counts as unset.
  return GetEnvironmentVariableW(wide, nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

bool stateFolder(PathChar* out, std::size_t capacity) {
  const std::size_t n = environment("LOCALAPPDATA", out, capacity);
  return n >= 1 && n <= 519;
}

// ---- Files and folders ---------------------------------------------------------------------

Creation createExclusive(const PathChar* path, bool shareReads, File& file, std::uint32_t& error) {
  // CREATE_NEW tests for the file and creates it in one step, so two writers cannot both get the
  // same name. A share mode of 0 keeps others from opening the file until it is closed.
  HANDLE handle = CreateFileW(path, GENERIC_WRITE, shareReads ? FILE_SHARE_READ : 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    file = reinterpret_cast<File>(handle);
    return Creation::Created;
  }
  error = GetLastError();
  // A name already taken is told apart from other failures, and file is left untouched in both
  // cases.
  return error == ERROR_FILE_EXISTS ? Creation::Exists : Creation::Failed;
}

void writeFile(File file, const char* bytes, std::size_t size) {
  DWORD written = 0;
  WriteFile(handleOf(file), bytes, static_cast<DWORD>(size), &written, nullptr);
}

// Writes to the system's handle and not through stderr, whose run-time lock might be held by the
// thread that failed.
void writeStandardError(const char* bytes, std::size_t size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(size), &written, nullptr);
}

void closeFile(File file) { CloseHandle(handleOf(file)); }

bool removeFile(const PathChar* path) { return DeleteFileW(path) != 0; }

bool exists(const PathChar* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

void makeFolder(const PathChar* path) { CreateDirectoryW(path, nullptr); }

void listFolder(const PathChar* folder, detail::NameVisitor& visitor) {
  // The additional elements hold the separator, the star and the terminator. A folder path that
  // still does not fit makes the call below negative, and nothing is listed.
  wchar_t pattern[detail::kPathSize + 4];
  if (_snwprintf(pattern, detail::kPathSize + 4, L"%ls\\*", folder) < 0) return;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The attribute test also drops the entries "." and "..". The name lives in a buffer that the
    // next find overwrites, so a visitor that needs it later must copy it.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) visitor.visit(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

detail::MoveResult moveNoReplace(const PathChar* from, const PathChar* to) {
  // With no flags the move neither replaces an existing target nor copies to another volume; the
  // latter ends as Failed.
  if (MoveFileExW(from, to, 0)) return detail::MoveResult::Moved;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? detail::MoveResult::TargetExists
                                                                     : detail::MoveResult::Failed;
}

void toUtf8(const PathChar* text, char* out, std::size_t capacity) {
  const int size = static_cast<int>(capacity);
  // The length of -1 converts up to and including the terminator. When the conversion fails, the
  // text is made empty, so no half-written one is left behind.
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr) == 0) out[0] = '\0';
  out[size - 1] = '\0';
}

void commandLine(char* out, std::size_t capacity) { toUtf8(GetCommandLineW(), out, capacity); }

void systemVersion(char* out, std::size_t capacity) {
  // GetVersionEx answers what the program's manifest declares; the kernel's own call does not.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto getVersion = lookUp<RtlGetVersionFunction>(ntdll, "RtlGetVersion");
  OSVERSIONINFOW version{};
  // The system recognises the structure by its size, so this must be set before the call.
  version.dwOSVersionInfoSize = sizeof version;
  if (getVersion == nullptr || getVersion(&version) != 0) {
    std::snprintf(out, capacity, "Windows (version unknown)");
    return;
  }
  std::snprintf(out, capacity, "Windows %lu.%lu.%lu", static_cast<unsigned long>(version.dwMajorVersion),
                static_cast<unsigned long>(version.dwMinorVersion), static_cast<unsigned long>(version.dwBuildNumber));
  // Under Wine the report should say so: its behaviour is not Windows'.
  using WineVersionFunction = const char*(CDECL*)();
  // Only Wine's ntdll.dll exports this name; on Windows the look-up gives null and the text stays
  // as it is.
  if (const auto wine = lookUp<WineVersionFunction>(ntdll, "wine_get_version")) {
    const std::size_t used = std::strlen(out);
    // Appends within what is left: after "Windows 10.0.19045", 18 characters, a buffer of 64 has
    // 46 remaining, terminator included.
    std::snprintf(out + used, capacity - used, " (Wine %s)", wine());
  }
}

// ---- Modules -------------------------------------------------------------------------------

// GetModuleHandleEx alone answers the executable for addresses such as 0, so the image size
// decides.
bool moduleAt(std::uint64_t address, std::uint64_t& base, PathChar* path, std::size_t capacity) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(address), &module) ||
      !module) {
    return false;
  }
  // A module handle is the address of its image, so the headers can be read in place: the DOS
  // header gives the offset of the NT headers, which hold the image size.
  const auto* image = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + dos->e_lfanew);
  base = reinterpret_cast<std::uint64_t>(module);
  // The first test keeps the unsigned subtraction from wrapping. With a base of 0x140000000 and a
  // size of 0x20000, 0x14001FFFF belongs to the module and 0x140020000 does not.
  if (address < base || address - base >= nt->OptionalHeader.SizeOfImage) return false;
  const DWORD n = GetModuleFileNameW(module, path, static_cast<DWORD>(capacity));
  // A path that was cut would name another file or none, so it becomes empty; the module still
  // counts as found, with its base.
  if (n == 0 || n >= capacity) path[0] = L'\0';
  return true;
}

bool mapFile(const PathChar* path, MappedFile& file) {
  file = MappedFile{};
  // Sharing everything lets the file open even while others hold it open for writing or deletion.
  HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // An empty file cannot be mapped, so it ends as false like any other failure.
  if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
    if (HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
      if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
        // The mapping handle is kept for unmapFile. The file handle can be closed below, because
        // the mapping holds its own reference to the file.
        file = {static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(size.QuadPart),
                reinterpret_cast<std::intptr_t>(mapping)};
      } else {
        CloseHandle(mapping);
      }
    }
  }
  CloseHandle(handle);
  return file.data != nullptr;
}

void unmapFile(MappedFile& file) {
  if (file.data) UnmapViewOfFile(file.data);
  if (file.mapping) CloseHandle(reinterpret_cast<HANDLE>(file.mapping));
  // Clearing the structure makes a second call do nothing.
  file = MappedFile{};
}

// ---- Faults and stacks ---------------------------------------------------------------------

FaultFacts faultFacts(const void* exception) {
  // Needs real exception pointers: unlike failingStack, this has no other source when exception is
  // null.
  const EXCEPTION_RECORD& record = *static_cast<const EXCEPTION_POINTERS*>(exception)->ExceptionRecord;
  // Entries beyond NumberParameters hold nothing valid, so zeros take their place. For an access
  // violation there are two: the kind of access, then the address it touched.
  return {reinterpret_cast<std::uint64_t>(record.ExceptionAddress), static_cast<int>(record.NumberParameters),
          record.NumberParameters >= 1 ? record.ExceptionInformation[0] : 0,
          record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0};
}

void captureFailingThread(const void* exception) {
  // A fault's pointers already carry the registers of the moment it happened.
  if (exception) return;
  // The stack starts in fatal, whose frame stays alive while the report is written: capture
  // here, then step out of this function.
  CONTEXT& context = win32().captured;
  // Records the registers inside this very function. The one unwinding step below turns them into
  // those of the caller, whose frame does not vanish when this function returns.
  RtlCaptureContext(&context);
  DWORD64 imageBase = 0;
  if (PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr)) {
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &establisher,
                     nullptr);
  }
}

int failingStack(const void* exception, std::uint64_t* frames, int max) {
  const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(exception);
  // walk works on a copy, so the stored context can be walked again with the same result.
  return walk(pointers ? *pointers->ContextRecord : win32().captured, frames, max);
}

void describeThread(std::uint32_t threadId, char (&out)[160]) {
  out[0] = '\0';
  // A thread that has ended meanwhile cannot be opened; its description then stays empty.
  if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId)) {
    describe(thread, out);
    CloseHandle(thread);
  }
}

int sampleThread(std::uint32_t threadId, char (&description)[160], std::uint64_t* frames, int max) {
  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION |
                                 THREAD_QUERY_LIMITED_INFORMATION,
                             FALSE, threadId);
  // Must come before the suspension: the system allocates the description, and the suspended
  // thread might hold the heap's lock.
  describe(thread, description);
  int count = 0;
  // While the thread is suspended nothing here may take a lock it could hold (heap, files).
  if (thread && SuspendThread(thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    // Tells GetThreadContext which registers to fetch; the unwinder needs the control and the
    // integer registers.
    context.ContextFlags = CONTEXT_FULL;
    if (GetThreadContext(thread, &context)) count = walk(context, frames, max);
    // Runs even when the context could not be read, or the thread would stay suspended.
    ResumeThread(thread);
  }
  if (thread) CloseHandle(thread);
  return count;
}

// ---- The watcher ---------------------------------------------------------------------------

Wake waitForWake(unsigned milliseconds) {
  Win32& w = win32();
  // A missing main-thread handle is handled by counting only the first entry below.
  HANDLE handles[2] = {w.wakeEvent, w.mainThread};
  // The wake-up event comes first: a failing main thread is still alive when it hands over.
  switch (WaitForMultipleObjects(w.mainThread ? 2 : 1, handles, FALSE, milliseconds)) {
    case WAIT_OBJECT_0: return Wake::Signalled;
    // A thread's handle stays signalled once it has ended, so further waits return this
    // immediately unless the wake-up event is set too.
    case WAIT_OBJECT_0 + 1: return Wake::MainThreadEnded;
    case WAIT_TIMEOUT: return Wake::TimedOut;
    default: return Wake::Failed;
  }
}

// A signal sent before the watcher waits is kept, but two in a row merge into one. A wake-up
// therefore only says that something changed; the shared state says what.
void wake() { SetEvent(win32().wakeEvent); }

void reportDone() { SetEvent(win32().doneEvent); }

bool awaitReport() {
  Win32& w = win32();
  // A failed wait also gives false, and fatal then writes the report itself.
  HANDLE handles[2] = {w.doneEvent, w.watcherThread};
  // The done event comes first: a watcher that wrote the report and then ended has served it.
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

// The process must not end while the watcher is still starting: Wine then reports the lost
// thread on standard error ("wine client error:..."). Waiting for the thread's end covers its
// start too.
void awaitWatcherEnd() { WaitForSingleObject(win32().watcherThread, INFINITE); }

std::uint32_t mainThreadExitCode() {
  // Meaningful only after the main thread has ended; for a running one the system answers
  // STILL_ACTIVE (259). The 0 remains when the code cannot be had.
  DWORD code = 0;
  GetExitCodeThread(win32().mainThread, &code);
  return code;
}

bool debuggerPresent() { return IsDebuggerPresent() != 0; }

// ---- Minidumps -----------------------------------------------------------------------------

bool canWriteMinidump() { return win32().miniDump != nullptr; }

bool writeMinidump(File file, std::uint32_t threadId, const void* exception, std::uint32_t& error) {
  // The toolchain's declaration: the record is 4-byte packed, as dbghelp.dll reads it.
  auto* pointers = static_cast<EXCEPTION_POINTERS*>(const_cast<void*>(exception));
  MINIDUMP_EXCEPTION_INFORMATION information{};
  // The failing thread's id, passed in because the caller may be the watcher, whose own id would
  // mark the wrong thread in the dump.
  information.ThreadId = threadId;
  information.ExceptionPointers = pointers;
  information.ClientPointers = FALSE;
  // Calls the pointer without a test, so canWriteMinidump must have answered true. Without an
  // exception the dump gets no exception information at all.
  const BOOL written = win32().miniDump(GetCurrentProcess(), GetCurrentProcessId(), handleOf(file),
                                        static_cast<MINIDUMP_TYPE>(kDumpType), pointers ? &information : nullptr,
                                        nullptr, nullptr);
  // Read straight after the call, before another one can replace it; it tells something only when
  // the result is false.
  error = GetLastError();
  return written != 0;
}

// ---- The program's window ------------------------------------------------------------------

WindowProbe probeWindow(bool anyWindow) {
  WindowSearch search{anyWindow, nullptr};
  EnumWindows(windowOfOurs, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return {detail::Probe::NoWindow, 0, 0, 0};
  // Taken before the message is sent, so that an episode of hanging counts from the first
  // unanswered question and not from its time-out.
  const DWORD sent = GetTickCount();
  DWORD_PTR answer = 0;
  // A zero result counts as unanswered. SMTO_ABORTIFHUNG can give it before the 2 s are over, when
  // the system already regards the window's thread as hung.
  const bool answered =
      SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &answer) != 0;
  return {answered ? detail::Probe::Answered : detail::Probe::Unanswered, sent, GetTickCount(),
          reinterpret_cast<std::uintptr_t>(search.found)};
}

std::uint32_t windowThread(std::uintptr_t window) {
  return GetWindowThreadProcessId(reinterpret_cast<HWND>(window), nullptr);
}

void openHangTestWindow() {
  // Created without the visible style, so probeWindow finds it only with anyWindow set. It belongs
  // to the calling thread, which alone can answer its messages.
  CreateWindowExW(0, L"STATIC", L"Quillmere crash test", 0, 0, 0, 200, 100, nullptr, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
}

}  // namespace lumo::crash::platform
