// What every node task and node body receives from its lane run, and the one call
// through which a lane runs a node by its type id.
//
// A NodeContext is a plain value: copy it freely; every member is a value or a
// shared handle. `cancel` is requested when the node's current attempt is given
// up (time limit, lane abort): pass it to every blocking call. The run's stop
// signal is separate: long waits of listening nodes race it and end with success.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/lane_abort.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/rows_kept_back.hpp"
#include "engine/exec/run_event.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/json/json.hpp"
#include "engine/plan/plan.hpp"
#include "engine/values/value.hpp"

namespace kx {

class TxRegistry;
class ResourcePoolRegistry;
class IntakeLedger;
class PreviewWrites;
struct SettingsReading;

struct NodeContext {
  NodeIdentity node;  // run id, lane id, node id, label, progress clock
  Json config;        // copy of the node's `config`
  Json spec;          // copy of the node's settings envelope
  Variables variables;
  std::shared_ptr<ResourcePoolRegistry> pools;
  std::shared_ptr<TxRegistry> transactions;
  std::shared_ptr<DatasetRegistry> datasets;
  std::shared_ptr<LaneAbort> lane_abort_state;
  StopSignal stop_signal;
  std::shared_ptr<CompletionRegistry> completion_registry;
  // Shared by a listener and the one sink behind it that commits as it goes
  // (intake_ledger.hpp); null for every other node.
  std::shared_ptr<IntakeLedger> intake_ledger;
  // The rows this node kept back for the one node it feeds, and those its one
  // input kept back for it (rows_kept_back.hpp); null where there is no such pair.
  std::shared_ptr<RowsKeptBack> kept_back_for_next;
  std::shared_ptr<RowsKeptBack> kept_back_by_input;
  std::optional<RowSender> error_flow;  // only for nodes that feed the lane's error handler
  // The lane the node runs in, as planned; null outside a lane run (a preview, a probe).
  std::shared_ptr<const LanePlan> lane_plan;
  std::stop_token cancel;
  // Requested once a node of the lane has failed (an error not handled on a catch
  // port): the run will end failed, so a listening node stops taking input at once.
  std::stop_token lane_failure;
  // Set by a node body that has itself published NodeFailed for the failure it
  // returns; the lane then publishes no second NodeFailed for it. Fresh per attempt.
  std::shared_ptr<std::atomic<bool>> failure_published = std::make_shared<std::atomic<bool>>(false);
  // Set only by the settings probe: the body stops at the end of its settings
  // reading and leaves what it read here (see settings_boundary.hpp).
  std::shared_ptr<SettingsReading> settings_probe;
  // Set only under a preview of a writing node: it writes nothing and records there
  // what it would write (preview_writes.hpp).
  std::shared_ptr<PreviewWrites> preview_writes;
  // The node runs in a preview: it keeps nothing for later runs (a state file).
  bool previewing = false;
};

// Success with the node's statistics, or the failure text.
using NodeOutcome = std::expected<NodeStats, std::string>;

// One run (attempt) of one node: everything the dispatcher hands on.
struct NodeCall {
  NodeContext ctx;
  std::string node_type;
  InputPorts inputs;
  OutputPorts outputs;  // never holds the "catch" port
  std::optional<BridgeSendEnd> bridge_send;
  std::optional<BridgeReceiveEnd> bridge_receive;
};

// Runs one node by its type id. The engine's dispatcher lives with the node
// kinds; tests pass their own.
using NodeDispatcher = std::function<NodeOutcome(NodeCall)>;

}  // namespace kx
