#include "crash/crash.h"

namespace lumo::crash {

void install(const char*, bool) {
  // Placeholder until the reporter lands: no handlers, no watcher thread.
}

}  // namespace lumo::crash
