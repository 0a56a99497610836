// The reporter on Windows: the unhandled-exception filter and the run time's handlers hand the
// report to the watcher thread through an event; the watcher also notices the main thread
// ending on its own and probes the program's window for hangs. Stacks are walked with the
// system's unwind tables and named from the module's COFF symbol table; dbghelp.dll writes the
// minidump.

#include <windows.h>
#include <dbghelp.h>


#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "crash/crash.h"
#include "crash/detail.h"
#include "crash/platform.h"

namespace lumo::crash {

namespace {

using detail::state;

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Handle data, unloaded modules, indirectly referenced memory, process and thread data, thread
// information.
constexpr DWORD kDumpType = 0x1164;

struct Win32 {
  HANDLE mainThread;
  HANDLE crashEvent;
  HANDLE doneEvent;
  HANDLE watcherThread;
  MiniDumpWriteDumpFunction miniDump;
  GetThreadDescriptionFunction describe;
  HANDLE reportFile;  // null when none
  wchar_t reportTemp[detail::kPathSize];
  wchar_t reportFinal[detail::kPathSize];
  wchar_t dumpTemp[detail::kPathSize];
  wchar_t dumpFinal[detail::kPathSize];  // empty: no dump
  CONTEXT captured;
};

Win32& win32() {
  static Win32 w{};
  return w;
}

template <class Function>
Function lookUp(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

void toUtf8(const wchar_t* text, char* out, int capacity) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr) == 0) out[0] = '\0';
  out[capacity - 1] = '\0';
}

// The thread's description, or empty when it has none (an unnamed thread gives empty text).
void describeThread(HANDLE thread, char (&out)[160]) {
  out[0] = '\0';
  PWSTR text = nullptr;
  if (!thread || !win32().describe || FAILED(win32().describe(thread, &text)) || !text) return;
  toUtf8(text, out, sizeof out);
  LocalFree(text);
}

// ---- Walk ----------------------------------------------------------------------------------

// Code without unwind data is a leaf: its return address is at the stack pointer, if that is
// readable stack memory.
bool leafReturn(CONTEXT& context) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(reinterpret_cast<void*>(context.Rsp), &region, sizeof region) == 0) return false;
  if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
  const DWORD64 end = reinterpret_cast<DWORD64>(region.BaseAddress) + region.RegionSize;
  if (context.Rsp + 8 > end) return false;
  context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
  context.Rsp += 8;
  return true;
}

int walk(CONTEXT context, std::uint64_t* frames, int max) {
  if (max <= 0) return 0;
  int count = 0;
  for (;;) {
    const DWORD64 ip = context.Rip;
    // A call through a null pointer leaves the caller's return address at the stack pointer:
    // the frame at 0 is shown, and the leaf rule finds the caller.
    if (ip == 0 && count > 0) break;
    frames[count++] = ip;
    if (count >= max) break;
    const DWORD64 sp = context.Rsp;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = ip ? RtlLookupFunctionEntry(ip, &imageBase, nullptr) : nullptr;
    if (function) {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ip, function, &context, &handlerData, &establisher, nullptr);
    } else if (!leafReturn(context)) {
      break;
    }
    if (context.Rsp <= sp && context.Rip == ip) break;
  }
  return count;
}

// ---- Modules and symbols -------------------------------------------------------------------

// The module whose image holds the address: GetModuleHandleEx alone answers the executable for
// addresses such as 0, so the image size decides.
HMODULE moduleHolding(std::uint64_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(address), &module) ||
      !module) {
    return nullptr;
  }
  const auto* image = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + dos->e_lfanew);
  const std::uint64_t base = reinterpret_cast<std::uint64_t>(module);
  if (address < base || address - base >= nt->OptionalHeader.SizeOfImage) return nullptr;
  return module;
}

class Resolver final : public detail::FrameResolver {
 public:
  ~Resolver() { unmap(); }

