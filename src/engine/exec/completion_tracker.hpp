// Completion tracking of one lane run: the lane's edge links and one completion
// cell per node, set once when the node's task ends (true: success, false: failure,
// panic or cancellation). A node can wait for chosen nodes to finish and learn
// which of them did not succeed. A node that waits for its downstream nodes has
// sent all its rows: while it waits, its cell says so, and nodes that wait for
// their inputs take that as done (they would otherwise wait for each other).
//
// Thread safety: the registry is built before any node starts and is read-only
// afterwards; each cell has its own lock and wakes every reader on a change.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/plan.hpp"

namespace kx {

struct EdgeLink {
  std::string source_node;
  std::string source_handle;
  std::string target_node;
  friend bool operator==(const EdgeLink&, const EdgeLink&) = default;
};

// A latest-value cell: not set, then true or false once; abandoned when its
// writing side goes away without a value.
class CompletionCell {
public:
  void set(bool ok);
  void abandon();
  // While set, the node has sent all its rows and waits for its downstream nodes.
  void set_awaiting(bool awaiting);
  // Waits until set or abandoned (or `stop`); none when abandoned or stopped.
  std::optional<bool> wait(std::stop_token stop = {});
  // As wait, but also true as soon as the node waits for its downstream nodes.
  std::optional<bool> wait_rows_sent(std::stop_token stop = {});
  std::optional<bool> value() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<bool> value_;
  bool abandoned_ = false;
  bool awaiting_ = false;
};

class CompletionRegistry {
public:
  CompletionRegistry(std::vector<EdgeLink> links, const std::vector<std::string>& node_ids);
  // The writing sides go away with the registry: unset cells become abandoned.
  ~CompletionRegistry();
  CompletionRegistry(const CompletionRegistry&) = delete;
  CompletionRegistry& operator=(const CompletionRegistry&) = delete;

  const std::vector<EdgeLink>& edge_links() const { return links_; }
  std::shared_ptr<CompletionCell> cell(const std::string& node_id) const;

private:
  std::vector<EdgeLink> links_;
  std::map<std::string, std::shared_ptr<CompletionCell>> cells_;
};

std::vector<EdgeLink> collect_edge_links(const std::vector<EdgePlan>& edges);

std::shared_ptr<CompletionRegistry> completion_registry_new(std::vector<EdgeLink> links,
                                                            const std::vector<std::string>& node_ids);

// Sets the node's cell and wakes its readers; unknown ids are ignored.
void completion_set(const CompletionRegistry& registry, const std::string& node_id, bool ok);

// Nodes reached from `node` over its edges (only those leaving by `handle` when
// given), then over every edge of each node reached; `node` itself left out.
std::set<std::string> downstream_nodes(std::string_view node, const std::vector<EdgeLink>& edges,
                                       std::optional<std::string_view> handle = std::nullopt);

// Waits for each listed node the registry knows, one after the other, and returns
// those that failed or were abandoned, in ascending byte order. A stop request
// ends the wait; the nodes not yet finished then count as not successful.
// `waiter`, the node that waits (after sending its last row), is marked as waiting
// meanwhile.
std::vector<std::string> await_downstream(const CompletionRegistry& registry, const std::set<std::string>& node_ids,
                                          std::stop_token stop = {}, std::string_view waiter = {});

// Nodes from which rows reach `node`, however far back: over every edge into it,
// then every edge into each node reached, except edges that leave a catch port;
// `node` itself left out.
std::set<std::string> upstream_nodes(std::string_view node, const std::vector<EdgeLink>& edges);

// Waits for every node upstream of `node` to end, or to wait for its own
// downstream nodes, and returns those that failed or were abandoned, in ascending
// byte order; a stop request ends the wait as in await_downstream.
std::vector<std::string> await_upstream(const CompletionRegistry& registry, std::string_view node,
                                        std::stop_token stop = {});

}  // namespace kx
