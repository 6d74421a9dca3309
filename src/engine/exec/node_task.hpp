// The task that runs one node of a lane run: retries a failed node when its
// settings ask for it and a retry is safe, applies its maximum run time, routes the
// error of a failed node to its catch port or to the lane's error flow, sets the
// node's completion cell and hands the ending back to the lane.
//
// Every attempt runs the dispatcher on a thread of its own, inside the node's
// counter scope. The task waits for the attempt's result, its deadline and the
// lane abort; when the attempt is given up it is asked to stop (`ctx.cancel`), its
// ports are force-closed at once (downstream sees end of input, upstream sends fail)
// and its thread is left to finish by itself. The attempt thread owns everything it
// touches. An exception escaping the node body counts as a panic.
//
// Thread safety: a node task runs on one thread; the functions share nothing but
// what their arguments share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/exec/advanced_settings.hpp"
#include "engine/exec/lane_counters.hpp"
#include "engine/exec/node_context.hpp"

namespace kx {

// What every attempt of a node needs besides its call: the dispatcher (shared, so
// a left-behind attempt never outlives it), the node's counter slot and the lane
// abort token of the node task (never requested for nodes the lane cannot abort).
struct AttemptEnv {
  std::shared_ptr<const NodeDispatcher> dispatch;
  std::shared_ptr<NodeCounterSlot> counter_slot;
  std::stop_token abort;
  // The run's stop cuts the attempt off from strength Stop on, not only at Abandon:
  // the node reads a finite input, or takes rows from one.
  bool cut_by_stop = false;
};

// How one run of a node ended. On a panic `outcome` holds the panic text
// ("task {} panicked with message {}"); on an abort it holds no meaning.
struct NodeRunResult {
  NodeOutcome outcome;
  bool panicked = false;
  bool aborted = false;
  bool failure_published = false;  // the body published NodeFailed for this very failure
};

enum class NodeTaskEnding : unsigned char { Completed, Failed, Panicked, Aborted };

struct NodeTaskResult {
  NodeTaskEnding ending = NodeTaskEnding::Failed;
  NodeOutcome result;             // stats, error text or panic text
  bool handled_on_catch = false;  // the error row was delivered on the catch port
  bool failure_published = false;
};

struct NodeTask {
  NodeAdvanced advanced;
  std::string node_id;
  std::string node_type;
  std::string lane_id;
  NodeContext ctx;
  std::shared_ptr<CompletionRegistry> completion;
  InputPorts inputs;
  OutputPorts outputs;  // without "catch"
  std::optional<BridgeSendEnd> bridge_send;
  std::optional<BridgeReceiveEnd> bridge_receive;
  std::optional<RowSender> catch_port;
  std::optional<RowSender> error_flow;
  bool critical = false;
  bool excluded = false;
};

NodeTaskResult run_node_task(NodeTask task, const AttemptEnv& env);

NodeRunResult run_node_with_retry(const NodeAdvanced& advanced, const NodeContext& ctx, const std::string& node_type,
                                  InputPorts inputs, OutputPorts outputs, std::optional<BridgeSendEnd> bridge_send,
                                  std::optional<BridgeReceiveEnd> bridge_receive, const AttemptEnv& env);

// Limit 0: no deadline. A deadline that cannot be represented never comes; a node
// that finishes at the deadline wins. Past it the result is
// "timed out after {} s (Advanced → Max run time)".
NodeRunResult run_node_with_time_limit(std::uint64_t limit_sec, NodeCall call, const AttemptEnv& env);

// Node kinds that wait for more input: a stop ends their input cleanly.
bool node_listens_for_input(std::string_view node_type);

// Forwards every row of `attempt` to `real`, counting it, until end of stream, a
// send that fails, or `stop`.
void count_forwarded_rows(RowReceiver attempt, std::shared_ptr<std::atomic<std::uint64_t>> counter, RowSender real,
                          std::stop_token stop = {});

// "task {} panicked with message {}" (the message quoted with escapes), or
// "task {} panicked" without a message.
std::string panic_text(std::uint64_t task_id, const std::optional<std::string>& message);
// A process-wide task number, from 1.
std::uint64_t next_task_id();

}  // namespace kx
