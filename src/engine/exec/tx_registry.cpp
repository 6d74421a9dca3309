/*
 * Tracks how the members of each transaction group ended and settles the groups at lane end. Seeds
 * built from the plan fill the group map; node tasks then report through `member_done`, and
 * `finish` turns counts and flags into a commit or rollback passed to the attached connection
 * sets. Reports must arrive before `finish` to count, as a group is decided once.
 */
#include "engine/exec/tx_registry.hpp"

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/tx_groups.hpp"
#include "engine/exec/xa_gid.hpp"

namespace kx {

TxRegistry::TxRegistry(std::vector<TxGroupSeed> seeds, std::string run_id)
    : run_id_(std::move(run_id)), attempt_(xa_attempt_token()) {
  for (TxGroupSeed& seed : seeds) {
    TxGroup group;
    group.mode = std::move(seed.mode);
    group.on_error = std::move(seed.on_error);
    group.timeout = seed.timeout;
    group.expected_members = seed.expected_members;
    groups_.insert_or_assign(std::move(seed.id), std::move(group));
  }
}

void TxRegistry::member_done(const std::string& tx_id, bool ok) {
  std::lock_guard lock(mutex_);
  auto it = groups_.find(tx_id);
  if (it == groups_.end()) return;
  // Counts calls, not distinct nodes, so each member must report exactly once.
  ++it->second.finished_members;
  if (!ok) it->second.failed = true;
}

std::vector<TxOutcome> TxRegistry::finish(bool interrupted) {
  std::lock_guard lock(mutex_);
  std::vector<TxOutcome> outcomes;
  for (auto& [id, group] : groups_) {
    if (group.ended) continue;
    // Set before the connections are ended, so a later call skips the group and returns no second
    // outcome for it.
    group.ended = true;
    // With 2 of 3 members finished the group rolls back even when none failed.
    bool all_in = group.finished_members >= group.expected_members;
    bool commit = all_in && !group.failed && !interrupted;
    TxOutcome outcome;
    outcome.group_id = id;
    // A failed member outranks an interruption, which outranks a missing member, as an
    // interruption can itself leave members unfinished.
    if (group.failed)
      outcome.reason = "a member failed";
    else if (interrupted)
      outcome.reason = "the lane was interrupted";
    else if (!all_in)
      outcome.reason = "a member did not finish";
    if (!commit)
      diag_line(fmt::format("[tx] group '{}': rollback — {} ({}/{} members finished)\n", id, outcome.reason,
                            group.finished_members, group.expected_members));
    // Swapped out so that the group's references drop at the end of this pass, after its sets have
    // ended.
    std::vector<std::shared_ptr<TxGroupConnections>> held;
    held.swap(group.connections);
    for (const auto& set : held) set->end_transaction(id, commit, group.failed, outcome.errors);
    // An error from a set during a commit leaves `committed` false while `reason` stays empty.
    outcome.committed = commit && outcome.errors.empty();
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::vector<TxLockHolder> TxRegistry::lock_holders() {
  std::lock_guard lock(mutex_);
  std::vector<TxLockHolder> holders;
  for (const auto& [id, group] : groups_)
    for (const auto& set : group.connections)
      for (TxLockHolder& h : set->lock_holders(id)) holders.push_back(std::move(h));
  return holders;
}

std::vector<TxGroupSeed> tx_group_seeds(const std::vector<TransactionPlan>& transactions,
                                        const std::vector<NodePlan>& nodes) {
  std::vector<TxGroupPlan> plans = tx_group_plans(transactions, nodes);
  std::vector<TxGroupSeed> seeds;
  seeds.reserve(plans.size());
  // Relies on plans and transactions sharing their order; `on_error` comes from the transaction
  // because the plan does not carry it.
  for (std::size_t i = 0; i < plans.size(); ++i)
    seeds.push_back(TxGroupSeed{plans[i].id, plans[i].mode, transactions[i].on_error, plans[i].timeout,
                                plans[i].expected_members});
  return seeds;
}

std::shared_ptr<TxRegistry> tx_registry_new(std::vector<TxGroupSeed> seeds, std::string run_id) {
  return std::make_shared<TxRegistry>(std::move(seeds), std::move(run_id));
}

void tx_member_done(TxRegistry& registry, const std::string& tx_id, bool ok) { registry.member_done(tx_id, ok); }

std::vector<TxOutcome> tx_registry_finish(TxRegistry& registry, bool interrupted) {
  return registry.finish(interrupted);
}

}  // namespace kx
