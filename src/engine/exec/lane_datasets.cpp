/*
 * Keeps one slot per dataset name and moves it from Pending to a row set or a failure message,
 * while readers sleep on a condition variable. Writers change the slot under the mutex, then log
 * and wake the waiters after releasing it, so a woken reader does not run straight into a held
 * lock. The free functions at the end only pass their arguments on to the registry's methods.
 */
#include "engine/exec/lane_datasets.hpp"

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"

namespace kx {

DatasetRegistry::DatasetRegistry(const std::vector<std::string>& names) {
  for (const std::string& name : names) slots_.insert_or_assign(name, Slot{Pending{}});
}

std::expected<Dataset, std::string> DatasetRegistry::get(std::string_view name, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A wake by a change and a wake by a stop both come back to these checks. A finished or failed
  // slot is looked at before the stop request, so a result that is already there is still returned
  // after a stop.
  for (;;) {
    auto it = slots_.find(name);
    if (it == slots_.end())
      return std::unexpected(fmt::format(
          "dataset '{}' not declared in this lane. Publish the Materialize node in the lane (Configuration tab) "
          "and check the name.",
          name));
    if (auto* ready = std::get_if<Dataset>(&it->second)) return *ready;
    if (auto* failed = std::get_if<Failed>(&it->second))
      return std::unexpected(fmt::format("dataset '{}': {}", name, failed->message));
    if (stop.stop_requested()) return std::unexpected(fmt::format("dataset '{}': the lane was stopped", name));
    // Enrolled before the lock is released, so no change can be missed.
    changed_.wait(lock, stop, [&] {
      auto now = slots_.find(name);
      return now == slots_.end() || !std::holds_alternative<Pending>(now->second);
    });
  }
}

void DatasetRegistry::publish(std::string_view name, Dataset dataset) {
  // Counted before the move below empties `dataset`; a null one is logged as 0 rows.
  std::size_t rows = dataset ? dataset->rows.size() : 0;
  {
    std::lock_guard lock(mutex_);
    // Also adds a name that was not declared and replaces an earlier result or failure. Readers
    // that already hold the old rows keep them through their shared pointer.
    slots_.insert_or_assign(std::string(name), Slot{std::move(dataset)});
  }
  diag_line(fmt::format("[dataset] '{}': {} rows published\n", name, rows));
  changed_.notify_all();
}

void DatasetRegistry::fail(std::string_view name, std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    slots_.insert_or_assign(std::string(name), Slot{Failed{std::string(message)}});
  }
  diag_line(fmt::format("[dataset] '{}': FAILED \u2014 {}\n", name, message));
  changed_.notify_all();
}

bool DatasetRegistry::fail_if_pending(std::string_view name, std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(name);
    // Test and change share one lock, so a publish cannot land between them and be overwritten.
    if (it == slots_.end() || !std::holds_alternative<Pending>(it->second)) return false;
    it->second = Failed{std::string(message)};
  }
  diag_line(fmt::format("[dataset] '{}': FAILED \u2014 {}\n", name, message));
  changed_.notify_all();
  return true;
}

std::shared_ptr<DatasetRegistry> dataset_registry_new(const std::vector<std::string>& names) {
  return std::make_shared<DatasetRegistry>(names);
}

std::expected<Dataset, std::string> dataset_get(DatasetRegistry& registry, std::string_view name,
                                                std::stop_token stop) {
  return registry.get(name, std::move(stop));
}

void dataset_publish(DatasetRegistry& registry, std::string_view name, Dataset dataset) {
  registry.publish(name, std::move(dataset));
}

void dataset_fail(DatasetRegistry& registry, std::string_view name, std::string_view message) {
  registry.fail(name, message);
}

}  // namespace kx
