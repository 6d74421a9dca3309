/*
 * Counts the CPUs in the calling thread's affinity mask; if that fails, takes the online count, or
 * 1 if unknown.
 */
#include "platform/usable_cores.hpp"

#include <sched.h>

#include <thread>

namespace kx {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

}  // namespace kx
