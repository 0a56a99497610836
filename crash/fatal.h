#pragma once
// The fatal sequence: the one report of the process, handed to the watcher or written where the
// event happened, and the handlers that lead there.

#include <cstdint>

namespace lumo::crash::detail {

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

// Ends the process after a fatal event's report, first waiting for Enter when the program asked
// for its window to be held (holdWindowAfterReport).
[[noreturn]] void endProcess(std::uint32_t code);


}  // namespace lumo::crash::detail
