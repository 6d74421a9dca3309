/*
 * Tests for the state that nodes of a lane share while running in parallel: an abort switch, a
 * registry of completion cells, and a registry of datasets. Waiters run on std::async threads
 * while the test thread publishes results, failures or stop requests. The expected values hold
 * whether a waiter starts before or after the publishing call, so no sleeps are needed. Waits on
 * nodes return the names of nodes that did not succeed, and an empty list means success. Dataset
 * reads return either the rows or an error text.
 */
#include <future>

#include <gtest/gtest.h>

#include <set>

#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/lane_abort.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "exec_test_util.hpp"

namespace kx {
namespace lane_state_test {

// Copies of a std::stop_source share one stop state, so the test can ask its own source whether
// the lane requested a stop. The finished flag is fixed here, standing for a task that has already
// ended or is still running.
AbortHandle handle(bool finished, std::stop_source& source) {
  return AbortHandle{source, std::make_shared<std::atomic<bool>>(finished)};
}

TEST(LaneAbort, FirstReasonWinsAndCutsOffUnfinishedTasks) {
  auto lane = lane_abort_new();
  EXPECT_FALSE(lane->lane_is_aborted());
  EXPECT_EQ(lane->lane_abort_reason(), "");
  std::stop_source a, b, c;
  lane->register_node_task("a", handle(false, a));
  lane->register_node_task("b", handle(true, b));
  lane->register_node_task("c", handle(false, c));
  // Task b is marked finished, so the abort returns a and c and leaves b's source untouched. The
  // names are sorted before comparing because their order is not part of the contract.
  auto cut = lane->lane_abort("deliberate stop: A");
  std::sort(cut.begin(), cut.end());
  EXPECT_EQ(cut, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(a.stop_requested());
  EXPECT_FALSE(b.stop_requested());
  EXPECT_TRUE(c.stop_requested());
  // A second abort cuts off nothing and must not overwrite the first reason.
  EXPECT_TRUE(lane->lane_abort("B").empty());
  EXPECT_EQ(lane->lane_abort_reason(), "deliberate stop: A");
  // A task registered after the abort is stopped at registration, which closes the gap between
  // starting a task and aborting the lane. It is not added to the aborted nodes, so the count
  // stays at two.
  std::stop_source late;
  lane->register_node_task("late", handle(false, late));
  EXPECT_TRUE(late.stop_requested());
  auto aborted = lane->lane_aborted_nodes();
  EXPECT_EQ(std::count(aborted.begin(), aborted.end(), "late"), 0);
  EXPECT_EQ(aborted.size(), 2u);
}

TEST(CompletionRegistry, AwaitDownstreamReportsFailedNodesInTextOrder) {
  // The nodes are declared as z, a and fail in that order, yet the result is a, z: the list is
  // sorted by name. The undeclared name "unknown" neither blocks the wait nor counts as failed.
  auto reg = completion_registry_new({}, {"z", "a", "ok"});
  completion_set(*reg, "ok", true);
  auto waiter = std::async(std::launch::async, [&] { return await_downstream(*reg, {"z", "a", "ok", "unknown"}); });
  completion_set(*reg, "z", false);
  completion_set(*reg, "a", false);
  EXPECT_EQ(waiter.get(), (std::vector<std::string>{"a", "z"}));
  EXPECT_TRUE(await_downstream(*reg, {"ok"}).empty());
}

TEST(CompletionRegistry, AwaitUpstreamTakesANodeWaitingForItsDownstreamAsDone) {
  // feeder -> sink <- broken; feeder waits for sink (its rows all sent), broken fails.
  auto reg = completion_registry_new({{"feeder", "output", "sink"}, {"broken", "output", "sink"}, {"sink", "output", "x"}},
                                     {"feeder", "broken", "sink", "x"});
  // The last argument names the waiting node. While feeder waits for sink, sink's upstream wait
  // takes feeder as done; otherwise each would wait for the other forever. Since feeder has no
  // completion value yet, sink's wait can end only once feeder has begun to wait.
  auto feeder = std::async(std::launch::async, [&] { return await_downstream(*reg, {"sink"}, {}, "feeder"); });
  auto sink = std::async(std::launch::async, [&] { return await_upstream(*reg, "sink"); });
  completion_set(*reg, "broken", false);
  EXPECT_EQ(sink.get(), (std::vector<std::string>{"broken"}));
  completion_set(*reg, "sink", true);
  EXPECT_TRUE(feeder.get().empty());
  // Once the feeder's wait is over, its cell is what counts.
  completion_set(*reg, "feeder", false);
  EXPECT_EQ(await_upstream(*reg, "sink"), (std::vector<std::string>{"broken", "feeder"}));
  EXPECT_TRUE(await_upstream(*reg, "feeder").empty());
}

TEST(CompletionRegistry, UpstreamReachesEveryNodeFarBackButNotThroughACatchPort) {
  // src -> log -> filter -> sink; db -> sink; db's catch -> errors -> sink; sink -> after.
  const std::vector<EdgeLink> edges = {{"src", "output", "log"},   {"log", "output", "filter"},
                                       {"filter", "kept", "sink"}, {"db", "output", "sink"},
                                       {"up", "output", "db"},     {"db", "catch", "errors"},
                                       {"errors", "output", "sink"}, {"sink", "output", "after"}};
  // The walk goes back over several edges, so src is found through log and filter. The edge
  // leaving db by its catch port is not followed, which leaves errors with nothing upstream; db is
  // still upstream of sink through its output port.
  EXPECT_EQ(upstream_nodes("sink", edges), (std::set<std::string>{"db", "errors", "filter", "log", "src", "up"}));
  EXPECT_EQ(upstream_nodes("errors", edges), std::set<std::string>{});
  EXPECT_EQ(upstream_nodes("src", edges), std::set<std::string>{});

  // The source two nodes back failed; the nodes between it and the sink ended well.
  auto reg = completion_registry_new(edges, {"src", "log", "filter", "db", "up", "errors", "sink", "after"});
  // The cells of sink and after stay unset: a wait on sink's upstream must not depend on sink
  // itself or on what follows it.
  for (const char* ok : {"log", "filter", "db", "up", "errors"}) completion_set(*reg, ok, true);
  completion_set(*reg, "src", false);
  EXPECT_EQ(await_upstream(*reg, "sink"), std::vector<std::string>{"src"});
  // A node whose failure went to its catch port: what the catch port sent is whole.
  completion_set(*reg, "db", false);
  EXPECT_TRUE(await_upstream(*reg, "errors").empty());
  EXPECT_EQ(await_upstream(*reg, "sink"), (std::vector<std::string>{"db", "src"}));
}

TEST(CompletionRegistry, ReleasedWriterCountsAsNotSuccessful) {
  auto reg = completion_registry_new({}, {"n", "n"});  // the first cell is released at once
  // With a name declared twice, the lookup gives the cell that can still be completed, so setting
  // n reaches it.
  auto cell = reg->cell("n");
  completion_set(*reg, "n", true);
  EXPECT_EQ(cell->value(), std::optional<bool>(true));
  auto other = completion_registry_new({}, {"m"});
  // The cell is taken out before the registry is destroyed and stays usable. Its wait then ends
  // with no value, distinct from true and false, instead of hanging.
  auto m = other->cell("m");
  other.reset();  // writer gone without a value
  EXPECT_EQ(m->wait(), std::nullopt);
}

TEST(CompletionRegistry, StopRequestEndsTheWait) {
  auto reg = completion_registry_new({}, {"slow"});
  std::stop_source stop;
  // The node slow is never completed, so the stop token is what ends this wait. A node still
  // pending at that moment is reported like a failed one.
  auto waiter = std::async(std::launch::async, [&] { return await_downstream(*reg, {"slow"}, stop.get_token()); });
  stop.request_stop();
  EXPECT_EQ(waiter.get(), (std::vector<std::string>{"slow"}));
}

TEST(CompletionRegistry, EdgeLinksKeepPlanOrder) {
  // A link keeps the source node, source port and target node; the edge id and the target port are
  // dropped. For example e1 becomes a, output, b.
  auto links = collect_edge_links({EdgePlan{"e1", "a", "output", "b", "input"}, EdgePlan{"e2", "b", "reject", "c", "in"}});
  EXPECT_EQ(links, (std::vector<EdgeLink>{{"a", "output", "b"}, {"b", "reject", "c"}}));
  EXPECT_TRUE(collect_edge_links({}).empty());
}

// Builds a keyed dataset with n rows; the readers below recognise it by its row count.
Dataset rows_dataset(int n) {
  auto set = std::make_shared<KeyedRows>();
  set->name = "d";
  set->rows = test::numbered_rows(0, n);
  return set;
}

TEST(LaneDatasets, WaitingReadersAllWakeOnPublish) {
  // Declaring d twice is harmless: one publish wakes both readers, and a read after the publish
  // returns the same rows without waiting.
  auto reg = dataset_registry_new({"d", "d"});
  auto r1 = std::async(std::launch::async, [&] { return dataset_get(*reg, "d"); });
  auto r2 = std::async(std::launch::async, [&] { return dataset_get(*reg, "d"); });
  dataset_publish(*reg, "d", rows_dataset(3));
  EXPECT_EQ(r1.get().value()->rows.size(), 3u);
  EXPECT_EQ(r2.get().value()->rows.size(), 3u);
  EXPECT_EQ(dataset_get(*reg, "d").value()->rows.size(), 3u);
}

TEST(LaneDatasets, FailureReachesWaitingAndLaterReaders) {
  auto reg = dataset_registry_new({"d"});
  auto waiting = std::async(std::launch::async, [&] { return dataset_get(*reg, "d"); });
  // The failure is stored with the dataset, so a reader arriving later gets the same text as the
  // one already waiting. The read puts the dataset name in front of the reason.
  dataset_fail(*reg, "d", "disk full");
  EXPECT_EQ(waiting.get().error(), "dataset 'd': disk full");
  EXPECT_EQ(dataset_get(*reg, "d").error(), "dataset 'd': disk full");
}

TEST(LaneDatasets, UndeclaredNameIsRefusedAtOnceUnlessPublished) {
  auto reg = dataset_registry_new({"pending"});
  // Nobody is expected to publish an undeclared name, so the read fails at once instead of
  // waiting. Publishing under that name still makes it readable.
  EXPECT_EQ(dataset_get(*reg, "other").error(),
            "dataset 'other' not declared in this lane. Publish the Materialize node in the lane (Configuration tab) "
            "and check the name.");
  dataset_publish(*reg, "other", rows_dataset(1));
  EXPECT_TRUE(dataset_get(*reg, "other").has_value());
}

TEST(LaneDatasets, PublisherEndingWithoutPublishingAndStopsEndTheWait) {
  auto reg = dataset_registry_new({"d", "e"});
  auto waiting = std::async(std::launch::async, [&] { return dataset_get(*reg, "d"); });
  // Settles the dataset if nothing has been published or failed yet, and tells whether it did. The
  // second call returns false because d is already settled.
  EXPECT_TRUE(reg->fail_if_pending("d", "the Materialize node ended without publishing"));
  EXPECT_EQ(waiting.get().error(), "dataset 'd': the Materialize node ended without publishing");
  EXPECT_FALSE(reg->fail_if_pending("d", "again"));
  std::stop_source stop;
  // Dataset e stays pending, so its reader is released by the stop token and gets an error naming
  // the stop.
  auto stopped = std::async(std::launch::async, [&] { return dataset_get(*reg, "e", stop.get_token()); });
  stop.request_stop();
  EXPECT_EQ(stopped.get().error(), "dataset 'e': the lane was stopped");
}

}  // namespace
}  // namespace kx
