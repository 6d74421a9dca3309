#include "engine/exec/completion_tracker.hpp"

#include <algorithm>
#include <deque>

namespace kx {

void CompletionCell::set(bool ok) {
  {
    std::lock_guard lock(mutex_);
    value_ = ok;
  }
  changed_.notify_all();
}

void CompletionCell::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

void CompletionCell::set_awaiting(bool awaiting) {
  {
    std::lock_guard lock(mutex_);
    awaiting_ = awaiting;
  }
  changed_.notify_all();
}

std::optional<bool> CompletionCell::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return value_.has_value() || abandoned_; });
  return value_;
}

std::optional<bool> CompletionCell::wait_rows_sent(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return value_.has_value() || abandoned_ || awaiting_; });
  if (!value_ && awaiting_ && !abandoned_) return true;
  return value_;
}

std::optional<bool> CompletionCell::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

CompletionRegistry::CompletionRegistry(std::vector<EdgeLink> links, const std::vector<std::string>& node_ids)
    : links_(std::move(links)) {
  for (const std::string& id : node_ids) {
    auto [it, inserted] = cells_.try_emplace(id, nullptr);
    if (!inserted) it->second->abandon();  // the earlier cell's writer is released
    it->second = std::make_shared<CompletionCell>();
  }
}

CompletionRegistry::~CompletionRegistry() {
  for (auto& [id, cell] : cells_) cell->abandon();
}

std::shared_ptr<CompletionCell> CompletionRegistry::cell(const std::string& node_id) const {
  auto it = cells_.find(node_id);
  return it == cells_.end() ? nullptr : it->second;
}

std::vector<EdgeLink> collect_edge_links(const std::vector<EdgePlan>& edges) {
  std::vector<EdgeLink> links;
  links.reserve(edges.size());
  for (const EdgePlan& e : edges) links.push_back({e.source_node, e.source_handle, e.target_node});
  return links;
}

std::shared_ptr<CompletionRegistry> completion_registry_new(std::vector<EdgeLink> links,
                                                            const std::vector<std::string>& node_ids) {
  return std::make_shared<CompletionRegistry>(std::move(links), node_ids);
}

void completion_set(const CompletionRegistry& registry, const std::string& node_id, bool ok) {
  if (auto cell = registry.cell(node_id)) cell->set(ok);
}

std::set<std::string> downstream_nodes(std::string_view node, const std::vector<EdgeLink>& edges,
                                       std::optional<std::string_view> handle) {
  std::set<std::string> seen;
  std::deque<std::string_view> queue;
  for (const EdgeLink& e : edges) {
    if (e.source_node == node && (!handle || e.source_handle == *handle) && seen.insert(e.target_node).second) {
      queue.push_back(e.target_node);
    }
  }
  while (!queue.empty()) {
    std::string_view at = queue.front();
    queue.pop_front();
    for (const EdgeLink& e : edges) {
      if (e.source_node == at && seen.insert(e.target_node).second) queue.push_back(e.target_node);
    }
  }
  seen.erase(std::string(node));
  return seen;
}

namespace {

// Waits with `wait` on the cell of each listed node the registry knows, one after
// the other; the nodes whose wait gave no success, in the order listed.
std::vector<std::string> failed_nodes(const CompletionRegistry& registry, const std::set<std::string>& node_ids,
                                      std::stop_token stop,
                                      std::optional<bool> (CompletionCell::*wait)(std::stop_token)) {
  std::vector<std::string> failed;
  for (const std::string& id : node_ids) {
    auto cell = registry.cell(id);
    if (!cell) continue;
    std::optional<bool> ok = (*cell.*wait)(stop);
    if (!ok || !*ok) failed.push_back(id);
  }
  return failed;
}

}  // namespace

std::vector<std::string> await_downstream(const CompletionRegistry& registry, const std::set<std::string>& node_ids,
                                          std::stop_token stop, std::string_view waiter) {
  auto own = registry.cell(std::string(waiter));
  if (own) own->set_awaiting(true);
  std::vector<std::string> failed = failed_nodes(registry, node_ids, stop, &CompletionCell::wait);
  if (own) own->set_awaiting(false);
  std::sort(failed.begin(), failed.end());
  return failed;
}

std::set<std::string> upstream_nodes(std::string_view node, const std::vector<EdgeLink>& edges) {
  std::set<std::string> seen;
  std::deque<std::string_view> queue{node};
  while (!queue.empty()) {
    std::string_view at = queue.front();
    queue.pop_front();
    for (const EdgeLink& e : edges) {
      // What a catch port sends is whole however its node ended.
      if (e.target_node != at || e.source_handle == "catch") continue;
      if (seen.insert(e.source_node).second) queue.push_back(e.source_node);
    }
  }
  seen.erase(std::string(node));
  return seen;
}

std::vector<std::string> await_upstream(const CompletionRegistry& registry, std::string_view node,
                                        std::stop_token stop) {
  return failed_nodes(registry, upstream_nodes(node, registry.edge_links()), stop, &CompletionCell::wait_rows_sent);
}

}  // namespace kx