  bool moduleOf(std::uint64_t address, detail::ModuleRef& out) override {
    HMODULE module = moduleHolding(address);
    if (!module) return false;
    out.base = reinterpret_cast<std::uint64_t>(module);
    wchar_t path[detail::kPathSize];
    const DWORD n = GetModuleFileNameW(module, path, detail::kPathSize);
    if (n == 0 || n >= detail::kPathSize) {
      detail::copyText(out.fileName, sizeof out.fileName, "?");
      return true;
    }
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c; ++c) {
      if (*c == L'\\' || *c == L'/') name = c + 1;
    }
    toUtf8(name, out.fileName, sizeof out.fileName);
    if (!out.fileName[0]) detail::copyText(out.fileName, sizeof out.fileName, "?");
    return true;
  }

  bool symbolAt(const detail::ModuleRef& module, std::uint64_t rva, detail::SymbolHit& hit) override {
    if (!loaded_ || module.base != base_) load(module.base);
    if (!symbolsLoaded_ || !symbols_.find(rva, hit)) return false;
    hit.name = detail::demangle(hit.name);
    return true;
  }

 private:
  void unmap() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
  }
  void load(std::uint64_t base) {
    unmap();
    loaded_ = true;
    symbolsLoaded_ = false;
    base_ = base;
    wchar_t path[detail::kPathSize];
    const DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(base), path, detail::kPathSize);
    if (n == 0 || n >= detail::kPathSize) return;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
      mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
      if (mapping_) view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
      if (view_) {
        symbolsLoaded_ = symbols_.load(
            {static_cast<const std::uint8_t*>(view_), static_cast<std::size_t>(size.QuadPart)});
      }
    }
    CloseHandle(file);
  }

  detail::Symbols symbols_;
  bool loaded_ = false;
  bool symbolsLoaded_ = false;
  std::uint64_t base_ = 0;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

struct Sink final : detail::LineSink {
  void write(const char* line, std::size_t length) override { platform::writeLine(line, length); }
};

// ---- Report files --------------------------------------------------------------------------

