/*
 * Runs the part of a plan that feeds one node on a limited sample and reports what that node
 * gives, receives or would write. run_preview collects the upstream nodes, lets judge refuse
 * before anything starts, has shape_of cut the lanes down and passes them to run_lanes. Its
 * wrapped dispatcher puts a row limit behind each source and serves the added tap node itself,
 * while other nodes go to the caller's dispatcher. Limiter and tap threads report into one shared
 * PreviewState, which is turned into the result once the lanes have been joined.
 */
#include "engine/exec/preview_run.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/event_bus.hpp"
#include "engine/exec/lane_counters.hpp"
#include "engine/exec/lane_executor.hpp"
#include "engine/exec/port_wiring.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {
namespace {

// The node that reads the previewed node's ports and drops what other nodes that
// run send towards nodes that do not. Its input handles: "out:PORT" (a port of the
// previewed node), "in:PORT" (what reaches a node previewed by its input) and
// "drop:NODE:PORT".
constexpr const char* kTapId = "__preview_tap__";
// The text after the first colon is the port name that run_preview shows, so a prefix must hold
// exactly one colon, at its end.
constexpr std::string_view kOut = "out:";
constexpr std::string_view kIn = "in:";
constexpr std::string_view kDrop = "drop:";
constexpr std::size_t kMaxLogs = 100;

using LaneOf = std::map<std::string, std::size_t>;

// A node id that occurs twice keeps the first lane it was found in.
LaneOf lanes_by_node(const Plan& plan) {
  LaneOf out;
  for (std::size_t i = 0; i < plan.lanes.size(); ++i)
    for (const NodePlan& node : plan.lanes[i].nodes) out.emplace(node.node_id, i);
  return out;
}

// The node and every node whose rows reach it: through edges, the waits of lane
// dataset readers and bridges.
std::set<std::string> upstream_closure(const Plan& plan, const LaneOf& lane_of, const std::string& node_id) {
  // One entry per lane, at the same index as in plan.lanes.
  std::vector<std::vector<EdgePlan>> waits;
  for (const LanePlan& lane : plan.lanes) waits.push_back(dataset_waits(lane.nodes, lane.datasets));
  std::set<std::string> seen{node_id};
  std::vector<std::string> todo{node_id};
  // Ids that belong to no lane are ignored, which keeps the lane_of.at below from throwing. A node
  // is queued only when first seen, so a cycle ends. The starting id is not checked here: the
  // caller must have found it in lane_of.
  const auto reach = [&](const std::string& id) {
    if (lane_of.contains(id) && seen.insert(id).second) todo.push_back(id);
  };
  while (!todo.empty()) {
    const std::string id = std::move(todo.back());
    todo.pop_back();
    const std::size_t lane = lane_of.at(id);
    for (const EdgePlan& e : plan.lanes[lane].edges)
      if (e.target_node == id) reach(e.source_node);
    for (const EdgePlan& w : waits[lane])
      if (w.target_node == id) reach(w.source_node);
    for (const BridgePlan& b : plan.bridges)
      if (b.target_node == id) reach(b.source_node);
  }
  return seen;
}

std::string shown_name(const NodePlan& node) {
  return node.label.empty() ? node.node_id : node.label;
}

// Why nothing runs, or the compiler's refusal; none when the preview can run.
struct Verdict {
  // At most one of the two is set.
  std::optional<std::string> error;
  std::optional<std::string> unavailable;
};

// Checks the nodes of the closure in plan order, with three levels of precedence: a refusal by the
// compiler, then a node that has rows only during a run, then a writer before the target.
Verdict judge(const Plan& plan, const std::set<std::string>& closure, const std::string& node_id,
              const PreviewRequest& request, const PreviewRoleOf& role_of) {
  std::vector<const NodePlan*> nodes;
  for (const LanePlan& lane : plan.lanes)
    for (const NodePlan& node : lane.nodes)
      if (closure.contains(node.node_id)) nodes.push_back(&node);
  // Refusals come before the roles because a refused node's plan entry holds no settings, and a
  // role may depend on them.
  for (const NodePlan* node : nodes)
    if (auto refused = request.refusals.find(node->node_id); refused != request.refusals.end())
      return {refused->second, std::nullopt};
  // The first writer is only remembered, since a listener later in plan order must still win; it
  // is returned after the loop.
  std::optional<std::string> writer;
  for (const NodePlan* node : nodes) {
    const PreviewRole role = role_of(*node);
    const bool self = node->node_id == node_id;
    if (role.kind == PreviewRoleKind::Listens || role.kind == PreviewRoleKind::ErrorFlow) {
      if (self)
        return {std::nullopt,
                fmt::format("\"{}\" {} only while the plan runs: there is no sample before a run.",
                            shown_name(*node), role.doing)};
      return {std::nullopt,
              fmt::format("The rows of this node come from \"{}\", which {} only while the plan runs: "
                          "there is no sample before a run.",
                          shown_name(*node), role.doing)};
    }
    if (role.kind == PreviewRoleKind::Writes && !self && !writer)
      writer = fmt::format(
          "\"{}\" before this node {}, which a preview does not do: preview \"{}\" to see what it "
          "would write.",
          shown_name(*node), role.doing, shown_name(*node));
  }
  return {std::nullopt, writer};
}

// What the preview runs: the lanes cut down to the nodes it needs, with the tap.
struct Shape {
  std::vector<LanePlan> lanes;
  std::vector<BridgePlan> bridges;
  std::set<std::string> sources;    // nodes whose outputs give at most source_rows rows
  std::vector<std::string> tapped;  // the tap's handles read for the result, in order
};

// Rebuilds each lane with the nodes of the closure and redirects edges to the tap. How depends on
// the target's role: for Runs its outputs are read, for Writes they are drained, and for Shows the
// node itself is left out and the edges entering it are read in its place.
Shape shape_of(const Plan& plan, const std::set<std::string>& closure, const LaneOf& lane_of,
               const PreviewRequest& request, PreviewRoleKind target_kind) {
  const std::string& target = request.node_id;
  const bool shows = target_kind == PreviewRoleKind::Shows;
  const bool writes = target_kind == PreviewRoleKind::Writes;
  Shape shape;
  for (std::size_t li = 0; li < plan.lanes.size(); ++li) {
    const LanePlan& lane = plan.lanes[li];
    // True for a node of this lane that belongs to the closure. The target counts as inside even
    // when it is shown by its input and so not in cut.nodes.
    const auto inside = [&](const std::string& id) {
      auto it = lane_of.find(id);
      return it != lane_of.end() && it->second == li && closure.contains(id);
    };
    LanePlan cut;
    for (const NodePlan& node : lane.nodes)
      if (inside(node.node_id) && !(shows && node.node_id == target)) cut.nodes.push_back(node);
    // A lane with nothing to run is left out, except the home lane of a target shown by its input,
    // which stays even when it has no nodes.
    if (cut.nodes.empty() && !(shows && lane_of.at(target) == li)) continue;
    cut.lane_id = lane.lane_id;
    cut.label = lane.label;
    cut.variables = lane.variables;
    cut.counters = lane.counters;
    for (const DatasetPlan& d : lane.datasets)
      if (inside(d.node_id)) cut.datasets.push_back(d);

    std::set<std::string> tap_handles;
    // With `once`, a handle gets a single edge. An output port with two edges copies its rows to
    // both, so without this a port giving 20 rows would be counted as 40. Edges entering a shown
    // node pass false: each of them carries rows of its own, and all must be read.
    const auto to_tap = [&](const EdgePlan& e, std::string handle, bool once) {
      if (once && !tap_handles.insert(handle).second) return;
      cut.edges.push_back(EdgePlan{e.edge_id, e.source_node, e.source_handle, kTapId, handle});
    };
    for (const EdgePlan& e : lane.edges) {
      if (!inside(e.source_node)) continue;
      if (e.source_node == target) {
        if (writes)
          to_tap(e, fmt::format("{}{}:{}", kDrop, e.source_node, e.source_handle), true);
        else
          to_tap(e, fmt::format("{}{}", kOut, e.source_handle), true);
      } else if (shows && e.target_node == target) {
        to_tap(e, fmt::format("{}{}", kIn, e.target_handle), false);
      } else if (inside(e.target_node)) {
        cut.edges.push_back(e);
      } else {
        to_tap(e, fmt::format("{}{}:{}", kDrop, e.source_node, e.source_handle), true);
      }
    }
    // Adds an edge for each drawn port that nothing is connected to, so its rows are read too.
    // Ports already tapped through a real edge are skipped by their handle. The target handle is
    // left empty here because to_tap fills it in.
    if (lane_of.at(target) == li && target_kind == PreviewRoleKind::Runs) {
      std::vector<std::string> ports = request.ports;
      if (ports.empty()) ports.push_back("output");
      for (const std::string& port : ports) {
        if (port == "reject" || port == "catch") continue;
        to_tap(EdgePlan{fmt::format("{}{}", kOut, port), target, port, kTapId, {}},
               fmt::format("{}{}", kOut, port), true);
      }
    }
    // Several edges may share a handle, so it is listed once, at its first edge; that order
    // becomes the order of the result's ports. Drained handles are left out.
    for (const EdgePlan& e : cut.edges)
      if (e.target_node == kTapId && !e.target_handle.starts_with(kDrop) &&
          std::find(shape.tapped.begin(), shape.tapped.end(), e.target_handle) == shape.tapped.end())
        shape.tapped.push_back(e.target_handle);
    // A shown node that nothing enters still reports one empty port, "in:input" here and "input"
    // in the result.
    if (shows && lane_of.at(target) == li && shape.tapped.empty())
      shape.tapped.push_back(fmt::format("{}input", kIn));
    // The tap's node type is its id too, which is how the preview's dispatcher recognises it. It
    // is added only when an edge leads to it.
    if (std::any_of(cut.edges.begin(), cut.edges.end(),
                    [](const EdgePlan& e) { return e.target_node == kTapId; }))
      cut.nodes.push_back(NodePlan{kTapId, std::string(kTapId), "preview", Json::object(), Json::object()});

    // A node without an incoming edge is a source and gets the row limit, including a dataset
    // reader that is only tied by a wait. A bridge_in is no source: its rows come from another
    // lane, where they were limited already.
    std::set<std::string> fed;
    for (const EdgePlan& e : cut.edges) fed.insert(e.target_node);
    for (const NodePlan& node : cut.nodes)
      if (!fed.contains(node.node_id) && node.node_id != kTapId && node.node_type != "bridge_in")
        shape.sources.insert(node.node_id);
    shape.lanes.push_back(std::move(cut));
  }
  // A Bridge Out that runs sends into its bridge also when the preview does not need
  // the other end: run_lanes drops those rows.
  for (const BridgePlan& b : plan.bridges)
    if (closure.contains(b.source_node)) shape.bridges.push_back(b);
  return shape;
}

// What the preview's nodes hand over while they run.
struct PreviewState {
  // The fields above the mutex are set before the lanes start and only read afterwards, so nodes
  // read them without the lock. The mutex guards the two maps below it.
  std::string target;
  std::size_t source_rows = 0;
  std::size_t shown_rows = 0;
  std::set<std::string> sources;
  std::shared_ptr<PreviewWrites> writes;

