/*
 * Matches transaction plans with the nodes that name them in props.transactionId, once as member
 * counts and once as member lists with labels. Groups without members stay in both results.
 */
#include "engine/exec/tx_groups.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace tx_groups_test {

// A null `tx` gives a node with a null spec, so no props to look in.
NodePlan node(const char* id, Json tx) {
  Json spec = tx.is_null() ? Json() : Json{{"props", {{"transactionId", tx}}}};
  return NodePlan{id, "sink_db", std::string("L-") + id, Json(), spec};
}

TEST(TxGroups, MembersAreNodesNamingTheGroupAsText) {
  std::vector<TransactionPlan> txs{{"t1", "Orders", "xa", 60, "rollback"}, {"5", "Five", "", 30, ""},
                                   {"empty", "Nobody", "", 30, ""}};
  std::vector<NodePlan> nodes{node("a", "t1"), node("b", 5), node("c", "t1"), node("d", Json())};
  // Node b holds the number 5, not the text "5", so group "5" counts no members.
  EXPECT_EQ(tx_group_plans(txs, nodes), (std::vector<TxGroupPlan>{{"t1", "Orders", "xa", 60, 2},
                                                                  {"5", "Five", "", 30, 0},
                                                                  {"empty", "Nobody", "", 30, 0}}));
  auto members = tx_group_members(txs, nodes);
  EXPECT_EQ(members.at("t1"), (TxGroupMembers{"Orders", {{"a", "L-a"}, {"c", "L-c"}}}));
  EXPECT_TRUE(members.at("5").members.empty());
  EXPECT_TRUE(members.at("empty").members.empty());
}

TEST(TxGroups, RepeatedIdKeepsTheLaterGroup) {
  std::vector<TransactionPlan> txs{{"t", "First", "", 30, ""}, {"t", "Second", "", 30, ""}};
  // Node a names just "t"; the later plan with that id supplies the group's name.
  EXPECT_EQ(tx_group_members(txs, {node("a", "t")}).at("t").name, "Second");
}

}  // namespace
}  // namespace kx
