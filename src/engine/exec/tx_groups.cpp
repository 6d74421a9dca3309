/*
 * Matches nodes to transactions by comparing each node's transactionId text with every declared
 * id, once to count the members and once to list them. A node without such a text belongs to no
 * group.
 */
#include "engine/exec/tx_groups.hpp"

namespace kx {
namespace {

bool is_member(const NodePlan& node, const std::string& id) {
  if (!node.spec.is_object()) return false;
  auto props = node.spec.find("props");
  if (props == node.spec.end() || !props->is_object()) return false;
  auto tx = props->find("transactionId");
  // The type test must come before `get_ref`; a JSON number 7 does not match the id "7".
  return tx != props->end() && tx->is_string() && tx->get_ref<const std::string&>() == id;
}

}  // namespace

std::vector<TxGroupPlan> tx_group_plans(const std::vector<TransactionPlan>& transactions,
                                        const std::vector<NodePlan>& nodes) {
  std::vector<TxGroupPlan> plans;
  plans.reserve(transactions.size());
  // Gives one plan per transaction in list order, repeated ids included: `tx_group_seeds` pairs
  // the two lists by index.
  for (const TransactionPlan& t : transactions) {
    std::size_t members = 0;
    for (const NodePlan& n : nodes) members += is_member(n, t.id) ? 1 : 0;
    plans.push_back(TxGroupPlan{t.id, t.name, t.mode, t.timeout, members});
  }
  return plans;
}

std::map<std::string, TxGroupMembers> tx_group_members(const std::vector<TransactionPlan>& transactions,
                                                       const std::vector<NodePlan>& nodes) {
  std::map<std::string, TxGroupMembers> groups;
  for (const TransactionPlan& t : transactions) {
    TxGroupMembers g{t.name, {}};
    for (const NodePlan& n : nodes)
      if (is_member(n, t.id)) g.members.emplace_back(n.node_id, n.label);
    groups.insert_or_assign(t.id, std::move(g));
  }
  return groups;
}

}  // namespace kx
