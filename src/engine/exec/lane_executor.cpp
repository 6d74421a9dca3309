/*
 * Turns a lane plan into one thread per node and folds the endings of those threads into a single
 * outcome. Channel and bridge ends are moved out of the wiring into each node's task, and the ends
 * left over are dropped once all threads run, because an end still held here would keep a reader
 * waiting. The threads are then joined in plan order, and their endings give the lane error, if
 * any. Only after the last join are the transaction groups ended, then the pools closed, and the
 * result chosen from the lane error, the abort reason and the group outcomes.
 */
#include "engine/exec/lane_executor.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/advanced_settings.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/event_bus.hpp"
#include "engine/exec/intake_ledger.hpp"
#include "engine/exec/lane_abort.hpp"
#include "engine/exec/lane_counters.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/node_task.hpp"
#include "engine/exec/port_wiring.hpp"
#include "engine/exec/resource_pools.hpp"
#include "engine/exec/run_log.hpp"
#include "engine/exec/tx_groups.hpp"
#include "engine/exec/tx_registry.hpp"

namespace kx {
namespace {

constexpr const char* kRunStoppedReason = "the run was stopped";

// The thread writes `result` through its own copy of the pointer, so it may be read only after
// `thread` has been joined. The join also has to happen before this object is destroyed, since
// destroying a joinable std::thread ends the process.
struct SpawnedNode {
  std::string node_id;
  std::string name;  // as the log names the node: node_display_name
  std::thread thread;
  std::shared_ptr<NodeTaskResult> result;
};

// True only for a non-empty string at props.transactionId. A missing level, a value of another
// type and an empty string all count as no transaction; the type is tested before `get_ref`, which
// does not accept a mismatch.
bool has_transaction_id(const NodePlan& node) {
  if (!node.spec.is_object()) return false;
  auto props = node.spec.find("props");
  if (props == node.spec.end() || !props->is_object()) return false;
  auto tx = props->find("transactionId");
  return tx != props->end() && tx->is_string() && !tx->get_ref<const std::string&>().empty();
}

// Sorted, so the log line does not depend on the map's own order: ports b and a give ["a", "b"],
// and no ports give [].
template <class Map>
std::string port_names(const Map& ports) {
  std::vector<std::string> names;
  for (const auto& [name, end] : ports) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", names[i]);
  }
  out += ']';
  return out;
}

// Empty text counts as blank too. The parameter is an unsigned char because `isspace` is undefined
// for negative values, which bytes of non-ASCII text can be.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

void publish_log(const std::string& run_id, const std::string& lane_id, const std::string& node_id,
                 const std::string& node_label, const char* level, std::string message) {
  event_bus_publish(NodeLog{run_id, lane_id, node_id, node_label, level, 0, std::move(message), "panel"});
}

}  // namespace

