// Pins the calling thread, and so the threads it starts, to a few of the cores it
// may run on, as taskset does: nodes then count those cores for their workers.
#pragma once

#include <sched.h>

#include <cstddef>
#include <vector>

namespace kx::test {

// The cores the calling thread may run on now.
inline std::vector<int> usable_cpu_list() {
  cpu_set_t mask;
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof(mask), &mask) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mask)) cpus.push_back(c);
  return cpus;
}

// For its scope, the calling thread runs on the first `cores` cores of those it
// had (all of them when it had fewer); then on those it had again.
class PinnedCores {
public:
  explicit PinnedCores(std::size_t cores) {
    ::sched_getaffinity(0, sizeof(original_), &original_);
    const std::vector<int> cpus = usable_cpu_list();
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (std::size_t i = 0; i < cores && i < cpus.size(); ++i) CPU_SET(cpus[i], &mask);
    ::sched_setaffinity(0, sizeof(mask), &mask);
  }
  PinnedCores(const PinnedCores&) = delete;
  PinnedCores& operator=(const PinnedCores&) = delete;
  ~PinnedCores() { ::sched_setaffinity(0, sizeof(original_), &original_); }

private:
  cpu_set_t original_;
};

}  // namespace kx::test
