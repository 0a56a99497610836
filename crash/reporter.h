#pragma once
// The reports the watcher writes, and the watcher itself.

namespace lumo::crash::detail {


// Writes the crash report of the fatal record on this thread.
void reportCrash();
// The watcher thread's body.
void watch();

}  // namespace lumo::crash::detail