struct Win32Folder final : detail::ReportFolder {
  const wchar_t* folder;
  void list(detail::NameVisitor& visitor) override {
    wchar_t pattern[detail::kPathSize + 4];
    if (_snwprintf(pattern, detail::kPathSize + 4, L"%ls\\*", folder) < 0) return;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) visitor.visit(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  bool remove(const wchar_t* name) override {
    wchar_t path[detail::kPathSize + MAX_PATH];
    if (_snwprintf(path, detail::kPathSize + MAX_PATH, L"%ls\\%ls", folder, name) < 0) return false;
    return DeleteFileW(path) != 0;
  }
};

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

detail::MoveResult moveNoReplace(const wchar_t* from, const wchar_t* to) {
  if (MoveFileExW(from, to, 0)) return detail::MoveResult::Moved;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? detail::MoveResult::TargetExists
                                                                     : detail::MoveResult::Failed;
}

// Opens the text report under a temporary name and chooses the dump's name: the first copy
// number whose final names are both free and whose temporary could be created exclusively, so
// that no report ever replaces another.
void openReport(const char* kind) {
  detail::State& s = state();
  Win32& w = win32();
  w.reportFile = nullptr;
  w.dumpFinal[0] = L'\0';
  if (s.folder[0] == L'\0') return;
  CreateDirectoryW(s.folder, nullptr);
  Win32Folder folder;
  folder.folder = s.folder;
  detail::prune(folder, s.programName, kind, "dmp", detail::kKeepReports);
  detail::prune(folder, s.programName, kind, "txt", detail::kKeepReports);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const detail::ReportTime time{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  for (unsigned copy = 1; copy < 100; ++copy) {
    auto name = [&](wchar_t* out, const char* extension, bool temporary) {
      return detail::reportName(out, detail::kPathSize, s.folder, s.programName, kind, time, copy, extension,
                                temporary);
    };
    if (!name(w.reportFinal, "txt", false) || !name(w.reportTemp, "txt", true) || !name(w.dumpFinal, "dmp", false) ||
        !name(w.dumpTemp, "dmp", true)) {
      w.dumpFinal[0] = L'\0';
      return;
    }
    if (exists(w.reportFinal) || exists(w.dumpFinal)) continue;
    HANDLE file = CreateFileW(w.reportTemp, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      w.reportFile = file;
      return;
    }
    // Without a text file the lines still go to standard error and the dump is attempted.
    if (GetLastError() != ERROR_FILE_EXISTS) return;
  }
  w.dumpFinal[0] = L'\0';
}

void closeReport() {
  Win32& w = win32();
  if (!w.reportFile) return;
  CloseHandle(w.reportFile);
  w.reportFile = nullptr;
  detail::publish(w.reportTemp, w.reportFinal, detail::kPathSize, moveNoReplace);
}

void writeDump(DWORD threadId, EXCEPTION_POINTERS* pointers, const char* prefix) {
  Win32& w = win32();
  if (!w.miniDump || w.dumpFinal[0] == L'\0') return;
  HANDLE file = CreateFileW(w.dumpTemp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    detail::emit("%s minidump: could not create it (Windows error %lu)", prefix, GetLastError());
    return;
  }
  // The toolchain's declaration: the record is 4-byte packed, as dbghelp.dll reads it.
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = threadId;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = FALSE;
  const BOOL written = w.miniDump(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(kDumpType),
                                  pointers ? &exception : nullptr, nullptr, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!written) {
    DeleteFileW(w.dumpTemp);
    detail::emit("%s minidump: could not write it (error 0x%lx)", prefix, error);
    return;
  }
  // Should the final name be taken meanwhile, the dump keeps its temporary name.
  if (!detail::publish(w.dumpTemp, w.dumpFinal, detail::kPathSize, moveNoReplace)) {
    std::memcpy(w.dumpFinal, w.dumpTemp, sizeof w.dumpFinal);
  }
  char path[detail::kPathSize * 3];
  toUtf8(w.dumpFinal, path, sizeof path);
  detail::emit("%s minidump: %s", prefix, path);
}

// ---- Watcher -------------------------------------------------------------------------------

void mainThreadEnded() {
  detail::State& s = state();
  Win32& w = win32();
  DWORD code = 0;
  GetExitCodeThread(w.mainThread, &code);
  if (s.reporting.exchange(1) == 0) {
    Sink sink;
    openReport("crash");
    detail::emitMainThreadEnded(sink, s.programName, code);
    detail::emitActivity(sink, "crash:");
    writeDump(0, nullptr, "crash:");
    closeReport();
  }
  platform::exitProcess(code != 0 ? code : 0xC00000FD);
}

BOOL CALLBACK windowOfOurs(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  if (!IsWindowVisible(window) && !state().hangTestRunning.load()) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

void reportHang(HWND window, std::uint32_t seconds, detail::HangWatch& watch) {
  detail::State& s = state();
  Win32& w = win32();
  s.hangReportRunning = true;
  const DWORD threadId = GetWindowThreadProcessId(window, nullptr);
  const bool firstDump = !watch.dumped;
  if (firstDump) openReport("hang");

  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION |
                                 THREAD_QUERY_LIMITED_INFORMATION,
                             FALSE, threadId);
  char description[160];
  describeThread(thread, description);
  std::uint64_t frames[detail::kMaxFrames];
  int count = 0;
  // While the thread is suspended nothing here may take a lock it could hold (heap, files).
  if (thread && SuspendThread(thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (GetThreadContext(thread, &context)) count = walk(context, frames, detail::kMaxFrames);
    ResumeThread(thread);
  }
  if (thread) CloseHandle(thread);

  Sink sink;
  detail::emitHangLine(sink, s.programName, seconds, threadId, threadId == s.mainThreadId.load(), description);
  detail::emitActivity(sink, "hang:");
  if (firstDump) {
    writeDump(threadId, nullptr, "hang:");
    watch.dumped = true;
  }
  Resolver resolver;
  detail::printStack(sink, "hang:", frames, count, resolver);
  if (firstDump) closeReport();
  w.reportFile = nullptr;
  s.hangReportRunning = false;
}

void probeWindow(detail::HangWatch& watch) {
  HWND window = nullptr;
  EnumWindows(windowOfOurs, reinterpret_cast<LPARAM>(&window));
  if (!window) {
    detail::hangStep(watch, detail::Probe::NoWindow, 0, 0);
    return;
  }
  const DWORD sent = GetTickCount();
  DWORD_PTR answer = 0;
  const bool answered =
      SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &answer) != 0;
  const detail::HangEvent event =
      detail::hangStep(watch, answered ? detail::Probe::Answered : detail::Probe::Unanswered, sent, GetTickCount());
  if (event.kind == detail::HangEvent::Hung) {
    reportHang(window, event.seconds, watch);
  } else if (event.kind == detail::HangEvent::RespondsAgain) {
    Sink sink;
    detail::emitRespondsAgain(sink, state().programName, event.seconds);
  }
}

DWORD WINAPI watcher(void*) {
  Win32& w = win32();
  const bool watchHangs = GetEnvironmentVariableW(L"QUILLMERE_NO_HANG_WATCH", nullptr, 0) == 0 &&
                          GetLastError() == ERROR_ENVVAR_NOT_FOUND;
  detail::HangWatch watch{};
  HANDLE handles[2] = {w.crashEvent, w.mainThread};
  const DWORD count = w.mainThread ? 2 : 1;
  for (;;) {
    // The crash event comes first: a failing main thread is still alive when it hands over.
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, 1000);
    if (woke == WAIT_OBJECT_0) {
      if (state().handedOver.exchange(false)) {
        detail::reportCrash();
        SetEvent(w.doneEvent);
      }
      if (state().stopWatcher.load()) return 0;
    } else if (woke == WAIT_OBJECT_0 + 1) {
      mainThreadEnded();
    } else if (woke == WAIT_TIMEOUT) {
      if (watchHangs && !IsDebuggerPresent()) probeWindow(watch);
    } else {
      Sleep(1000);
    }
  }
}

// ---- Handlers ------------------------------------------------------------------------------

LONG WINAPI unhandled(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  // The language run time's own exception: let it return to the thrower, which then ends the
  // program through std::terminate, whose report carries the exception's message.
  if (code == 0x20474343) return EXCEPTION_CONTINUE_EXECUTION;
  detail::fatal(pointers, code, nullptr, nullptr, code);
}

void onInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t) {
  detail::fatal(nullptr, 0xC0000417, nullptr, nullptr, 0xC0000417);
}

