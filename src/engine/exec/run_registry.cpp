/*
 * Tracks runs from before their thread starts until they end, and starts, stops and awaits them
 * through that record. `runs_` gives the latest signal for an id, while `active_` holds one signal
 * per unfinished run, so a reused id can leave more in `active_` than in `runs_`. Hooks fire when
 * `active_` stops being empty or becomes empty again.
 */
#include "engine/exec/run_registry.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/plan_run.hpp"
#include "engine/exec/run_log.hpp"

namespace kx {

void RunRegistry::insert(const std::string& run_id, StopSignal stop) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    // Tested before the push, so only the step from none to one calls the hooks. They are copied
    // here and called unlocked, which lets a hook use the registry itself.
    if (active_.empty()) hooks = busy_hooks_;
    active_.push_back(stop);
    runs_.insert_or_assign(run_id, std::move(stop));
  }
  for (const auto& hook : hooks) hook();
}

void RunRegistry::remove(std::string_view run_id, const StopSignal& stop) {
  std::optional<StopSignal> released;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    // If runs A and B share an id, A's end finds B's signal here and leaves it, yet still takes A
    // out of `active_` below.
    if (auto it = runs_.find(run_id); it != runs_.end() && it->second == stop) {
      released = std::move(it->second);  // let go once the lock is released
      runs_.erase(it);
    }
    auto active = std::find(active_.begin(), active_.end(), stop);
    if (active == active_.end()) return;
    active_.erase(active);
    if (active_.empty()) hooks = idle_hooks_;
  }
  for (const auto& hook : hooks) hook();
}

std::size_t RunRegistry::active_runs() const {
  std::lock_guard lock(mutex_);
  return active_.size();
}

void RunRegistry::abandon_all() const {
  std::lock_guard lock(mutex_);
  for (const StopSignal& stop : active_) stop.abandon();
}

bool RunRegistry::run_if_idle(const std::function<void()>& action) {
  std::lock_guard lock(mutex_);
  if (!active_.empty()) return false;
  // The mutex is not recursive, so `action` must not call back into this registry.
  action();
  return true;
}

void RunRegistry::add_idle_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  idle_hooks_.push_back(std::move(hook));
}

void RunRegistry::add_busy_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  busy_hooks_.push_back(std::move(hook));
}

std::optional<StopSignal> RunRegistry::find(std::string_view run_id) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return std::nullopt;
  return it->second;
}

// Never destroyed: a detached run removes its entry when it ends, which may be during exit.
RunRegistry& run_registry() {
  static RunRegistry* registry = new RunRegistry();
  return *registry;
}

std::expected<void, std::string> stop_run(std::string_view run_id, StopStrength strength) {
  auto stop = run_registry().find(run_id);
  if (!stop) return std::unexpected(fmt::format("run '{}' not found (already finished?)", run_id));
  stop->request(strength);
  return {};
}

bool abandon_every_run(std::chrono::milliseconds limit) {
  run_registry().abandon_all();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (run_registry().active_runs() > 0) {
    // The count is read before the clock, so a zero limit still makes one check. Runs that start
    // after the abandon are waited for but not abandoned.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::expected<std::string, std::string> start_plan_run(Plan plan, LaneServices services) {
  std::string run_id = plan.run_id;
  StopSignal stop;
  run_registry().insert(run_id, stop);
  // A run without its log still runs; the reporter has written why.
  (void)reporter_start(run_id);
  // Published before the thread exists, so it precedes whatever the run itself publishes; the lane
  // count must be read before `plan.lanes` is moved below.
  event_bus_publish(RunStarted{run_id, static_cast<std::uint32_t>(plan.lanes.size()), unix_millis_now()});
  try {
    std::thread(run_plan, run_id, std::move(plan.lanes), std::move(plan.bridges), stop, std::move(services)).detach();
  } catch (const std::system_error& e) {
    run_registry().remove(run_id, stop);
    // Published before the log is stopped, since an event forwarded after that reaches no file.
    event_bus_publish(RunFailed{run_id, e.what(), 0});
    reporter_stop(run_id);
    return std::unexpected(std::string(e.what()));
  }
  return run_id;
}

}  // namespace kx
