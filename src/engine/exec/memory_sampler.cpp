/*
 * Measures the memory of the application's process tree and publishes it at intervals from a
 * background thread. Each report takes the tree from a cached list of process ids or a fresh scan,
 * gives every process a role and sums the figures. The sampler thread and its owner share only a
 * small stop state on the heap, which is why a sampler can be moved while its thread runs.
 */
#include "engine/exec/memory_sampler.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <system_error>

#include "engine/exec/event_bus.hpp"
#include "platform/process_info.hpp"

namespace kx {
namespace {

bool is_webview_role(ProcessRole role) {
  return role == ProcessRole::WebKitWeb || role == ProcessRole::WebKitNetwork || role == ProcessRole::WebKitGpu ||
         role == ProcessRole::WebViewBrowser;
}

void memory_sampler_loop(std::shared_ptr<MemorySamplerStop> stop, std::optional<std::string> run_id,
                         std::uint64_t interval_ms) {
  set_current_thread_name("kx-mem-sampler");
  // Whole steps only: the default 150 ms becomes 7 steps of 20 ms, so the wait is 140 ms.
  const auto interval = std::chrono::milliseconds(memory_sampler_steps(interval_ms) * kMemorySampleStepMs);
  for (;;) {
    AppMemoryInfo report = memory_report();
    // Read out before the report is moved into the event.
    std::uint64_t rss = report.total_rss, timestamp = report.timestamp;
    event_bus_publish(MemorySample{run_id, rss, timestamp, std::move(report)});
    std::unique_lock lock(stop->mutex);
    // The condition is tested under the lock before waiting, so a stop requested while the sample
    // was being published ends the loop without another interval.
    if (stop->changed.wait_for(lock, interval, [&] { return stop->requested; })) return;
  }
}

}  // namespace

ProcessRole classify_process_role(std::string_view name, const std::vector<std::string>& args) {
  // The WebKitGTK helpers of the desktop's web view.
  if (name == "WebKitWebProcess") return ProcessRole::WebKitWeb;
  if (name == "WebKitNetworkProcess") return ProcessRole::WebKitNetwork;
  if (name == "WebKitGPUProcess") return ProcessRole::WebKitGpu;
  std::string lower(name);
  // The unsigned char parameter matters: tolower is undefined for negative char values, which
  // bytes above 127 can be.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!lower.starts_with("msedgewebview2")) return ProcessRole::Other;
  auto type = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--type="); });
  // The helpers carry a type argument; the web view's main process has none.
  if (type == args.end()) return ProcessRole::WebViewBrowser;
  if (*type == "--type=renderer") return ProcessRole::WebKitWeb;
  if (*type == "--type=gpu-process") return ProcessRole::WebKitGpu;
  if (*type == "--type=utility") {
    bool network = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a.find("network.mojom.NetworkService") != std::string::npos;
    });
    return network ? ProcessRole::WebKitNetwork : ProcessRole::Other;
  }
  return ProcessRole::Other;
}

namespace {

// The process tree is found by a scan of every process of the machine; between
// scans (at most one a second) the known members are read again directly.
std::vector<ProcessFigures> current_process_tree() {
  static std::mutex mutex;
  static std::vector<std::uint32_t> known;
  static std::chrono::steady_clock::time_point scanned_at;
  const std::uint32_t root = current_process_id();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  std::vector<ProcessFigures> tree;
  // The time is taken before the lock, so another thread may have scanned later than it; the
  // difference is then negative and the list is still reused.
  if (!known.empty() && known.front() == root && now - scanned_at < kProcessTreeRescan) {
    tree = collect_processes(known);
  }
  // Covers the first call, an expired list and a direct read that did not return the application
  // first. Only a scan renews the time, so repeated direct reads cannot put off the search for new
  // children.
  if (tree.empty() || tree.front().pid != root) {
    tree = collect_process_tree(root, true);
    scanned_at = now;
  }
  known.clear();
  for (const ProcessFigures& p : tree) known.push_back(p.pid);
  return tree;
}

}  // namespace

AppMemoryInfo memory_report() {
  AppMemoryInfo info;
  std::vector<ProcessFigures> tree = current_process_tree();
  bool first = true;
  for (ProcessFigures& p : tree) {
    ProcessMemoryInfo m;
    m.pid = p.pid;
    // Relies on the tree starting with the application's own process; the classifier itself never
    // returns Main.
    m.role = first ? ProcessRole::Main : classify_process_role(p.name, p.args);
    m.name = std::move(p.name);
    m.rss = p.rss;
    m.private_bytes = p.private_bytes;
    first = false;
    info.total_rss += m.rss;
    info.total_pss += m.pss;
    info.total_private += m.private_bytes;
    info.total_shared += m.shared;
    if (is_webview_role(m.role)) info.webkit_rss += m.rss;
    info.processes.push_back(std::move(m));
  }
  for (const auto& m : info.processes) {
    if (m.role == ProcessRole::Main) {
      info.main_rss = m.rss;
      break;
    }
  }
  MachineMemory machine = machine_memory();
  info.total_ram = machine.total;
  // The comparison keeps the unsigned difference from wrapping when more memory is reported
  // available than total.
  info.used_ram = machine.total > machine.available ? machine.total - machine.available : 0;
  info.timestamp = unix_millis_now();
  // No proportional figures are filled in above, so readers are told not to use the pss totals.
  info.pss_available = false;
  return info;
}

std::uint64_t memory_sampler_steps(std::uint64_t interval_ms) {
  // Without the lower bound, an interval under 20 ms would give zero steps and a loop that never
  // waits.
  return std::max<std::uint64_t>(1, interval_ms / kMemorySampleStepMs);
}

void MemorySampler::stop() {
  if (stop_flag_) {
    {
      // Setting the flag under the lock keeps the request from falling between the thread's test
      // and its wait, where the wake-up would be lost.
      std::lock_guard lock(stop_flag_->mutex);
      stop_flag_->requested = true;
    }
    stop_flag_->changed.notify_all();
  }
  // False for an empty, moved-from or already stopped sampler, so stop may be called repeatedly.
  if (thread_.joinable()) thread_.join();
}

std::expected<MemorySampler, std::string> memory_sampler_start(std::optional<std::string> run_id,
                                                               std::uint64_t interval_ms) {
  MemorySampler sampler;
  sampler.stop_flag_ = std::make_shared<MemorySamplerStop>();
  try {
    // The thread gets its own share of the stop state. If creation throws, no thread is attached
    // and the sampler's destructor has nothing to join.
    sampler.thread_ = std::thread(memory_sampler_loop, sampler.stop_flag_, std::move(run_id), interval_ms);
  } catch (const std::system_error&) {
    return std::unexpected(std::string("cannot create the memory sampler thread"));
  }
  return sampler;
}

}  // namespace kx