void chooseFolder() {
  detail::State& s = state();
  DWORD n = GetEnvironmentVariableW(L"QUILLMERE_CRASH_DIR", s.folder, detail::kPathSize);
  if (n >= 1 && n <= 519) return;
  s.folder[0] = L'\0';
  wchar_t local[detail::kPathSize];
  n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, detail::kPathSize);
  if (n < 1 || n > 519) return;
  wchar_t quillmere[detail::kPathSize + 16];
  _snwprintf(quillmere, detail::kPathSize + 16, L"%ls\\Quillmere", local);
  CreateDirectoryW(quillmere, nullptr);
  if (_snwprintf(s.folder, detail::kPathSize, L"%ls\\logs", quillmere) < 0) s.folder[0] = L'\0';
  s.folder[detail::kPathSize - 1] = L'\0';
}

}  // namespace

// ---- Platform services ---------------------------------------------------------------------

std::uint32_t platform::currentThreadId() { return GetCurrentThreadId(); }

void platform::captureFailingThread(const void* exception) {
  if (exception) return;
  // The stack starts in fatal, whose frame stays alive while the report is written: capture
  // here, then step out of this function.
  CONTEXT& context = win32().captured;
  RtlCaptureContext(&context);
  DWORD64 imageBase = 0;
  if (PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr)) {
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &establisher,
                     nullptr);
  }
}

bool platform::handOver() {
  Win32& w = win32();
  if (!state().watching.load()) return false;
  state().handedOver = true;
  SetEvent(w.crashEvent);
  WaitForSingleObject(w.doneEvent, 60000);
  return true;
}

// The process must not end while the watcher is still starting: Wine then reports the lost
// thread on standard error ("wine client error:..."). Waiting for the thread's end covers its
// start too.
bool platform::endWatcher(unsigned milliseconds) {
  Win32& w = win32();
  SetEvent(w.crashEvent);
  return WaitForSingleObject(w.watcherThread, milliseconds) == WAIT_OBJECT_0;
}

