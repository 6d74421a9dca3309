// Lane datasets: named in-memory row sets that a Materialize node of a lane run
// publishes and other nodes of the run read by name. A declared dataset starts
// Pending; readers wait until it is Ready (shared, read-only) or Failed.
//
// Thread safety: one registry per lane run, shared by every node task of it; all
// operations take the registry's lock for their own step only. Waiting readers
// wake on publication, failure, or their stop request.
#pragma once

#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/rows/keyed_rows.hpp"

namespace kx {

using Dataset = std::shared_ptr<const KeyedRows>;

class DatasetRegistry {
public:
  explicit DatasetRegistry(const std::vector<std::string>& names);

  std::expected<Dataset, std::string> get(std::string_view name, std::stop_token stop);
  void publish(std::string_view name, Dataset dataset);
  void fail(std::string_view name, std::string_view message);
  // Fails the dataset only while it is still Pending (for a publisher that ended
  // without publishing); true when it did.
  bool fail_if_pending(std::string_view name, std::string_view message);

private:
  struct Pending {};
  struct Failed {
    std::string message;
  };
  using Slot = std::variant<Pending, Dataset, Failed>;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, Slot, std::less<>> slots_;
};

std::shared_ptr<DatasetRegistry> dataset_registry_new(const std::vector<std::string>& names);

// Waits while the dataset is Pending. A stop request ends the wait with
// "dataset '{}': the lane was stopped".
std::expected<Dataset, std::string> dataset_get(DatasetRegistry& registry, std::string_view name,
                                                std::stop_token stop = {});
void dataset_publish(DatasetRegistry& registry, std::string_view name, Dataset dataset);
void dataset_fail(DatasetRegistry& registry, std::string_view name, std::string_view message);

}  // namespace kx
