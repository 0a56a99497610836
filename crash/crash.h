#pragma once
// Crash and hang reporter, installed first by both programs.

namespace lumo::crash {

// Installs the reporter under the program's name; a second call does nothing.
// The reporter itself is not built yet: this placeholder installs nothing.
void install(const char* programName, bool runSelfTest);

}  // namespace lumo::crash
