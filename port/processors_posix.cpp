// The process's affinity on Linux.

#include <sched.h>

#include "port/processors.h"

namespace lumo::port {

unsigned ProcessorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace lumo::port