LaneOutcome execute_lane(const std::string& run_id, LanePlan lane, BridgeSenders senders, BridgeReceivers receivers,
                         StopSignal stop, const NodeDispatcher& dispatch) {
  // Shared services of this run.
  const std::string lane_id = lane.lane_id;
  const Variables variables = lane.variables;
  std::shared_ptr<TxRegistry> transactions = tx_registry_new(tx_group_seeds(lane.transactions, lane.nodes),
                                                                  fmt::format("{}_{}", run_id, lane_id));
  transactions->set_journal_dir(runs_directory());
  std::shared_ptr<LaneCounters> counters = lane_counters_for(run_id, lane_id, lane.counters, variables);
  const std::map<std::string, TxGroupMembers> tx_display = tx_group_members(lane.transactions, lane.nodes);
  std::shared_ptr<ResourcePoolRegistry> pools = resource_pool_registry_new(lane_connection_table(lane.nodes));
  // Kept for the join loop, which notes when a member of a transaction had its error handled on
  // the catch port.
  std::set<std::string> tx_members;
  for (const NodePlan& node : lane.nodes)
    if (has_transaction_id(node)) tx_members.insert(node.node_id);
  std::vector<std::string> dataset_names;
  for (const DatasetPlan& d : lane.datasets) dataset_names.push_back(d.name);
  std::shared_ptr<DatasetRegistry> datasets = dataset_registry_new(dataset_names);

  // A lane without nodes succeeds with an empty result, and no thread is started.
  if (lane.nodes.empty()) return std::map<std::string, NodeStats>{};

  LanePorts ports = wire_lane_ports(lane.edges, dataset_waits(lane.nodes, lane.datasets));
  std::optional<ErrorFlowPlan> flow = plan_error_flow(lane.nodes, lane.edges);
  std::shared_ptr<LaneAbort> abort = lane_abort_new();
  std::vector<std::string> node_ids;
  for (const NodePlan& node : lane.nodes) node_ids.push_back(node.node_id);
  std::shared_ptr<CompletionRegistry> completion = completion_registry_new(collect_edge_links(lane.edges), node_ids);
  // The dispatcher and the plan are held through shared pointers, so each node's task keeps them
  // alive for as long as it uses them without a copy per node.
  auto shared_dispatch = std::make_shared<const NodeDispatcher>(dispatch);
  auto shared_lane = std::make_shared<const LanePlan>(lane);

  // Without an error flow only a stop node cuts the lane's nodes off; in a lane
  // without one no node needs a second thread to be given up on.
  const bool has_stop_node =
      std::any_of(lane.nodes.begin(), lane.nodes.end(), [](const NodePlan& n) { return n.node_type == "stop"; });

  // The nodes a stop cuts off: the sources of finite inputs and every node their rows
  // reach. What only listeners feed runs to the end of its input. A bridge's rows
  // count as finite: this lane cannot tell how the other lane's input ends. An error
  // handler reads the lane's error flow, which ends with the lane's nodes.
  std::set<std::string> cut_by_stop_nodes;
  {
    std::set<std::string> fed;
    for (const EdgePlan& e : lane.edges) fed.insert(e.target_node);
    const std::vector<EdgeLink> links = collect_edge_links(lane.edges);
    // Example: listener L feeds A, and an unfed ordinary node F feeds B, which feeds A. L is
    // skipped as a listener, A and B are skipped as fed, and F adds itself, B and A. A is
    // therefore cut although L feeds it as well; a node fed by L alone would not be.
    for (const NodePlan& node : lane.nodes) {
      if (fed.contains(node.node_id) || node_listens_for_input(node.node_type) || node.node_type == "error_handler")
        continue;
      cut_by_stop_nodes.insert(node.node_id);
      for (const std::string& reached : downstream_nodes(node.node_id, links)) cut_by_stop_nodes.insert(reached);
    }
  }

  // A listener and the one sink that commits as it goes behind it share a ledger.
  std::map<std::string, std::shared_ptr<IntakeLedger>> ledgers;
  {
    std::set<std::string> bridged;
    for (const NodePlan& node : lane.nodes)
      if (node.config.is_object() && node.config.contains("bridge_id")) bridged.insert(node.node_id);
    for (const auto& [listener, sink] : intake_step_sinks(lane.nodes, lane.edges, bridged)) {
      // Both map entries point to the same object, so the listener and its sink work on one
      // ledger. Nodes outside such a pair get none.
      auto ledger = std::make_shared<IntakeLedger>();
      ledgers[listener] = ledger;
      ledgers[sink] = ledger;
    }
  }

  const KeptBackPairs kept_back = kept_back_pairs(lane.edges);

  // Start one task per node, in plan order.
  std::stop_source lane_failed;
  // In plan order, which is also the order of the joins and of the reports below.
  std::vector<SpawnedNode> spawned;
  spawned.reserve(lane.nodes.size());
  for (const NodePlan& node : lane.nodes) {
    // The handler and the nodes behind it get no sender of the error flow. If a node M behind
    // handler H held one, H's input could not end before M did, while M waits for H's rows, and
    // neither would finish.
    bool feeds_error_flow = flow && node.node_id != flow->handler && !flow->downstream.contains(node.node_id);
    NodeContext ctx;
    ctx.node.run_id = run_id;
    ctx.node.lane_id = lane_id;
    ctx.node.node_id = node.node_id;
    ctx.node.label = node.label;
    ctx.config = node.config;
    ctx.spec = node.spec;
    ctx.variables = variables;
    ctx.pools = pools;
    ctx.transactions = transactions;
    ctx.datasets = datasets;
    ctx.lane_abort_state = abort;
    ctx.stop_signal = stop;
    ctx.completion_registry = completion;
    if (auto ledger = ledgers.find(node.node_id); ledger != ledgers.end()) ctx.intake_ledger = ledger->second;
    if (auto it = kept_back.by_feeder.find(node.node_id); it != kept_back.by_feeder.end())
      ctx.kept_back_for_next = it->second;
    if (auto it = kept_back.by_fed.find(node.node_id); it != kept_back.by_fed.end()) ctx.kept_back_by_input = it->second;
    ctx.lane_plan = shared_lane;
    // One token source serves the whole lane: the thread of a node that fails without a catch, or
    // panics, requests the stop, and each node can see it through this token.
    ctx.lane_failure = lane_failed.get_token();
    if (feeds_error_flow) ctx.error_flow = flow->sender;

    NodeTask task;
    // Ends are moved out and their entries erased, so the node's task owns them and they go away
    // with it. What stays in the maps after the loop belongs to no node and is cleared there.
    if (auto it = ports.inputs.find(node.node_id); it != ports.inputs.end()) {
      task.inputs = std::move(it->second);
      ports.inputs.erase(it);
    }
    if (auto it = ports.outputs.find(node.node_id); it != ports.outputs.end()) {
      task.outputs = std::move(it->second);
      ports.outputs.erase(it);
    }
    // The error flow reaches the handler as an ordinary input port named "catch". The receiver is
    // moved, which works because exactly one node id matches the handler.
    if (flow && node.node_id == flow->handler) task.inputs.insert_or_assign("catch", std::move(flow->receiver));
    if (node.config.is_object()) {
      auto bridge = node.config.find("bridge_id");
      if (bridge != node.config.end() && bridge->is_string()) {
        const std::string& id = bridge->get_ref<const std::string&>();
        // The first node in plan order that names a bridge id takes its end; a later node with the
        // same id finds the entry gone. Sender and receiver are looked up separately, so a node
        // gets whichever ends this lane was given.
        if (auto s = senders.find(id); s != senders.end()) {
          task.bridge_send = std::move(s->second);
          senders.erase(s);
        }
        if (auto r = receivers.find(id); r != receivers.end()) {
          task.bridge_receive = std::move(r->second);
          receivers.erase(r);
        }
      }
    }

    // Logged before the catch port is taken out of the outputs below, so a wired "catch" still
    // shows in the list.
    diag_line(fmt::format("[executor] spawn node={} type={} inputs={} outputs={}\n", node.node_id, node.node_type,
                          port_names(task.inputs), port_names(task.outputs)));
    task.critical = node_is_critical(node.config, node.spec);
    if (task.critical) diag_line(fmt::format("[executor] node {}: critical=ON (an error here stops the lane)\n", node.node_id));
    task.excluded = node_excluded_from_error_log(node.config, node.spec);
    task.advanced = node_advanced(node.config, node.spec);
    // Moved to a field of its own, so the remaining outputs carry only ordinary rows and the task
    // can treat errors apart from them.
    if (auto c = task.outputs.find("catch"); c != task.outputs.end()) {
      task.catch_port = std::move(c->second);
      task.outputs.erase(c);
    }
    task.node_id = node.node_id;
    task.node_type = node.node_type;
    task.lane_id = lane_id;
    task.completion = completion;
    // The context holds a copy of this sender as well. The handler's input can end only when these
    // copies and the lane's own sender are gone.
    if (feeds_error_flow) task.error_flow = flow->sender;
    task.ctx = std::move(ctx);

    AttemptEnv env{shared_dispatch, get_node_state_slot(*counters, node.node_id), {},
                   cut_by_stop_nodes.contains(node.node_id)};
    // A lane abort cuts off every node but the error handler and its downstream,
    // which end by themselves once the nodes feeding the error flow are gone.
    const bool abortable = flow ? feeds_error_flow : has_stop_node;
    std::optional<AbortHandle> abort_handle;
    std::shared_ptr<std::atomic<bool>> finished;
    // The `finished` flag is shared by the node's thread and the abort handle. For a node that
    // cannot be aborted it stays null, and the thread skips it at the end.
    if (abortable) {
      finished = std::make_shared<std::atomic<bool>>(false);
      abort_handle.emplace();
      abort_handle->finished = finished;
      env.abort = abort_handle->stop.get_token();
    }
    auto result = std::make_shared<NodeTaskResult>();
    // The copy of `lane_failed` shares its state with the original, so a request made in this
    // thread reaches the tokens of all nodes. The lambda is mutable because it moves the task out
    // of its capture.
    std::thread thread([task = std::move(task), env = std::move(env), result, finished, lane_failed]() mutable {
      // An exception that left the thread function would end the whole process. Here it becomes a
      // Panicked ending with the exception's text, or without one when the thrown object is no
      // std::exception.
      try {
        *result = run_node_task(std::move(task), env);
      } catch (const std::exception& e) {
        *result = NodeTaskResult{NodeTaskEnding::Panicked,
                                 std::unexpected(panic_text(next_task_id(), std::string(e.what()))), false, false};
      } catch (...) {
        *result =
            NodeTaskResult{NodeTaskEnding::Panicked, std::unexpected(panic_text(next_task_id(), std::nullopt)), false, false};
      }
      // A failure handled on the catch port does not signal the lane, and neither does an Aborted
      // ending.
      if ((result->ending == NodeTaskEnding::Failed && !result->handled_on_catch) ||
          result->ending == NodeTaskEnding::Panicked)
        lane_failed.request_stop();
      // Set last, when the result is already written and the failure already signalled.
      if (finished) finished->store(true);
    });
    spawned.push_back(
        SpawnedNode{node.node_id, node_display_name(node.label, node.node_id), std::move(thread), std::move(result)});
    // Registered under the node's id, so an abort of the lane can reach this node's stop source.
    if (abort_handle) abort->register_node_task(node.node_id, std::move(*abort_handle));
  }
  // The lane's own ends: the error handler's input ends once its feeders are done,
  // and ends that no node took (edges naming nodes of no lane) must hold nobody up.
  if (flow) {
    // Assigning empty ends releases the lane's own. If a sender stayed here, the handler would
    // wait for more input and the joins below would not return.
    flow->sender = RowSender();
    flow->receiver = RowReceiver();
  }
  ports.inputs.clear();
  ports.outputs.clear();
  senders.clear();
  receivers.clear();

  // Wait for every node in plan order and report its ending.
  std::map<std::string, NodeStats> results;
  // Holds the first error in plan order, not in time: if B fails before A but A comes first in the
  // plan, the lane reports A.
  std::optional<std::string> lane_error;
  bool catch_in_tx_member = false;
  bool cut_by_stop = false;  // a node was cut off by the run's stop
  for (SpawnedNode& s : spawned) {
    // Blocks until this node has ended, so a node that ended early is reported only when its turn
    // comes. Its result must not be read before this point.
    s.thread.join();
    NodeTaskResult& r = *s.result;
    switch (r.ending) {
      case NodeTaskEnding::Completed:
        diag_line(fmt::format("[executor] node {} completed ok\n", s.node_id));
        results.insert_or_assign(s.node_id, std::move(*r.result));
        break;
      case NodeTaskEnding::Failed: {
        const std::string& error = r.result.error();
        if (r.handled_on_catch) {
          diag_line(fmt::format("[executor] node {} failed, error handled on catch: {}\n", s.node_id, error));
          // The task may have sent this event itself; the flag keeps the failure from being
          // announced twice.
          if (!r.failure_published) event_bus_publish(NodeFailed{run_id, lane_id, s.node_id, error});
          publish_log(run_id, lane_id, s.node_id, s.node_id, "warn",
                      fmt::format("{}: error handled on the catch port — the lane continues", s.name));
          // The node enters the results with its error text and otherwise default statistics. No
          // lane error is set, so a handled failure alone leaves the lane successful.
          NodeStats stats;
          stats.error = error;
          results.insert_or_assign(s.node_id, std::move(stats));
          if (tx_members.contains(s.node_id)) catch_in_tx_member = true;
        } else {
          diag_line(fmt::format("[executor] node {} failed: {}\n", s.node_id, error));
          if (!r.failure_published) event_bus_publish(NodeFailed{run_id, lane_id, s.node_id, error});
          if (!lane_error) lane_error = fmt::format("Node {} failed: {}", s.name, error);
        }
        break;
      }
      case NodeTaskEnding::Panicked: {
        const std::string& text = r.result.error();
        diag_line(fmt::format("[executor] panic in node {}: {}\n", s.node_id, text));
        event_bus_publish(NodeFailed{run_id, lane_id, s.node_id, fmt::format("panic: {}", text)});
        if (!lane_error) lane_error = fmt::format("Panic in node {}: {}", s.name, text);
        break;
      }
      case NodeTaskEnding::Aborted: {
        // The abort's own reason wins, then the run's stop, then a general text. An interrupted
        // node adds no result and no lane error here; the lane error is derived after the loop.
        std::string reason = abort->lane_abort_reason();
        if (reason.empty()) reason = stop.is_cut() ? kRunStoppedReason : "lane interruption";
        // Stays true once set. A cut-off counts as the run's stop only while the lane itself has
        // not been aborted, since otherwise the abort is the cause to report.
        cut_by_stop = cut_by_stop || (stop.is_cut() && !abort->lane_is_aborted());
        diag_line(fmt::format("[executor] node {} interrupted ({})\n", s.node_id, reason));
        event_bus_publish(NodeInterrupted{run_id, lane_id, s.node_id, std::move(reason)});
        break;
      }
    }
  }
  ports.fan_outs.clear();
  ports.buffers.clear();

  // Nodes whose rows went to a node that was cut off.
  if (abort->lane_is_aborted()) {
    std::vector<std::string> cut = abort->lane_aborted_nodes();
    std::set<std::string> aborted(cut.begin(), cut.end());
    // Only nodes with a result are looked at, so an interrupted node is not warned about itself.
    // Example: A ended with 500 rows out and fed B, which was aborted; A's panel is told that its
    // 500 rows were not fully processed.
    for (const auto& [node_id, stats] : results) {
      bool feeds_aborted = std::any_of(lane.edges.begin(), lane.edges.end(), [&](const EdgePlan& e) {
        return e.source_node == node_id && aborted.contains(e.target_node);
      });
      if (!feeds_aborted) continue;
      auto named = std::find_if(spawned.begin(), spawned.end(), [&](const SpawnedNode& s) { return s.node_id == node_id; });
      publish_log(run_id, lane_id, node_id, node_id, "warn",
                  fmt::format("{}: downstream pipeline interrupted, the {} emitted rows were not fully processed",
                              named != spawned.end() ? named->name : node_id, stats.rows_out));
    }
  }

  bool stopped_by_stop_node = false;
  // Under a stop, the nodes behind a cut-off read fail for want of their input:
  // the stop is the cause the lane reports.
  if (cut_by_stop && !abort->lane_is_aborted()) lane_error = fmt::format("Lane interrupted: {}", kRunStoppedReason);
  // Unlike the run's stop above, which replaces an error already found, an abort only fills an
  // empty one. When a node error exists, `stopped_by_stop_node` stays false and the lane fails
  // with that error.
  if (!lane_error && abort->lane_is_aborted()) {
    std::string reason = abort->lane_abort_reason();
    // The kind of abort is told from the start of its text, so the wording of the reason is part
    // of the contract: changing this prefix where the reason is set would turn a deliberate stop
    // into a failure.
    stopped_by_stop_node = reason.starts_with("deliberate stop");
    lane_error = blank(reason) ? std::string("Lane interrupted") : fmt::format("Lane interrupted: {}", reason);
  }
  // This only writes a diagnostic line; what became of each group is taken from the registry's
  // outcomes below.
  if (catch_in_tx_member && !lane_error)
    diag_line(fmt::format("[executor] lane {}: error handled on catch in a transaction member → group rolled back\n",
                          lane_id));

  // Transaction groups end whatever became of the lane.
  std::optional<std::string> uncommitted;  // first group that did not commit
  for (const TxOutcome& outcome : tx_registry_finish(*transactions, abort->lane_is_aborted())) {
    auto shown = tx_display.find(outcome.group_id);
    // A group without a display entry, or with a blank name, is shown by its id.
    std::string name = shown != tx_display.end() && !blank(shown->second.name) ? shown->second.name : outcome.group_id;
    std::string message;
    const char* level;
    // Errors are tested before the rollback case, so an uncommitted group with errors is reported
    // as an error and one without them as a warning with its reason.
    if (outcome.committed) {
      message = fmt::format("Transaction '{}': committed", name);
      level = "info";
    } else if (!outcome.errors.empty()) {
      message = fmt::format("Transaction '{}': NOT committed — {}", name, fmt::join(outcome.errors, "; "));
      level = "error";
    } else {
      message = fmt::format("Transaction '{}': rolled back — {}", name, outcome.reason);
      level = "warn";
    }
    // Each member's own panel hears whether its rows were committed.
    if (shown != tx_display.end())
      for (const auto& [member_id, member_label] : shown->second.members)
        publish_log(run_id, lane_id, member_id, member_label, level, message);
    // A group no node of the lane belongs to held no work that a rollback undid.
    bool has_members = shown != tx_display.end() && !shown->second.members.empty();
    if (!outcome.committed && has_members && !uncommitted) uncommitted = message;
    // A group that ended with errors fails a lane that had no error so far, while a plain rollback
    // does not. After a deliberate stop `lane_error` is already set, so such a group counts
    // through `uncommitted` instead.
    if (!outcome.errors.empty() && !lane_error) {
      lane_error = message;
      stopped_by_stop_node = false;
    }
  }

  // After the groups have ended, so no pool is closed while a group still has to commit or roll
  // back.
  resource_pools_close_all(*pools);

  // A deliberate stop succeeds only when no transactional work was undone.
  if (stopped_by_stop_node) {
    if (uncommitted) return std::unexpected(std::move(*uncommitted));
    return results;
  }
  if (lane_error) return std::unexpected(std::move(*lane_error));
  return results;
}

}  // namespace kx
