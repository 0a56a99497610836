#pragma once
// What the reporter asks of the operating system. platform_win32.cpp and platform_posix.cpp
// implement these functions; nothing else in the reporter calls the system.

#include <cstddef>
#include <cstdint>

// What each system provides.
namespace lumo::crash::platform {

std::uint32_t currentThreadId();
// Called by fatal before the report: take what the report needs from the failing thread (its
// register context, or its stack where the walk must run on the thread itself).
void captureFailingThread(const void* exception);
// Hands the report to the watcher and waits for it; false when there is no watcher.
bool handOver();
// Wakes the watcher (after stopWatcher is set) and waits up to the given time for it to end;
// true when it has ended.
bool endWatcher(unsigned milliseconds);
[[noreturn]] void exitProcess(std::uint32_t code);
void sleepSeconds(unsigned seconds);
void sleepMilliseconds(unsigned milliseconds);
// Writes a line to the open report file, if any, and to standard error.
void writeLine(const char* line, std::size_t length);
// The self test's hang: a window that the main thread will not serve (none where console
// programs cannot have one).
void openHangTestWindow();

}  // namespace lumo::crash::platform
