// The memory report of the application's process tree (each process with its
// role: the application, a web-view helper, or other) and the memory sampler, a
// thread that publishes a report as a MemorySample event every interval while a
// run goes on; a stop wakes it at once. A report reads a few
// files per process of the tree; the whole process table is scanned for new
// children at most once per kProcessTreeRescan.
//
// Thread safety: memory_report may be called from any thread (reports are
// serialised by the process table's lock). A MemorySampler is owned by one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/exec/run_event.hpp"

namespace kx {

inline constexpr std::uint64_t kMemorySampleIntervalMs = 150;
inline constexpr std::uint64_t kMemorySampleStepMs = 20;
// The longest time a report reuses the known members of the process tree before
// it scans every process again; members that ended leave at once.
inline constexpr std::chrono::milliseconds kProcessTreeRescan{1000};

// The role of a process that is not the application itself: web-view helpers by
// their WebKitGTK executable names, or by the web-view "--type=" argument rule;
// anything else is Other.
ProcessRole classify_process_role(std::string_view name, const std::vector<std::string>& args);

AppMemoryInfo memory_report();

// The 20 ms steps between two samples: interval / 20, at least 1.
std::uint64_t memory_sampler_steps(std::uint64_t interval_ms);

// The sampler's stop request, guarded by its own lock.
struct MemorySamplerStop {
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
};

class MemorySampler {
public:
  MemorySampler() = default;
  MemorySampler(MemorySampler&&) noexcept = default;
  MemorySampler& operator=(MemorySampler&& other) noexcept {
    if (this != &other) {
      stop();
      stop_flag_ = std::move(other.stop_flag_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  // Stops and waits for the thread.
  ~MemorySampler() { stop(); }

  // Sets the stop flag and waits for the thread; after it returns no further
  // sample of this sampler is published.
  void stop();

private:
  friend std::expected<MemorySampler, std::string> memory_sampler_start(std::optional<std::string>, std::uint64_t);
  std::shared_ptr<MemorySamplerStop> stop_flag_;
  std::thread thread_;
};

// Starts the sampler thread "kx-mem-sampler"; the first sample is published at
// once. The error is "cannot create the memory sampler thread".
std::expected<MemorySampler, std::string> memory_sampler_start(std::optional<std::string> run_id,
                                                               std::uint64_t interval_ms);

}  // namespace kx