  std::mutex mutex;
  std::map<std::string, PreviewPort> tapped;                    // by tap handle
  std::map<std::string, std::pair<std::uint64_t, bool>> given;  // by source node: rows, cut

  // Called once per output port, so a source's ports add up: 20 rows on one and 15 on another give
  // 35, and the source counts as cut if either port was.
  void source_gave(const std::string& node_id, std::uint64_t rows, bool cut) {
    std::lock_guard lock(mutex);
    auto& [total, more] = given[node_id];
    total += rows;
    more = more || cut;
  }
  // `total` counts all rows read, not only the kept ones: with shown_rows 500, a port that
  // received 800 rows arrives here with 500 rows and a total of 800.
  void port_read(const std::string& handle, std::vector<Row> rows, std::uint64_t total) {
    std::lock_guard lock(mutex);
    PreviewPort& port = tapped[handle];
    port.total += total;
    for (Row& row : rows)
      if (port.rows.size() < shown_rows) port.rows.push_back(std::move(row));
  }
};

// Passes at most `limit` rows on, then ends the output of the nodes behind and lets
// the source's next send fail. What it gave is recorded while the nodes behind still
// wait for the end of their input, so the lane cannot end before.
void limit_rows(RowReceiver from, RowSender to, std::size_t limit, std::shared_ptr<PreviewState> state,
                std::string node_id) {
  std::uint64_t given = 0;
  bool ended = false;
  std::vector<Row> rows;
  while (given < limit) {
    rows.clear();
    // Asks for no more than what is left of the limit, so `given` cannot pass it.
    const std::size_t got = from.recv_many(rows, std::min<std::size_t>(limit - given, kRowChannelCapacity));
    if (got == 0) {
      ended = true;
      break;
    }
    given += got;
    if (send_rows(to, std::move(rows)) != SendStatus::Sent) break;
  }
  // One more read tells a source that was cut from one that just fits. With a limit of 20, a
  // source of exactly 20 rows ends here and is not cut; a 21st row marks it as cut and is
  // discarded. The read waits until the source sends or ends.
  const bool cut = !ended && given >= limit && from.recv().has_value();
  state->source_gave(node_id, given, cut);
  to = RowSender();
  from = RowReceiver();
}

// Slips a limiter between the source and each of its output ports: the node gets the sender of a
// new channel, and its former sender moves into the limiter's thread. The limit holds per port, so
// a source with two ports may give twice source_rows. Must run before the call is dispatched, as
// the node takes its senders from there.
void limit_outputs(const std::shared_ptr<PreviewState>& state, NodeCall& call) {
  for (auto& [port, sender] : call.outputs) {
    auto [tx, rx] = row_channel(kRowChannelCapacity);
    // Ends once the source has ended or its limit is reached; owns what it touches.
    std::thread(limit_rows, std::move(rx), std::exchange(sender, std::move(tx)), state->source_rows, state,
                call.ctx.node.node_id)
        .detach();
  }
}

// Reads all handles at the same time, one thread each. Reading them in turn could block for good:
// a producer feeding two ports would fill the unread one and stop sending to the other.
NodeOutcome read_tap(const std::shared_ptr<PreviewState>& state, NodeCall& call) {
  std::vector<std::thread> readers;
  readers.reserve(call.inputs.size());
  for (auto& [handle, input] : call.inputs) {
    readers.emplace_back([state, handle, rx = std::move(input)]() mutable {
      const bool keep = !handle.starts_with(kDrop);
      std::vector<Row> rows;
      // Rows are gathered locally and handed over once at the end, so the shared lock is taken
      // once per handle.
      std::vector<Row> kept;
      std::uint64_t total = 0;
      while (rx.recv_many(rows, kRowChannelCapacity) > 0) {
        total += rows.size();
        if (keep)
          for (Row& row : rows)
            if (kept.size() < state->shown_rows) kept.push_back(std::move(row));
        rows.clear();
      }
      if (keep) state->port_read(handle, std::move(kept), total);
    });
  }
  for (std::thread& reader : readers) reader.join();
  return NodeStats{};
}

// Gives the key for any node whose config has a text "bridge_id"; the caller checks the node type.
std::optional<std::string> bridge_key_of(const NodePlan& node) {
  if (!node.config.is_object()) return std::nullopt;
  auto it = node.config.find("bridge_id");
  if (it == node.config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Runs the lanes, each on a thread of its own but the last; their failures in lane order.
std::vector<std::string> run_lanes(const std::string& run_id, Shape& shape, const StopSignal& stop,
                                   const NodeDispatcher& dispatch) {
  // Each end is moved to the lane whose bridge_out or bridge_in node names the bridge, and erased
  // here so that it has one owner. What is left in `receivers` afterwards has no reader in the
  // preview.
  auto [senders, receivers] = bridge_channels_new(shape.bridges);
  std::vector<BridgeSenders> lane_senders(shape.lanes.size());
  std::vector<BridgeReceivers> lane_receivers(shape.lanes.size());
  for (std::size_t i = 0; i < shape.lanes.size(); ++i) {
    for (const NodePlan& node : shape.lanes[i].nodes) {
      auto id = bridge_key_of(node);
      if (!id) continue;
      if (auto s = senders.find(*id); s != senders.end() && node.node_type == "bridge_out") {
        lane_senders[i].insert_or_assign(*id, std::move(s->second));
        senders.erase(s);
      }
      if (auto r = receivers.find(*id); r != receivers.end() && node.node_type == "bridge_in") {
        lane_receivers[i].insert_or_assign(*id, std::move(r->second));
        receivers.erase(r);
      }
    }
  }
  std::vector<std::thread> threads;
  // The ends no lane of the preview took: their rows are dropped and their delivery
  // confirmed, as the other lane of a run would.
  for (auto& [id, end] : receivers)
    threads.emplace_back([end = std::move(end)]() mutable {
      while (end.rows.recv()) {
      }
      end.ack.fire();
    });
  receivers.clear();
  // A sender can be left over: a bridge_out shown by its input is not among the nodes, so no lane
  // claimed its end. While that sender lived, the thread draining the bridge would wait for rows
  // and the join below would not return.
  senders.clear();
  // Sized before any thread starts; each lane writes only its own element, and they are read after
  // the joins, so no lock is needed.
  std::vector<LaneOutcome> outcomes(shape.lanes.size());
  for (std::size_t i = 0; i < shape.lanes.size(); ++i) {
    auto body = [&, i] {
      outcomes[i] = execute_lane(run_id, std::move(shape.lanes[i]), std::move(lane_senders[i]),
                                 std::move(lane_receivers[i]), stop, dispatch);
    };
    if (i + 1 == shape.lanes.size())
      body();
    else
      threads.emplace_back(body);
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> failures;
  for (const LaneOutcome& outcome : outcomes)
    if (!outcome) failures.push_back(outcome.error());
  return failures;
}

// The bus carries events of other runs too, hence the check of run_id. The limit counts matching
// records only and keeps the earliest kMaxLogs of them.
std::vector<PreviewLog> run_logs(const std::string& run_id, std::uint64_t cursor) {
  std::vector<PreviewLog> logs;
  for (const BusRecord& record : event_bus_read(cursor).events) {
    const auto* log = std::get_if<NodeLog>(&record.event);
    if (log == nullptr || log->run_id != run_id || (log->level != "warn" && log->level != "error")) continue;
    if (logs.size() == kMaxLogs) break;
    logs.push_back(PreviewLog{log->node_id, log->level, log->message});
  }
  return logs;
}

}  // namespace

PreviewResult run_preview(const PreviewRequest& request, const std::string& run_id, StopSignal stop,
                          const NodeDispatcher& dispatch, const PreviewRoleOf& role_of) {
  PreviewResult result;
  const Plan& plan = request.plan;
  const LaneOf lane_of = lanes_by_node(plan);
  auto located = lane_of.find(request.node_id);
  if (located == lane_of.end()) {
    result.error = fmt::format("node '{}' is not in the plan", request.node_id);
    return result;
  }
  const std::set<std::string> closure = upstream_closure(plan, lane_of, request.node_id);
  Verdict verdict = judge(plan, closure, request.node_id, request, role_of);
  if (verdict.error || verdict.unavailable) {
    result.error = std::move(verdict.error);
    result.unavailable = std::move(verdict.unavailable);
    return result;
  }
  const LanePlan& home = plan.lanes[located->second];
  // The search cannot fail, because `located` was built from this lane's nodes.
  const NodePlan& node = *std::find_if(home.nodes.begin(), home.nodes.end(),
                                       [&](const NodePlan& n) { return n.node_id == request.node_id; });
  const PreviewRoleKind kind = role_of(node).kind;
  Shape shape = shape_of(plan, closure, lane_of, request, kind);

  auto state = std::make_shared<PreviewState>();
  state->target = request.node_id;
  // A request for 0 source rows still takes one.
  state->source_rows = std::max<std::size_t>(request.source_rows, 1);
  state->shown_rows = request.shown_rows;
  state->sources = shape.sources;
  if (kind == PreviewRoleKind::Writes) state->writes = std::make_shared<PreviewWrites>(request.shown_rows);
  // Holds copies of the state pointer and the dispatcher, as node calls come from several lane
  // threads. The tap is answered first, so it never reaches the caller's dispatcher. A target that
  // is itself a source gets both its write recorder and the limit.
  NodeDispatcher preview_dispatch = [state, dispatch](NodeCall call) -> NodeOutcome {
    if (call.node_type == kTapId) return read_tap(state, call);
    call.ctx.previewing = true;
    if (call.ctx.node.node_id == state->target) call.ctx.preview_writes = state->writes;
    if (state->sources.contains(call.ctx.node.node_id)) limit_outputs(state, call);
    return dispatch(std::move(call));
  };

  install_lane_counter_hook();
  // Taken before the lanes start, so that the run's first events are not missed.
  const std::uint64_t cursor = event_bus_last_seq();
  std::vector<std::string> failures = run_lanes(run_id, shape, stop, preview_dispatch);
  drop_run_counters(run_id);
  // Only the first failure in lane order is reported; logs, ports and sources are still filled in
  // with what was gathered.
  if (!failures.empty()) result.error = failures.front();
  result.logs = run_logs(run_id, cursor);

  // The limiter threads are detached rather than joined, so the maps are read under the lock.
  std::lock_guard lock(state->mutex);
  result.inputs = kind == PreviewRoleKind::Shows;
  for (const std::string& handle : shape.tapped) {
    // A handle that was never read yields an empty port through operator[].
    PreviewPort port = std::move(state->tapped[handle]);
    // Cuts at the first colon only: "out:a:b" becomes "a:b".
    port.port = handle.substr(handle.find(':') + 1);
    result.ports.push_back(std::move(port));
  }
  if (state->writes) result.writes = state->writes->take();
  for (const LanePlan& lane : plan.lanes)
    for (const NodePlan& n : lane.nodes)
      if (shape.sources.contains(n.node_id)) {
        // Sources come out in plan order, and one that recorded nothing shows 0 rows, not cut.
        const auto& [rows, cut] = state->given[n.node_id];
        result.sources.push_back(PreviewSource{n.node_id, shown_name(n), rows, cut});
      }
  return result;
}

}  // namespace kx
