// The process's affinity mask on Windows (one processor group: at most 64 processors).

#include <windows.h>

#include <bit>
#include <cstdint>

#include "port/processors.h"

namespace lumo::port {

unsigned ProcessorsAvailable() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

}  // namespace lumo::port
