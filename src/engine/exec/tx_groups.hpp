// The transaction groups of a lane, derived from its plan: one TxGroupPlan per
// declared transaction (for the lane's transaction registry) and the member list
// of each group. A node is a member of group T when its spec's "props" object has
// "transactionId" equal to the text T. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan/plan.hpp"

namespace kx {

struct TxGroupPlan {
  std::string id;
  std::string name;
  std::string mode;
  std::uint64_t timeout = 30;
  std::size_t expected_members = 0;
  friend bool operator==(const TxGroupPlan&, const TxGroupPlan&) = default;
};

struct TxGroupMembers {
  std::string name;
  std::vector<std::pair<std::string, std::string>> members;  // (node id, label) in node order
  friend bool operator==(const TxGroupMembers&, const TxGroupMembers&) = default;
};

std::vector<TxGroupPlan> tx_group_plans(const std::vector<TransactionPlan>& transactions,
                                        const std::vector<NodePlan>& nodes);
// By transaction id; a repeated id keeps the later group.
std::map<std::string, TxGroupMembers> tx_group_members(const std::vector<TransactionPlan>& transactions,
                                                       const std::vector<NodePlan>& nodes);

}  // namespace kx
