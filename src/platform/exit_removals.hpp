// Files to remove when the process ends before their owners could: temporary
// files that a second termination request, or an exit past a stuck run, would
// otherwise leave behind. A registration lives as long as its `ExitRemoval`;
// `remove_exit_removals` unlinks every registered path and may be called from a
// signal handler (it takes no lock and allocates nothing).
//
// Thread safety: registrations may be made and dropped from any thread. At most
// 4096 files are registered at once; one more is simply not registered (its owner
// still removes it on every ordinary path).
#pragma once

#include <string_view>

namespace kx {

class ExitRemoval {
public:
  ExitRemoval() = default;
  explicit ExitRemoval(std::string_view path);
  ExitRemoval(ExitRemoval&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  ExitRemoval& operator=(ExitRemoval&& other) noexcept;
  ExitRemoval(const ExitRemoval&) = delete;
  ExitRemoval& operator=(const ExitRemoval&) = delete;
  // Drops the registration; the file itself is not touched.
  ~ExitRemoval() { release(); }
  void release() noexcept;

private:
  int slot_ = -1;
};

// Unlinks every registered file; async-signal-safe. The registrations stay.
void remove_exit_removals() noexcept;

}  // namespace kx
