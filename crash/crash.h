#pragma once
// Crash and hang reporter, installed first by each of the three programs. It turns every way a console
// program can die (a fault, a stack overflow, std::terminate, abort(), a pure virtual call, an
// invalid parameter to the C run time, the main thread ending on its own) into a few lines on
// standard error and, when a report folder is available, the same lines in a text file plus a
// minidump (Windows). A watcher thread writes the reports and watches the program's window for
// hangs.
//
// Environment: QUILLMERE_CRASH_DIR (report folder), QUILLMERE_NO_HANG_WATCH (no hang reports),
// QUILLMERE_CRASH_TEST (self test: segv, abort, terminate, stack, hang).

#include <cstdint>

namespace lumo::crash {

// Installs the reporter under the program's name (cut to 63 characters) and, when asked, runs
// the self test. A second call does nothing.
void install(const char* programName, bool runSelfTest);

// Called by the program's entry when its body has returned: the watcher thread ends before the
// process does (a report it is writing is finished first, however long that takes), so that the
// process never ends while the watcher is still starting or under a report. When a fatal event
// is being reported, it does not return: the failing thread ends the process. Fatal events after
// it are reported on the failing thread itself. Does nothing before install or a second time.
void finish();

// For a program whose console window closes with it (started from Explorer): after a fatal
// event's report, the process asks for Enter on the console and waits, its other threads
// stopped, before it ends, so that the report stays readable in the window.
void holdWindowAfterReport();

// Whether a fatal event is being reported: a status line that redraws itself stops, so that it
// does not run through the report.
bool reporting();

// Writes a note (at most 159 characters) into the next slot of the ring of eight that every
// report shows.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the context text (at most 191 characters) that every report shows.
void context(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The readable name of a fatal code; empty for codes without one.
const char* exceptionName(std::uint32_t code);

}  // namespace lumo::crash
