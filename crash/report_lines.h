#pragma once
// The lines of a report: formatting, the crash, hang and activity lines, and the frame printer.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "crash/state.h"
#include "crash/symbols.h"

namespace lumo::crash::detail {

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

// ---- Frames --------------------------------------------------------------------------------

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

}  // namespace lumo::crash::detail
