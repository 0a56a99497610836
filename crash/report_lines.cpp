// The lines of a report, the same on every system: formatting, the crash, hang and activity
// lines, the frame printer, and the names of fatal codes.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crash/crash.h"
#include "crash/report_files.h"
#include "crash/report_lines.h"

namespace lumo::crash {

namespace detail {

// ---- Lines ---------------------------------------------------------------------------------

void vemitTo(LineSink& sink, const char* format, std::va_list arguments) {
  char line[kLineSize];
  const int written = std::vsnprintf(line, sizeof line, format, arguments);
  // A negative result is a formatting error; the line is dropped, as the buffer's content cannot
  // be relied on.
  if (written < 0) return;
  // vsnprintf returns the length the full text would have had. A longer text was cut to kLineSize
  // - 1 characters, and that is the length to pass on.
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
// Leads from the formatting code to writeLine, so the same line functions serve the real report
// and any other sink.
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

// Builds the optional parts first, each empty when its fact is missing, and then joins them in one
// call so that the crash is told on a single line.
void emitCrashLine(LineSink& sink, const CrashFacts& f) {
  const char* name = f.name ? f.name : exceptionName(f.code);
  // Catches both an empty given name and a code the table does not know.
  if (name[0] == '\0') name = "unhandled exception";

  char detail[300] = "";
  // Both the kind of access and the address must have been recorded. Access 0 at address 0x10
  // gives " (reading 0x10)"; this takes precedence over f.detail.
  if (f.code == 0xC0000005 && f.accessParameters >= 2) {
    const char* kind = f.access == 0 ? "reading" : f.access == 8 ? "executing" : "writing";
    std::snprintf(detail, sizeof detail, " (%s 0x%llx)", kind, static_cast<unsigned long long>(f.accessAddress));
  } else if (f.detail && f.detail[0] != '\0') {
    std::snprintf(detail, sizeof detail, ": %s", f.detail);
  }

  char location[200] = "";
  // With a module, address is an offset and is printed as "name+0x..."; without one it is printed
  // as an absolute address.
  if (f.hasLocation && f.moduleName) {
    std::snprintf(location, sizeof location, " at %s+0x%llx", f.moduleName,
                  static_cast<unsigned long long>(f.address));
  } else if (f.hasLocation) {
    std::snprintf(location, sizeof location, " at 0x%llx", static_cast<unsigned long long>(f.address));
  }

  const bool described = f.description && f.description[0] != '\0';
  // Example: "crash: demo crashed: access violation (reading 0x10) (0xC0000005) at
  // demo.exe+0x1a2b, thread 42 (main)". A description follows in quotes.
  emitTo(sink, "crash: %s crashed: %s%s (0x%08X)%s, thread %u%s%s%s%s", f.program, name, detail,
         static_cast<unsigned>(f.code), location, static_cast<unsigned>(f.threadId), f.isMain ? " (main)" : "",
         described ? " \"" : "", described ? f.description : "", described ? "\"" : "");
}

void emitActivity(LineSink& sink, const char* prefix) {
  ActivityTrail& a = activity();
  if (a.context[0] != '\0') emitTo(sink, "%s   doing: %s", prefix, a.context);
  // Read once, so that the start and the end of the loop come from the same value.
  const std::uint32_t count = a.count.load();
  // The notes form a ring of eight slots. With a count of 11, first is 3 and notes 3 to 10 are
  // read from slots 3 to 7 and then 0 to 2.
  const std::uint32_t first = count > 8 ? count - 8 : 0;
  for (std::uint32_t i = first; i < count; ++i) emitTo(sink, "%s   event: %s", prefix, a.notes[i % 8]);
}

void emitMainThreadEnded(LineSink& sink, const char* program, std::uint32_t exitCode) {
  const char* name = exceptionName(exitCode);
  // A known code adds its name, as in "(0xC00000FD, stack overflow)"; for an unknown one the comma
  // is left out too.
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
  // Without a module there is no offset to show and no symbol to look up, so the line ends with
  // the absolute address.
  if (!resolver.moduleOf(address, module)) {
    std::snprintf(line, sizeof line, "%s   #%d 0x%llx", prefix, index, static_cast<unsigned long long>(address));
    return;
  }
  const std::uint64_t rva = address - module.base;
  // A return address belongs to the call before it, which may be the last instruction of its
  // function: look up the byte before it, then show the offset of the return address itself.
  const bool before = isReturn && address != module.base;
  SymbolHit hit{};
  // A return address at offset 0x500 is looked up at 0x4ff. At the module's base nothing is
  // subtracted, since the offset would wrap below zero.
  const bool found = resolver.symbolAt(module, before ? rva - 1 : rva, hit) && hit.name;
  const int head = std::snprintf(line, sizeof line, "%s   #%d %s+0x%llx", prefix, index, module.fileName,
                                 static_cast<unsigned long long>(rva));
  // The line already holds the module and offset, so it remains usable when there is no symbol or
  // no space left.
  if (!found || head < 0 || static_cast<std::size_t>(head) >= sizeof line - 1) return;

  char offset[24];
  // Adds back the byte subtracted for the lookup: a hit at offset 0x2f is shown as "+0x30".
  const int tail = std::snprintf(offset, sizeof offset, "+0x%llx",
                                 static_cast<unsigned long long>(hit.offset + (before ? 1 : 0)));
  // The name gives way to the offset: a demangled name can be far longer than the line.
  const long room = static_cast<long>(sizeof line - 1) - head - 1 - tail;
  // The space, the offset and the terminator are already deducted. With nothing left for the name,
  // the symbol is omitted altogether.
  if (room <= 0) return;
  // With 30 characters of room, a name of 200 is cut to 30 and the offset still follows in full.
  const std::size_t nameLength = std::min<std::size_t>(std::strlen(hit.name), static_cast<std::size_t>(room));
  char* out = line + head;
  *out++ = ' ';
  std::memcpy(out, hit.name, nameLength);
  out += nameLength;
  // The extra byte copies the terminator, which the line needs because the earlier one was
  // overwritten.
  std::memcpy(out, offset, static_cast<std::size_t>(tail) + 1);
}

void printStack(LineSink& sink, const char* prefix, const std::uint64_t* frames, int count,
                FrameResolver& resolver) {
  emitTo(sink, "%s   stack:", prefix);
  char line[kLineSize];
  // The loop has no step of its own: each branch must advance i, by one frame or past a whole run.
  for (int i = 0; i < count;) {
    // Shortens the output of deep recursion. Frames A, A, A, B print #0, then "2 more times", then
    // #3, so the numbers still give the true depth.
    if (i > 0 && frames[i] == frames[i - 1]) {
      const std::uint64_t repeated = frames[i - 1];
      int repeats = 0;
      for (; i < count && frames[i] == repeated; ++i) ++repeats;
      emitTo(sink, "%s   (the frame above %d more times)", prefix, repeats);
      continue;
    }
    // Frame 0 is taken as the exact address, the others as return addresses.
    describeFrame(line, prefix, i, frames[i], i > 0, resolver);
    sink.write(line, std::strlen(line));
    ++i;
  }
}

}  // namespace detail

// The results are string literals, so the lookup allocates nothing and callers may keep the
// pointer.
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
    // Empty rather than null, because callers test the first character without checking the
    // pointer.
    default: return "";
  }
}

}  // namespace lumo::crash
