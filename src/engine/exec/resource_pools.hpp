// The connection pools of one lane run, by resource id, and the lane's connection
// table (resource id → number of connections the lane may need). The first node of
// the run that needs a resource registers its pool; later nodes share it. At lane
// end every registered pool is taken out and closed.
//
// Thread safety: shared by every node task of the lane run; one lock guards the
// map and is never held while a pool opens or closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan/plan.hpp"

namespace kx {

// A pool of connections to one resource. `close` stops handing out connections and
// returns once every connection it lent has come back and been closed.
class ResourcePool {
public:
  virtual ~ResourcePool() = default;
  virtual void close() = 0;
};

using ConnectionTable = std::map<std::string, std::uint32_t>;

class ResourcePoolRegistry {
public:
  explicit ResourcePoolRegistry(ConnectionTable table) : table_(std::move(table)) {}
  ResourcePoolRegistry(const ResourcePoolRegistry&) = delete;
  ResourcePoolRegistry& operator=(const ResourcePoolRegistry&) = delete;

  const ConnectionTable& connection_table() const { return table_; }

  std::shared_ptr<ResourcePool> find(const std::string& key) const;
  // Registers `pool` under `key` unless one is already there; returns the registered one.
  std::shared_ptr<ResourcePool> insert(const std::string& key, std::shared_ptr<ResourcePool> pool);
  // Every entry, in key order; the registry is left empty.
  std::vector<std::pair<std::string, std::shared_ptr<ResourcePool>>> take_all();

private:
  const ConnectionTable table_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ResourcePool>> pools_;
};

// Per resource: one per node naming it in props "resourceId" (a non-empty text),
// one more when any of those nodes also has a non-empty props "transactionId";
// then every count n becomes max(n, 2) + 1.
ConnectionTable lane_connection_table(const std::vector<NodePlan>& nodes);

std::shared_ptr<ResourcePoolRegistry> resource_pool_registry_new(ConnectionTable table);

// Takes every pool out, then closes them one after the other, writing
// "[pool] lane: resource '{}' closed" after each.
void resource_pools_close_all(ResourcePoolRegistry& registry);

}  // namespace kx
