// Pins the calling thread (and the threads it starts afterwards) to the first n of
// the cores it may run on, so code that sizes itself by the usable cores can be
// run as on a smaller machine; the original cores come back on destruction.
#pragma once

#include <sched.h>

#include <cstddef>
#include <vector>

namespace kx::test {

class PinnedCores {
public:
  PinnedCores() {
    ::sched_getaffinity(0, sizeof(original_), &original_);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &original_)) cpus_.push_back(c);
  }
  PinnedCores(const PinnedCores&) = delete;
  PinnedCores& operator=(const PinnedCores&) = delete;
  ~PinnedCores() { ::sched_setaffinity(0, sizeof(original_), &original_); }

  // The cores there were to start with.
  std::size_t available() const { return cpus_.size(); }

  // False when there are not that many cores or the call fails.
  bool pin(std::size_t n) {
    if (n > cpus_.size()) return false;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus_[i], &mask);
    return ::sched_setaffinity(0, sizeof(mask), &mask) == 0;
  }

private:
  cpu_set_t original_;
  std::vector<int> cpus_;
};

}  // namespace kx::test
