// The cores this process may run on: those of its CPU affinity (taskset, cgroup
// cpusets), not every core the machine has online.
#pragma once

namespace kx {

// At least 1.
unsigned usable_cores();

}  // namespace kx
