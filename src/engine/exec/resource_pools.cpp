/*
 * Keeps one shared pool per resource id for a lane run and works out how many connections each
 * resource may need. Nodes look a pool up and register one when there is none; whoever registers
 * first wins. At lane end the whole map is emptied in one locked step and the pools are then
 * closed outside the lock.
 */
#include "engine/exec/resource_pools.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

// The props member `key` when it is a non-empty text.
const std::string* prop_text(const NodePlan& node, const char* key) {
  if (!node.spec.is_object()) return nullptr;
  auto props = node.spec.find("props");
  if (props == node.spec.end() || !props->is_object()) return nullptr;
  auto it = props->find(key);
  if (it == props->end() || !it->is_string()) return nullptr;
  const auto& text = it->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

}  // namespace

std::shared_ptr<ResourcePool> ResourcePoolRegistry::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = pools_.find(key);
  return it == pools_.end() ? nullptr : it->second;
}

std::shared_ptr<ResourcePool> ResourcePoolRegistry::insert(const std::string& key, std::shared_ptr<ResourcePool> pool) {
  std::lock_guard lock(mutex_);
  // An existing entry is kept, so two nodes that open the same resource at once both leave with
  // the pool registered first.
  auto [it, inserted] = pools_.try_emplace(key, std::move(pool));
  return it->second;
}

std::vector<std::pair<std::string, std::shared_ptr<ResourcePool>>> ResourcePoolRegistry::take_all() {
  std::map<std::string, std::shared_ptr<ResourcePool>> taken;
  {
    std::lock_guard lock(mutex_);
    // After the swap a concurrent find sees an empty registry, never a half-emptied one.
    taken.swap(pools_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

ConnectionTable lane_connection_table(const std::vector<NodePlan>& nodes) {
  ConnectionTable table;
  // A set, so several transactional nodes on one resource add a single connection between them.
  std::set<std::string> transactional;
  for (const NodePlan& node : nodes) {
    const std::string* resource = prop_text(node, "resourceId");
    if (!resource) continue;
    ++table[*resource];
    if (prop_text(node, "transactionId")) transactional.insert(*resource);
  }
  for (const std::string& resource : transactional) ++table[resource];
  // One plain node: max(1, 2) + 1 = 3. Three nodes, two of them transactional: 3 + 1 = 4, then 5.
  for (auto& [resource, count] : table) count = std::max<std::uint32_t>(count, 2) + 1;
  return table;
}

std::shared_ptr<ResourcePoolRegistry> resource_pool_registry_new(ConnectionTable table) {
  return std::make_shared<ResourcePoolRegistry>(std::move(table));
}

void resource_pools_close_all(ResourcePoolRegistry& registry) {
  for (auto& [key, pool] : registry.take_all()) {
    if (pool) pool->close();
    diag_line(fmt::format("[pool] lane: resource '{}' closed\n", key));
  }
}

}  // namespace kx
