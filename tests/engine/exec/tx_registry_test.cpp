/*
 * Follows a lane's transaction groups from seeds to outcomes, then the resource pools the lane
 * shares. A registry is built from seeds that say how many members to expect, members report
 * success or failure, and the finish call turns those counts into a commit or rollback on the
 * connections each group holds. Finishing and closing both empty their registry, so the tests also
 * look at what is left afterwards.
 */
#include "engine/exec/tx_registry.hpp"

#include <gtest/gtest.h>

#include "engine/exec/resource_pools.hpp"

namespace kx {
namespace tx_registry_test {

NodePlan node(std::string id, Json props) {
  NodePlan n;
  n.node_id = std::move(id);
  n.node_type = "sink_db";
  n.spec = Json::object();
  n.spec["props"] = std::move(props);
  return n;
}

TEST(TxRegistry, SeedsCountMembersByExactTransactionId) {
  std::vector<TransactionPlan> txs{{"T1", "Orders", "native", 30, "rollback"}, {"T2", "", "xa", 5, ""}};
  std::vector<NodePlan> nodes{node("a", {{"transactionId", "T1"}}), node("b", {{"transactionId", "T1 "}}),
                              node("c", {{"transactionId", "t1"}}), node("d", {{"transactionId", "T1"}}),
                              node("e", {{"transactionId", 1}})};
  // Matching is exact: "T1 " with a trailing space, "t1" and the number 1 do not count, which
  // leaves a and d. T2 is kept with zero members.
  EXPECT_EQ(tx_group_seeds(txs, nodes),
            (std::vector<TxGroupSeed>{{"T1", "native", "rollback", 30, 2}, {"T2", "xa", "", 5, 0}}));
}

// One group's reports and the decision they lead to. The group expects `expected` members, and the
// finished count is ok_done plus failed_done.
struct FinishCase {
  std::uint64_t expected;
  std::uint64_t ok_done;
  std::uint64_t failed_done;
  bool interrupted;
  bool committed;
  std::string reason;
  std::string line;  // standard error; empty when committed
};

class TxFinish : public testing::TestWithParam<FinishCase> {};

TEST_P(TxFinish, DecidesOnCountsFailureAndInterruption) {
  const FinishCase& c = GetParam();
  auto registry = tx_registry_new({TxGroupSeed{"T", "native", "", 30, c.expected}}, "run");
  for (std::uint64_t i = 0; i < c.ok_done; ++i) tx_member_done(*registry, "T", true);
  for (std::uint64_t i = 0; i < c.failed_done; ++i) tx_member_done(*registry, "T", false);
  // A failure reported here must neither roll back "T" nor add an outcome of its own.
  tx_member_done(*registry, "undeclared", false);  // ignored
  testing::internal::CaptureStderr();
  std::vector<TxOutcome> outcomes = tx_registry_finish(*registry, c.interrupted);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], (TxOutcome{"T", c.committed, {}, c.reason}));
  EXPECT_EQ(err, c.line);
}

// A commit needs the expected number of successes and no interruption; zero expected and zero done
// also commits. When a member failed and the lane was interrupted, the failure is the reason
// given. A failed member still counts as finished: one success and one failure print 2/2, while
// two of three print 2/3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TxFinish,
    testing::Values(FinishCase{2, 2, 0, false, true, "", ""},
                    FinishCase{0, 0, 0, false, true, "", ""},
                    FinishCase{2, 1, 1, false, false, "a member failed",
                               "[tx] group 'T': rollback — a member failed (2/2 members finished)\n"},
                    FinishCase{2, 1, 1, true, false, "a member failed",
                               "[tx] group 'T': rollback — a member failed (2/2 members finished)\n"},
                    FinishCase{2, 2, 0, true, false, "the lane was interrupted",
                               "[tx] group 'T': rollback — the lane was interrupted (2/2 members finished)\n"},
                    FinishCase{3, 2, 0, false, false, "a member did not finish",
                               "[tx] group 'T': rollback — a member did not finish (2/3 members finished)\n"}));

// Records how it was ended; fails a commit when told to.
struct FakeConnections : TxGroupConnections {
  bool fail_commit = false;
  std::vector<std::string> calls;
  // Each call is kept as text such as "A ROLLBACK failed", so a test sees the group, the decision
  // and the failure flag at once. A text added to `errors` ends up in the group's outcome.
  void end_transaction(std::string_view group_id, bool commit, bool failed, std::vector<std::string>& errors) override {
    calls.push_back(std::string(group_id) + (commit ? " COMMIT" : " ROLLBACK") + (failed ? " failed" : ""));
    if (commit && fail_commit) errors.push_back("COMMIT failed on 'db': boom");
  }
};

