#pragma once
// The reporter's inside: the state every report reads, the activity trail, and the report logic
// that is the same on every system (installation, the watcher's loop, the crash, hang and
// main-thread reports, line formats, report files, names and pruning, the frame printer and its
// module cache, the symbol readers, the hang episode). Only platform_win32.cpp and
// platform_posix.cpp call the operating system; they implement namespace `platform`
// (platform.h).
//
// Nothing here may need a destructor: the watcher thread can still run while static objects are
// destroyed (a program that ends through exit()), and it reads this state until the process is
// gone. Nothing in a report path
// allocates from the heap either, except the demangler (which the report runs on a healthy
// thread, never while another thread is suspended).

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumo::crash::detail {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

inline constexpr std::size_t kLineSize = 510;  // a line holds at most 509 characters
inline constexpr std::size_t kPathSize = 520;
inline constexpr int kMaxFrames = 48;
inline constexpr int kKeepReports = 5;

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

// ---- Lines ---------------------------------------------------------------------------------

// Receives finished report lines (without a line end).
struct LineSink {
  virtual void write(const char* line, std::size_t length) = 0;

 protected:
  ~LineSink() = default;
};

void emitTo(LineSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vemitTo(LineSink& sink, const char* format, std::va_list arguments);
// Writes to the open report file, if any, and to standard error.
void emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The sink that emit writes to.
LineSink& reportLines();

// The facts of the first line of a crash report.
struct CrashFacts {
  const char* program;
  std::uint32_t code;
  const char* name;    // null: the name table decides
  const char* detail;  // may be empty
  int accessParameters;     // parameters of an access violation's record (0 when none)
  std::uint64_t access;     // first parameter: 0 reading, 8 executing, else writing
  std::uint64_t accessAddress;
  bool hasLocation;         // a faulting address is known
  const char* moduleName;   // null: no module holds the address
  std::uint64_t address;    // the faulting address, or its offset in the module
  std::uint32_t threadId;
  bool isMain;
  const char* description;  // may be null or empty
};

void emitCrashLine(LineSink& sink, const CrashFacts& facts);
// The doing line and the notes, oldest first, each with the prefix ("crash:" or "hang:").
void emitActivity(LineSink& sink, const char* prefix);
void emitMainThreadEnded(LineSink& sink, const char* program, std::uint32_t exitCode);
void emitHangLine(LineSink& sink, const char* program, std::uint32_t seconds, std::uint32_t threadId,
                  bool isMain, const char* description);
void emitRespondsAgain(LineSink& sink, const char* program, std::uint32_t seconds);

// ---- Symbols and frames --------------------------------------------------------------------

// A symbol found for an address: its name (terminated) and the address's offset from it.
struct SymbolHit {
  const char* name;
  std::uint64_t offset;
  char shortName[9];  // holds an eight-byte inline name with its terminator
};

// The readable form of a mangled name ("_Z..."), in the reporter's demangling buffer; other
// names, and names that do not demangle, as they are.
const char* demangle(const char* name);

// The symbol table of a PE file (COFF records of 18 bytes and the long-name table after them),
// read from the file's bytes. Lookups take addresses relative to the image base.
class Symbols {
 public:
  bool load(std::span<const std::uint8_t> file);
  bool find(std::uint64_t rva, SymbolHit& hit) const;

 private:
  struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t characteristics;
  };
  Section sections_[96] = {};
  std::uint16_t sectionCount_ = 0;
  const std::uint8_t* symbols_ = nullptr;
  std::uint32_t symbolCount_ = 0;
  const std::uint8_t* strings_ = nullptr;
  std::uint32_t stringSize_ = 0;
};

// The symbol table of an ELF64 file (.symtab, or .dynsym when the file was stripped), read from
// the file's bytes. Lookups take addresses relative to the load bias (st_value space).
class ElfSymbols {
 public:
  bool load(std::span<const std::uint8_t> file);
  bool find(std::uint64_t rva, SymbolHit& hit) const;

 private:
  std::span<const std::uint8_t> file_;
  const std::uint8_t* symbols_ = nullptr;
  std::uint64_t symbolCount_ = 0;
  const std::uint8_t* strings_ = nullptr;
  std::uint64_t stringSize_ = 0;
  std::uint64_t sectionOffset_ = 0;  // section header table
  std::uint32_t sectionCount_ = 0;
};

struct ModuleRef {
  std::uint64_t base;
  char fileName[160];  // without folder, UTF-8; "?" when unknown
};

// What the frame printer asks of the platform: which module holds an address, and the
// (demangled) symbol at an address relative to that module.
struct FrameResolver {
  virtual bool moduleOf(std::uint64_t address, ModuleRef& module) = 0;
  virtual bool symbolAt(const ModuleRef& module, std::uint64_t rva, SymbolHit& hit) = 0;

 protected:
  ~FrameResolver() = default;
};

// One frame line, the symbol name shortened to fit the line (the offset never).
void describeFrame(char (&line)[kLineSize], const char* prefix, int index, std::uint64_t address,
                 bool isReturn, FrameResolver& resolver);
// The heading and the frames, innermost first; a run of equal frames becomes one line.
void printStack(LineSink& sink, const char* prefix, const std::uint64_t* frames, int count,
                FrameResolver& resolver);

// ---- Report files --------------------------------------------------------------------------

struct ReportTime {
  unsigned year, month, day, hour, minute, second;
};

// "<folder>/<program>-<kind>-YYYY-MM-DD-HHMMSS[-copy].<ext>[.tmp]": copy 1 has no number;
// temporaries carry ".tmp" until they are complete. False when the name does not fit.
bool reportName(PathChar* out, std::size_t capacity, const PathChar* folder, const char* program,
                const char* kind, const ReportTime& time, unsigned copy, const char* extension,
                bool temporary);

enum class MoveResult { Moved, TargetExists, Failed };

// Gives a finished temporary its final name without replacing any file: the name in `final`,
// or else the first free "-2", "-3"... copy of it (inserted before the extension). `final`
// receives the name used. False when the move failed.
bool publish(const PathChar* temporary, PathChar* final, std::size_t capacity,
             MoveResult (*move)(const PathChar* from, const PathChar* to));

// The report folder as prune sees it: its file names and deletion.
struct NameVisitor {
  virtual void visit(const PathChar* name) = 0;

 protected:
  ~NameVisitor() = default;
};
struct ReportFolder {
  virtual void list(NameVisitor& visitor) = 0;
  virtual bool remove(const PathChar* name) = 0;

 protected:
  ~ReportFolder() = default;
};

// Deletes the oldest "<program>-<kind>-*.<ext>" files until fewer than keep + 1 remain (names
// carry the time, so the oldest sorts first); stops when a deletion fails. Temporaries do not
// count.
void prune(ReportFolder& folder, const char* program, const char* kind, const char* extension,
           int keep);

// ---- Hang episodes -------------------------------------------------------------------------

struct HangWatch {
  std::uint32_t since;  // tick of the first unanswered probe of this episode (when it was sent)
  bool reported;
  bool dumped;
};

enum class Probe { NoWindow, Answered, Unanswered };

struct HangEvent {
  enum Kind { None, Hung, RespondsAgain } kind;
  std::uint32_t seconds;
};

// One probe's outcome: sentTick is when the probe was sent, nowTick when its answer (or time-out)
// came. An episode is reported once, after 10 s without an answer.
HangEvent hangStep(HangWatch& watch, Probe probe, std::uint32_t sentTick, std::uint32_t nowTick);

// ---- Fatal events --------------------------------------------------------------------------

// Takes the one report of the process (or waits/ends when another event has it) and ends the
// process with exitCode.
[[noreturn]] void fatal(const void* exception, std::uint32_t code, const char* name, const char* detail,
                        std::uint32_t exitCode);

void onTerminate();
void onAbort(int);
void onPureCall();

// Hands the report to the watcher and waits for it, without a time limit; false when there is
// no watcher, or when it ended without taking the report.
bool handOver();

// The self test driven by QUILLMERE_CRASH_TEST.
void selfTest();

// ---- Reports -------------------------------------------------------------------------------

// The report folder: QUILLMERE_CRASH_DIR, else Quillmere/logs in the system's state folder.
void chooseFolder();
// Opens the text report of a kind ("crash" or "hang") and chooses the minidump's name; with no
// folder, or when the file cannot be made, lines go to standard error only.
void openReport(const char* kind);
void closeReport();
// Writes a line to the open report file, if any, and to standard error.
void writeLine(const char* line, std::size_t length);
// Writes the minidump chosen by openReport, where the system has them.
void writeDump(std::uint32_t threadId, const void* exception, const char* prefix);

// Writes the crash report of the fatal record on this thread.
void reportCrash();
// The watcher thread's body.
void watch();

// Path text: its length, and whether two paths are the same text.
std::size_t pathLength(const PathChar* text);
bool samePath(const PathChar* a, const PathChar* b);

}  // namespace lumo::crash::detail
