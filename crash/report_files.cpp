// Where reports go: the report folder, the names of the text report and the minidump, the text
// report that every line is copied into, and the minidump beside it. Both files are written under
// a temporary name and then given their final name without replacing any file, so that no
// report ever replaces another; old reports are pruned.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "crash/platform.h"
#include "crash/report_files.h"
#include "crash/report_lines.h"

namespace lumo::crash::detail {

// ---- Names, publishing and pruning ---------------------------------------------------------

namespace {

// Appends narrow text to a path buffer; false when it does not fit.
struct PathWriter {
  PathChar* out;
  std::size_t capacity;
  // Counts characters without the terminator. It stays below capacity, because put keeps one place
  // free.
  std::size_t length = 0;
  // Goes false at the first character that does not fit and is not set back, so a caller may add
  // every part and test once at the end.
  bool ok = true;

  void add(const char* text) {
    // The step through unsigned char keeps bytes above 127 from turning into negative values when
    // PathChar is wider than char.
    for (; *text; ++text) put(static_cast<PathChar>(static_cast<unsigned char>(*text)));
  }
#ifdef _WIN32
  void add(const PathChar* text) {
    for (; *text; ++text) put(*text);
  }
#endif
  void put(PathChar c) {
    // Room is needed for the character and its terminator: with capacity 4, three characters fit
    // and the fourth is refused. The text written so far stays terminated.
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
  // A text shorter than the prefix ends the loop safely, since its terminator differs from the
  // next prefix character.
  for (; *prefix; ++text, ++prefix) {
    if (static_cast<unsigned long>(*text) != static_cast<unsigned char>(*prefix)) return false;
  }
  return true;
}

// Orders by character value, without regard to locale. The fixed-width, zero-padded stamps in
// report names make this order follow their time.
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
  // With no room even for a terminator nothing is written; otherwise out starts as an empty
  // string.
  if (capacity == 0) return false;
  out[0] = 0;
  PathWriter w{out, capacity};
  char stamp[64];
  // The remainders cap each field's width, so the stamp has 18 characters whatever the time holds.
  // 5 March 2024, 07:08:09 gives "-2024-03-05-070809".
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
  // Tries up to 99 names in turn and lets the move itself report a taken one. On every false
  // return the caller's name is left unchanged.
  const std::size_t n = pathLength(final);
  if (n + 1 > kPathSize) return false;
  PathChar base[kPathSize];
  std::size_t dot = n;
  // Runs through the terminator and leaves dot at the last '.', where the copy number goes.
  // Without any '.', dot stays n and the number is appended.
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
    // The number can make the name longer than the original, so it is checked against the caller's
    // buffer before the move; afterwards it would be too late to report the name.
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
    if (oldest.count < keep || !folder.remove(oldest.name)) return;
  }
}

// ---- The report folder and the open report -------------------------------------------------

namespace {

// The state that openReport sets up and that writeLine, writeDump and closeReport then use.
struct ReportFiles {
  platform::File report;  // the open text report, or none
  PathChar reportTemp[kPathSize];
  PathChar reportFinal[kPathSize];
  PathChar dumpTemp[kPathSize];
  PathChar dumpFinal[kPathSize];  // empty: no dump
};
// With a trivial destructor the static object in files() is not torn down at exit, so a report can
// still be written then.
static_assert(std::is_trivially_destructible_v<ReportFiles>);

ReportFiles& files() {
  static ReportFiles f{platform::kNoFile, {}, {}, {}, {}};
  return f;
}

// "<folder><separator><name>" into out; false when it does not fit. Narrow names are ASCII.
template <class Char>
bool join(PathChar* out, std::size_t capacity, const PathChar* folder, const Char* name) {
  std::size_t n = 0;
  auto put = [&](PathChar c) {
    if (n + 1 >= capacity) return false;
    out[n++] = c;
    return true;
  };
  for (; *folder; ++folder) {
    if (!put(*folder)) return false;
  }
  if (!put(platform::kSeparator)) return false;
  for (; *name; ++name) {
    if (!put(static_cast<PathChar>(*name))) return false;
  }
  // Only a complete path gets its terminator; after a failure out must not be read as a string.
  out[n] = 0;
  return true;
}

// Connects prune to the real file system. The folder pointer is borrowed and must outlive this
// object.
struct SystemFolder final : ReportFolder {
  const PathChar* folder;
  void list(NameVisitor& visitor) override { platform::listFolder(folder, visitor); }
  bool remove(const PathChar* name) override {
    PathChar path[kPathSize + 260];
    // A path that does not fit counts as a failed removal, which makes prune stop.
    return join(path, sizeof path / sizeof path[0], folder, name) && platform::removeFile(path);
  }
};

}  // namespace

// Leaves s.folder empty when no folder can be determined; openReport takes that as a report
// without files.
void chooseFolder() {
  State& s = state();
  const std::size_t n = platform::environment("QUILLMERE_CRASH_DIR", s.folder, kPathSize);
  // The setting is used only when its length is from 1 to 519; otherwise the default folder is
  // built.
  if (n >= 1 && n <= 519) return;
  s.folder[0] = 0;
  PathChar base[kPathSize];
  PathChar quillmere[kPathSize + 16];
  if (!platform::stateFolder(base, kPathSize) || !join(quillmere, kPathSize + 16, base, "Quillmere")) return;
  platform::makeFolder(quillmere);
  // A failed join leaves unterminated text behind, so the folder is made empty again.
  if (!join(s.folder, kPathSize, quillmere, "logs")) s.folder[0] = 0;
}

// The first copy number whose final names are free and whose temporary text file could be
// created exclusively.
namespace {

// The lines a report file begins with, before the report's own: what ran, how it was started,
// and on which system, so that a report sent in says what it came from. They go to the file
// only; standard error has seen the command line already.
void writeHeader(platform::File file) {
  const State& s = state();
  char line[kLineSize + sizeof platform::kLineEnd];
  const auto write = [&](const char* label, const char* text) {
    const int length = std::snprintf(line, sizeof line, "%s%s%s", label, text, platform::kLineEnd);
    if (length > 0) platform::writeFile(file, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
  };
  write(s.programName, " " LUMO_VERSION);
  write("command line: ", s.commandLine);
  write("system: ", s.systemVersion);
}

}  // namespace

void openReport(const char* kind) {
  State& s = state();
  ReportFiles& f = files();
  f.report = platform::kNoFile;
  f.dumpFinal[0] = 0;
  if (s.folder[0] == 0) return;
  platform::makeFolder(s.folder);
  SystemFolder folder;
  folder.folder = s.folder;
  if (platform::kMinidumps) prune(folder, s.programName, kind, "dmp", kKeepReports);
  prune(folder, s.programName, kind, "txt", kKeepReports);
  const ReportTime time = platform::localTime();
  for (unsigned copy = 1; copy < 100; ++copy) {
    auto name = [&](PathChar* out, const char* extension, bool temporary) {
      return reportName(out, kPathSize, s.folder, s.programName, kind, time, copy, extension, temporary);
    };
    if (!name(f.reportFinal, "txt", false) || !name(f.reportTemp, "txt", true) ||
        (platform::kMinidumps && (!name(f.dumpFinal, "dmp", false) || !name(f.dumpTemp, "dmp", true)))) {
      f.dumpFinal[0] = 0;
      return;
    }
    if (platform::exists(f.reportFinal) || (platform::kMinidumps && platform::exists(f.dumpFinal))) continue;
    std::uint32_t error = 0;
    switch (platform::createExclusive(f.reportTemp, true, f.report, error)) {
      case platform::Creation::Created:
        writeHeader(f.report);
        return;
      case platform::Creation::Exists: continue;
      // Without a text file the lines still go to standard error and the dump is attempted.
      case platform::Creation::Failed: return;
    }
  }
  f.dumpFinal[0] = 0;
}

void closeReport() {
  ReportFiles& f = files();
  if (f.report == platform::kNoFile) return;
  // The file is closed before it is renamed, and the handle is reset so that a second call does
  // nothing.
  platform::closeFile(f.report);
  f.report = platform::kNoFile;
  publish(f.reportTemp, f.reportFinal, kPathSize, platform::moveNoReplace);
}

void writeLine(const char* line, std::size_t length) {
  ReportFiles& f = files();
  // Holds the line plus either line end; length must not exceed kLineSize.
  char buffer[kLineSize + sizeof platform::kLineEnd];
  std::memcpy(buffer, line, length);
  if (f.report != platform::kNoFile) {
    std::memcpy(buffer + length, platform::kLineEnd, sizeof platform::kLineEnd - 1);
    platform::writeFile(f.report, buffer, length + sizeof platform::kLineEnd - 1);
  }
  // The platform's line end was needed only for the file; standard error gets a plain newline over
  // it.
  buffer[length] = '\n';
  platform::writeStandardError(buffer, length + 1);
}

// Call it between openReport and closeReport: the first chooses the names, and the lines emitted
// here reach the text report only while it is open.
void writeDump(std::uint32_t threadId, const void* exception, const char* prefix) {
  ReportFiles& f = files();
  if (!platform::canWriteMinidump() || f.dumpFinal[0] == 0) return;
  platform::File file = platform::kNoFile;
  std::uint32_t error = 0;
  if (platform::createExclusive(f.dumpTemp, false, file, error) != platform::Creation::Created) {
    emit("%s minidump: could not create it (Windows error %lu)", prefix, static_cast<unsigned long>(error));
    return;
  }
  const bool written = platform::writeMinidump(file, threadId, exception, error);
  // Closed on both paths, before the temporary is removed or renamed.
  platform::closeFile(file);
  if (!written) {
    platform::removeFile(f.dumpTemp);
    emit("%s minidump: could not write it (error 0x%lx)", prefix, static_cast<unsigned long>(error));
    return;
  }
  // Should the final name be taken meanwhile, the dump keeps its temporary name.
  if (!publish(f.dumpTemp, f.dumpFinal, kPathSize, platform::moveNoReplace)) {
    std::memcpy(f.dumpFinal, f.dumpTemp, sizeof f.dumpFinal);
  }
  // One UTF-16 unit needs at most three bytes in UTF-8, hence the factor.
  char path[kPathSize * 3];
  platform::toUtf8(f.dumpFinal, path, sizeof path);
  emit("%s minidump: %s", prefix, path);
}

}  // namespace lumo::crash::detail