void detail::reportCrash() {
  detail::State& s = state();
  Win32& w = win32();
  openReport("crash");
  auto* pointers = static_cast<EXCEPTION_POINTERS*>(const_cast<void*>(s.fatal.exception));
  Resolver resolver;
  detail::CrashFacts facts{};
  facts.program = s.programName;
  facts.code = s.fatal.code;
  facts.name = s.fatal.name;
  facts.detail = s.fatal.detail;
  detail::ModuleRef module{};
  if (pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const std::uint64_t address = reinterpret_cast<std::uint64_t>(record.ExceptionAddress);
    const bool inModule = resolver.moduleOf(address, module);
    facts.accessParameters = static_cast<int>(record.NumberParameters);
    facts.access = record.NumberParameters >= 1 ? record.ExceptionInformation[0] : 0;
    facts.accessAddress = record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0;
    facts.hasLocation = true;
    facts.moduleName = inModule ? module.fileName : nullptr;
    facts.address = inModule ? address - module.base : address;
  }
  facts.threadId = s.fatal.threadId;
  facts.isMain = s.fatal.threadId == s.mainThreadId.load();
  char description[160] = "";
  if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, s.fatal.threadId)) {
    describeThread(thread, description);
    CloseHandle(thread);
  }
  facts.description = description;

  Sink sink;
  detail::emitCrashLine(sink, facts);
  detail::emitActivity(sink, "crash:");
  writeDump(s.fatal.threadId, pointers, "crash:");
  std::uint64_t frames[detail::kMaxFrames];
  const int count = walk(pointers ? *pointers->ContextRecord : w.captured, frames, detail::kMaxFrames);
  detail::printStack(sink, "crash:", frames, count, resolver);
  closeReport();
}

void platform::exitProcess(std::uint32_t code) {
  TerminateProcess(GetCurrentProcess(), code);
  for (;;) Sleep(1000);
}

void platform::sleepSeconds(unsigned seconds) { Sleep(seconds * 1000); }

void platform::sleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

void platform::writeLine(const char* line, std::size_t length) {
  Win32& w = win32();
  char buffer[detail::kLineSize + 2];
  std::memcpy(buffer, line, length);
  DWORD written = 0;
  if (w.reportFile) {
    buffer[length] = '\r';
    buffer[length + 1] = '\n';
    WriteFile(w.reportFile, buffer, static_cast<DWORD>(length + 2), &written, nullptr);
  }
  buffer[length] = '\n';
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), buffer, static_cast<DWORD>(length + 1), &written, nullptr);
}

void platform::openHangTestWindow() {
  CreateWindowExW(0, L"STATIC", L"Quillmere crash test", 0, 0, 0, 200, 100, nullptr, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
}

// ---- Installation --------------------------------------------------------------------------

void install(const char* programName, bool runSelfTest) {
  detail::State& s = state();
  Win32& w = win32();
  if (s.installed) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  s.installed = true;
  detail::copyText(s.programName, sizeof s.programName, programName);
  s.demangleSize = 4096;
  s.demangleBuffer = static_cast<char*>(std::malloc(s.demangleSize));
  std::set_terminate(detail::onTerminate);
  chooseFolder();

  s.mainThreadId = GetCurrentThreadId();
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &w.mainThread,
                       SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0)) {
    w.mainThread = nullptr;
  }

  w.miniDump = lookUp<MiniDumpWriteDumpFunction>(LoadLibraryW(L"dbghelp.dll"), "MiniDumpWriteDump");
  w.describe = lookUp<GetThreadDescriptionFunction>(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");

  w.crashEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  w.doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (w.crashEvent && w.doneEvent) {
    DWORD id = 0;
    w.watcherThread = CreateThread(nullptr, 512 * 1024, watcher, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (w.watcherThread) {
      s.watcherThreadId = id;
      s.watching = true;
    }
  }

  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);

  SetUnhandledExceptionFilter(unhandled);
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
  std::signal(SIGABRT, detail::onAbort);
  _set_purecall_handler(detail::onPureCall);
  _set_invalid_parameter_handler(onInvalidParameter);

  if (runSelfTest) detail::selfTest();
}

}  // namespace lumo::crash
