/*
 * Turns a sink's count of committed rows into journal entry ids by keeping a running total of rows
 * sent: each noted entry owns the half-open range from rows_begin to rows_end. A sink asks
 * completed_by for the ids its count covers, and once they are released passes their number to
 * released_first, which cuts the same entries off the front of the list. Apart from this state,
 * intake_step_sinks walks the plan's edges to find the sinks whose own row count can stand for the
 * listener's.
 */
#include "engine/exec/intake_ledger.hpp"

#include <algorithm>

namespace kx {

void IntakeLedger::attach(IntakeJournal journal) {
  std::lock_guard lock(mutex_);
  journal_ = std::move(journal);
}

std::optional<IntakeJournal> IntakeLedger::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void IntakeLedger::sent(std::uint64_t entry_id, std::uint64_t rows) {
  std::lock_guard lock(mutex_);
  const std::uint64_t begin = rows_sent_;
  rows_sent_ += rows;
  // Rows of id 0 still move the total, so later ranges stay in line with the sink's count: sent(7,
  // 2), sent(0, 1), sent(8, 3) note 7 as 0 to 2 and 8 as 3 to 6.
  if (entry_id != 0) noted_.push_back(Noted{entry_id, begin, rows_sent_});
}

std::vector<std::uint64_t> IntakeLedger::completed_by(std::uint64_t rows) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> ids;
  for (const Noted& n : noted_) {
    // rows_end never falls along the list, so the first entry not covered ends the search. With 7
    // ending at 2 and 8 at 6, a count of 5 gives only 7.
    if (n.rows_end > rows) break;
    ids.push_back(n.entry_id);
  }
  return ids;
}

std::uint64_t IntakeLedger::entry_of_row(std::uint64_t row) const {
  std::lock_guard lock(mutex_);
  // Finds the first entry that ends past `row`, which steps over entries of no rows. The
  // rows_begin check then turns away a row lying between two ranges, sent with id 0 or already
  // released.
  auto it = std::upper_bound(noted_.begin(), noted_.end(), row,
                             [](std::uint64_t r, const Noted& n) { return r < n.rows_end; });
  return it != noted_.end() && it->rows_begin <= row ? it->entry_id : 0;
}

void IntakeLedger::released_first(std::size_t count) {
  std::lock_guard lock(mutex_);
  noted_.erase(noted_.begin(), noted_.begin() + static_cast<std::ptrdiff_t>(std::min(count, noted_.size())));
}

bool keeps_intake_ledger(const std::string& node_type) { return node_type == "webhook_receiver"; }

bool passes_rows_one_to_one(const std::string& node_type) {
  // A Transform computes fields on every row and sends each on, in order; it drops none.
  return node_type == "transform" || node_type == "transform_fields";
}

std::map<std::string, std::string> intake_step_sinks(const std::vector<NodePlan>& nodes,
                                                     const std::vector<EdgePlan>& edges,
                                                     const std::set<std::string>& bridged) {
  std::map<std::string, std::vector<const EdgePlan*>> out_edges;
  std::map<std::string, std::vector<const EdgePlan*>> in_edges;
  for (const EdgePlan& e : edges) {
    out_edges[e.source_node].push_back(&e);
    in_edges[e.target_node].push_back(&e);
  }
  std::map<std::string, const NodePlan*> by_id;
  for (const NodePlan& n : nodes) by_id[n.node_id] = &n;
  const auto only_edge = [](const auto& table, const std::string& id) -> const EdgePlan* {
    auto it = table.find(id);
    return it != table.end() && it->second.size() == 1 ? it->second.front() : nullptr;
  };

  std::map<std::string, std::string> sinks;
  for (const NodePlan& listener : nodes) {
    if (!keeps_intake_ledger(listener.node_type) || in_edges.contains(listener.node_id) ||
        bridged.contains(listener.node_id))
      continue;
    std::set<std::string> seen{listener.node_id};
    const EdgePlan* edge = only_edge(out_edges, listener.node_id);
    while (edge) {
      const std::string& next = edge->target_node;
      auto node = by_id.find(next);
      // The insert into `seen` ends a walk round a cycle, and a second input would mix in rows the
      // listener never counted. Leaving here records no sink for the listener.
      if (node == by_id.end() || !seen.insert(next).second || bridged.contains(next) || !only_edge(in_edges, next))
        break;
      if (!passes_rows_one_to_one(node->second->node_type)) {
        sinks[listener.node_id] = next;
        break;
      }
      edge = only_edge(out_edges, next);
    }
  }
  return sinks;
}

}  // namespace kx
