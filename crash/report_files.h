#pragma once
// Report files: the report folder, the names of the text report and the minidump, publishing
// them without replacing any file, pruning old ones, and the open report that lines go to.

#include <cstddef>
#include <cstdint>

#include "crash/state.h"

namespace lumo::crash::detail {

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

// Makes room for one more report: deletes the oldest "<program>-<kind>-*.<ext>" files until
// fewer than `keep` remain (names carry the time, so the oldest sorts first), so that with the
// report about to be written `keep` are there; stops when a deletion fails. Temporaries do not
// count.
void prune(ReportFolder& folder, const char* program, const char* kind, const char* extension,
           int keep);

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


// Path text: its length, and whether two paths are the same text.
std::size_t pathLength(const PathChar* text);
bool samePath(const PathChar* a, const PathChar* b);

}  // namespace lumo::crash::detail
