// Which sink behind a listener commits as it goes, and which journal entries the rows
// it committed complete.
#include "engine/exec/intake_ledger.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kx {
namespace intake_ledger_test {

// Only the id and type are filled in, so the expected chains follow from these and the edges
// alone.
NodePlan node(std::string id, std::string type) { return NodePlan{std::move(id), std::move(type), "", nullptr, nullptr}; }

// The id is built before either name is moved from: a braced list is evaluated left to right, so
// the joined text must stay the first item.
EdgePlan edge(std::string from, std::string to) {
  return EdgePlan{from + "->" + to, std::move(from), "output", std::move(to), "input"};
}

TEST(IntakeLedger, OnlyAChainOfOneToOneNodesFromAListenerGivesItsSinkALedger) {
  struct Case {
    const char* name;
    std::vector<NodePlan> nodes;
    std::vector<EdgePlan> edges;
    // Ids of nodes that also take rows from another lane. Naming "out" here is all that sets that
    // case apart from the direct edge, and it loses the ledger.
    std::set<std::string> bridged;
    // Listener id to the id of the node whose commits are followed. That node need not be the last
    // one: for in -> agg -> out it is "agg", since rows past it no longer match the listener's one
    // to one.
    std::map<std::string, std::string> sinks;
  };
  const NodePlan in = node("in", "webhook_receiver");
  const NodePlan t = node("t", "transform");
  const NodePlan out = node("out", "sink_file");
  const Case cases[] = {
      {"a direct edge", {in, out}, {edge("in", "out")}, {}, {{"in", "out"}}},
      {"through Transforms",
       {in, t, node("t2", "transform_fields"), out},
       {edge("in", "t"), edge("t", "t2"), edge("t2", "out")},
       {},
       {{"in", "out"}}},
      {"an Aggregate ends the chain itself",
       {in, node("agg", "aggregate"), out},
       {edge("in", "agg"), edge("agg", "out")},
       {},
       {{"in", "agg"}}},
      {"a filter drops rows", {in, node("f", "filter"), out}, {edge("in", "f"), edge("f", "out")}, {}, {{"in", "f"}}},
      {"two sinks behind the listener", {in, out, node("o2", "sink_file")}, {edge("in", "out"), edge("in", "o2")}, {}, {}},
      {"two sinks behind a Transform",
       {in, t, out, node("o2", "sink_file")},
       {edge("in", "t"), edge("t", "out"), edge("t", "o2")},
       {},
       {}},
      {"a second input to the sink",
       {in, node("f", "source_file"), out},
       {edge("in", "out"), edge("f", "out")},
       {},
       {}},
      {"a second input to a Transform",
       {in, node("f", "source_file"), t, out},
       {edge("in", "t"), edge("f", "t"), edge("t", "out")},
       {},
       {}},
      {"a listener that keeps no ledger", {node("in", "source_mqtt"), out}, {edge("in", "out")}, {}, {}},
      {"a listener fed by another node",
       {node("p", "source_file"), in, out},
       {edge("p", "in"), edge("in", "out")},
       {},
       {}},
      {"a sink that takes another lane's rows too", {in, out}, {edge("in", "out")}, {"out"}, {}},
      {"a chain that ends in a Transform", {in, t}, {edge("in", "t")}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(intake_step_sinks(c.nodes, c.edges, c.bridged), c.sinks);
  }
}

TEST(IntakeLedger, TheRowsCommittedCompleteTheEntriesWhoseRowsAreAllAmongThem) {
  // Counting rows as they are sent, entry 1 ends at row 1, entry 2 also at 1, entry 3 at 2, the
  // row of no entry is the third, and entry 4 ends at 4. So three committed rows complete nothing
  // more than two do.
  IntakeLedger ledger;
  ledger.sent(1, 1);
  ledger.sent(2, 0);  // gave no row (debounced)
  ledger.sent(3, 1);
  ledger.sent(0, 1);  // a row of no entry
  ledger.sent(4, 1);
  // Entry 2 has no row to wait for, yet it completes only together with entry 1 before it, so zero
  // rows give an empty list. A count beyond the rows sent, such as 9, gives all the entries.
  const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> cases = {
      {0, {}}, {1, {1, 2}}, {2, {1, 2, 3}}, {3, {1, 2, 3}}, {4, {1, 2, 3, 4}}, {9, {1, 2, 3, 4}}};
  for (const auto& [rows, ids] : cases) EXPECT_EQ(ledger.completed_by(rows), ids) << rows << " rows";
  // Entries 1 and 2 leave the ledger, but committed rows are still counted from the first row ever
  // sent: entry 4 still needs four rows, not two.
  ledger.released_first(2);
  EXPECT_EQ(ledger.completed_by(1), std::vector<std::uint64_t>{});
  EXPECT_EQ(ledger.completed_by(4), (std::vector<std::uint64_t>{3, 4}));
  // An entry noted after a release still counts from the rows sent before it.
  ledger.sent(5, 1);
  EXPECT_EQ(ledger.completed_by(4), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(ledger.completed_by(5), (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST(IntakeLedger, EachRowSentIsTheRowOfItsEntry) {
  IntakeLedger ledger;
  ledger.sent(1, 2);
  ledger.sent(2, 0);
  ledger.sent(0, 1);  // a row of no entry
  ledger.sent(3, 1);
  // Rows are numbered from 0 here. Entry 1 has rows 0 and 1, entry 2 has none, row 2 belongs to no
  // entry and row 3 is entry 3's. Row 4 was not sent and gives 0 as well.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {{0, 1}, {1, 1}, {2, 0}, {3, 3}, {4, 0}};
  for (const auto& [row, entry] : cases) EXPECT_EQ(ledger.entry_of_row(row), entry) << "row " << row;
  ledger.released_first(1);
  EXPECT_EQ(ledger.entry_of_row(0), 0u) << "released";
  // Releasing entry 1 does not renumber the rows behind it.
  EXPECT_EQ(ledger.entry_of_row(3), 3u);
}

}  // namespace intake_ledger_test
}  // namespace kx
