// A preview of one node: a run of its lane up to that node, on a sample. The nodes
// the node's rows come from (by edges, lane datasets and bridges) run as in a run,
// with the same settings, channels and node bodies; each source gives at most
// `source_rows` rows and then ends its output, so every node behind it ends as at
// any end of input. The node's output ports are read instead of being passed on.
// Nothing else of the plan runs, and no node writes anything:
//
// - a node that writes outside the run (a sink, a command, a request that is not a
//   read) runs only as the node previewed, recording what it would write
//   (preview_writes.hpp); before it, it ends the preview, named;
// - a node that takes its rows only while the plan runs (a listener) or the lane's
//   errors has no sample: the preview says so and runs nothing.
//
// The edges of the nodes that run and lead to nodes that do not still take their
// rows (and drop them), so every node has the ports it has in the run.
//
// Blocking: returns when every node it started has ended. Any thread, any number of
// previews at once; each owns what it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/exec/preview_writes.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

enum class PreviewRoleKind : unsigned char {
  Runs,       // runs as in a run
  Writes,     // writes outside the run; previewed, it records what it would write
  Shows,      // previewed by the rows that reach it (a stop, a bridge's sending end)
  Listens,    // takes its rows only while the plan runs
  ErrorFlow,  // takes the lane's errors
};

struct PreviewRole {
  PreviewRoleKind kind = PreviewRoleKind::Runs;
  std::string doing;  // what it does, for the texts: "sends mail", "receives HTTP requests"
};

// The role of a node by its kind and settings; the engine's comes from the node kinds.
using PreviewRoleOf = std::function<PreviewRole(const NodePlan& node)>;

struct PreviewRequest {
  Plan plan;            // as compiled for a run
  std::string node_id;  // the node previewed
  // The node's output ports as the designer draws them: read besides the connected
  // ones (a "reject" or "catch" port is read only when connected, as it changes
  // where rows go).
  std::vector<std::string> ports;
  std::size_t source_rows = 20;
  std::size_t shown_rows = 500;  // rows kept per port; the others are counted
  // Nodes the designer's compiler refused (node id → its text): their entries in the
  // plan hold no settings. A preview that needs one fails with its text.
  std::map<std::string, std::string> refusals;
};

struct PreviewPort {
  std::string port;
  std::vector<Row> rows;
  std::uint64_t total = 0;
};

struct PreviewSource {
  std::string node_id;
  std::string label;
  std::uint64_t rows = 0;
  bool cut = false;  // it had more rows than the sample takes
};

struct PreviewLog {
  std::string node_id;
  std::string level;
  std::string message;
};

struct PreviewResult {
  // What the node gives, port by port (connected ports in edge order, then the
  // others); for a node previewed by what reaches it, its input ports.
  std::vector<PreviewPort> ports;
  bool inputs = false;
  std::optional<PreviewWrites::Taken> writes;  // a writing node's writes
  std::vector<PreviewSource> sources;
  std::vector<PreviewLog> logs;            // the run's warnings and errors, in order
  std::optional<std::string> error;        // the run's failure, or a refusal of the compiler
  std::optional<std::string> unavailable;  // why there is no sample; nothing ran
};

// Events go to the event bus under `run_id`; `stop` stops the preview as it stops
// a run.
PreviewResult run_preview(const PreviewRequest& request, const std::string& run_id, StopSignal stop,
                          const NodeDispatcher& dispatch, const PreviewRoleOf& role_of);

}  // namespace kx
