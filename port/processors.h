#pragma once
// The processors this process may run on: its affinity, which a container or `taskset` narrows,
// not every processor the machine has. 0 when the system does not say. One file per system
// (processors_win32.cpp, processors_posix.cpp).

namespace lumo::port {

unsigned ProcessorsAvailable();

}  // namespace lumo::port