TEST(TxRegistry, HeldConnectionsAreEndedOnceAndAFailedCommitIsAnError) {
  auto registry = tx_registry_new({TxGroupSeed{"A", "", "", 0, 1}, TxGroupSeed{"B", "", "", 0, 1}}, "run");
  auto a = std::make_shared<FakeConnections>();
  auto b = std::make_shared<FakeConnections>();
  b->fail_commit = true;
  ASSERT_TRUE(registry->with_group("A", [&](TxGroup& g) { g.connections.push_back(a); }));
  ASSERT_TRUE(registry->with_group("B", [&](TxGroup& g) { g.connections.push_back(b); }));
  // An undeclared id yields false; asking for a group does not create it.
  EXPECT_FALSE(registry->with_group("C", [](TxGroup&) {}));
  tx_member_done(*registry, "A", false);
  tx_member_done(*registry, "B", true);
  // Captured to keep the rollback line out of the test output; its text is checked in the cases
  // above.
  testing::internal::CaptureStderr();
  std::vector<TxOutcome> outcomes = tx_registry_finish(*registry, false);
  testing::internal::GetCapturedStderr();
  // The two outcomes fail in different ways. A was decided as a rollback and has a reason but no
  // errors; B was decided as a commit that then failed, so it has an error, no reason, and still
  // counts as not committed.
  EXPECT_EQ(outcomes, (std::vector<TxOutcome>{{"A", false, {}, "a member failed"},
                                              {"B", false, {"COMMIT failed on 'db': boom"}, ""}}));
  EXPECT_EQ(a->calls, std::vector<std::string>{"A ROLLBACK failed"});
  EXPECT_EQ(b->calls, std::vector<std::string>{"B COMMIT"});
  // The first finish took the groups out, so a second one reports nothing and does not end the
  // connections again.
  EXPECT_TRUE(tx_registry_finish(*registry, false).empty());
  EXPECT_EQ(b->calls.size(), 1u);
}

TEST(TxRegistry, RepeatedSeedIdKeepsTheLaterSeed) {
  auto registry = tx_registry_new({TxGroupSeed{"T", "", "", 0, 5}, TxGroupSeed{"T", "", "", 0, 0}}, "run");
  std::vector<TxOutcome> outcomes = tx_registry_finish(*registry, false);
  ASSERT_EQ(outcomes.size(), 1u);
  // The later seed expects 0 members and so commits with no reports; the earlier one expects 5 and
  // would have rolled back.
  EXPECT_TRUE(outcomes[0].committed);
}

TEST(ResourcePools, ConnectionTableCountsNodesAndTransactionalResources) {
  // Nodes a and b share transaction T, which adds one for pg, not two. The empty resource id of e
  // and the number in g give no entry.
  std::vector<NodePlan> nodes{node("a", {{"resourceId", "pg"}, {"transactionId", "T"}}),
                              node("b", {{"resourceId", "pg"}, {"transactionId", "T"}}),
                              node("c", {{"resourceId", "pg"}}),
                              node("d", {{"resourceId", "my"}}),
                              node("e", {{"resourceId", ""}}),
                              node("f", {{"resourceId", "lite"}, {"transactionId", ""}}),
                              node("g", {{"resourceId", 5}})};
  // Three nodes without a transaction, so this count is already above the minimum of 2. The
  // expected table holds one more than each count noted below: 3 becomes 4 here, and pg's 4
  // becomes 5.
  for (int i = 0; i < 3; ++i) nodes.push_back(node("s" + std::to_string(i), {{"resourceId", "big"}}));
  // pg: 3 nodes + 1 for the transaction; my and lite: 1 each, raised to 2; big: 3.
  EXPECT_EQ(lane_connection_table(nodes), (ConnectionTable{{"big", 4}, {"lite", 3}, {"my", 3}, {"pg", 5}}));
}

struct FakePool : ResourcePool {
  std::shared_ptr<int> closes = std::make_shared<int>(0);
  void close() override { ++*closes; }
};

TEST(ResourcePools, FirstRegisteredPoolWinsAndCloseAllEmptiesTheRegistry) {
  auto registry = resource_pool_registry_new({{"pg", 3}});
  EXPECT_EQ(registry->connection_table(), (ConnectionTable{{"pg", 3}}));
  auto first = std::make_shared<FakePool>();
  auto second = std::make_shared<FakePool>();
  auto other = std::make_shared<FakePool>();
  EXPECT_EQ(registry->insert("pg", first), first);
  // insert returns the pool that is registered, so a caller that comes second gets the first pool
  // to use. Its own pool is not taken over, and close_all leaves it open.
  EXPECT_EQ(registry->insert("pg", second), first);
  registry->insert("lite", other);
  EXPECT_EQ(registry->find("pg"), first);
  EXPECT_EQ(registry->find("none"), nullptr);
  testing::internal::CaptureStderr();
  resource_pools_close_all(*registry);
  // Pools close in order of resource id, not of insertion: lite comes before pg.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pool] lane: resource 'lite' closed\n[pool] lane: resource 'pg' closed\n");
  EXPECT_EQ(*first->closes, 1);
  EXPECT_EQ(*second->closes, 0);
  EXPECT_EQ(*other->closes, 1);
  // A closed pool can no longer be found, so nobody is handed one after the close.
  EXPECT_EQ(registry->find("pg"), nullptr);
}

}  // namespace
}  // namespace kx
