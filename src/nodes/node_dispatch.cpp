/*
 * Runs a node by looking up its type id in a constant table whose row says which ports the kind is
 * handed and which entry function starts it. Control passes from node_dispatch to dispatch_kind,
 * which announces the node, finds the row, moves the ports out of the call into a TakenPorts and
 * calls the entry; the entry forwards them to the kind's run function. Some entries dereference a
 * port without a test because their row promises it, so a row and its entry must change together.
 * The lane services built at the end give the engine this dispatcher plus the work around a run.
 */
#include "nodes/node_dispatch.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "connect/webhook/webhook_server_use.hpp"
#include "connect/writes/xa_recovery.hpp"
#include "engine/exec/run_log.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "nodes/analytics/aggregate.hpp"
#include "nodes/analytics/data_quality.hpp"
#include "nodes/analytics/pivot.hpp"
#include "nodes/analytics/window.hpp"
#include "nodes/flow/bridge.hpp"
#include "nodes/db/sink_db.hpp"
#include "nodes/db/source_db.hpp"
#include "nodes/directory/ldap_auth.hpp"
#include "nodes/directory/ldap_source.hpp"
#include "nodes/document/json_parser.hpp"
#include "nodes/document/json_serializer.hpp"
#include "nodes/document/report_generator.hpp"
#include "nodes/document/xml_parser.hpp"
#include "nodes/document/xml_serializer.hpp"
#include "nodes/flow/error_handler.hpp"
#include "nodes/transform/filter.hpp"
#include "nodes/flow/log.hpp"
#include "nodes/port_preparation.hpp"
#include "nodes/remote/shell_exec.hpp"
#include "nodes/remote/sink_ftp.hpp"
#include "nodes/remote/ssh_exec.hpp"
#include "nodes/flow/script.hpp"
#include "nodes/file/dir_watcher.hpp"
#include "nodes/file/sink_file.hpp"
#include "nodes/file/source_file.hpp"
#include "nodes/flow/stop.hpp"
#include "nodes/transform/transform.hpp"
#include "nodes/file/materialize.hpp"
#include "nodes/transform/explode.hpp"
#include "nodes/transform/join.hpp"
#include "nodes/transform/tmap.hpp"
#include "nodes/transform/union.hpp"
#include "nodes/messaging/mail_sink.hpp"
#include "nodes/messaging/sink_activemq.hpp"
#include "nodes/messaging/sink_mqtt.hpp"
#include "nodes/messaging/source_activemq.hpp"
#include "nodes/messaging/source_mqtt.hpp"
#include "nodes/web/github_source.hpp"
#include "nodes/web/http_request.hpp"
#include "nodes/web/sink_http.hpp"
#include "nodes/web/sink_kafka.hpp"
#include "nodes/web/source_http.hpp"
#include "nodes/web/source_kafka.hpp"
#include "nodes/remote/ftp_trigger_check.hpp"
#include "nodes/remote/source_ftp.hpp"
#include "nodes/web/watchdog.hpp"
#include "nodes/web/webhook_receiver.hpp"
#include "nodes/web/webhook_responder.hpp"

namespace kx {
namespace {

// Which inputs and outputs a kind is handed. `Own`: the kind's entry takes its
// ports itself.
enum class In : unsigned char { None, MainOptional, MainRequired, All, Own };
// `MainOrDiscard` always yields a sender: the connected one, or one from discard_output when
// nothing is connected. `MainOptional` passes the missing output on as an empty optional, and
// `None` leaves the outputs in the call.
enum class Out : unsigned char { None, MainOptional, MainOrDiscard, All, Own };

// The ports as dispatch_kind took them from the call. Only the members that the kind's In and Out
// select are filled; the others stay empty, so an entry that reads a member its row does not
// select finds nothing there. For an `Own` kind the whole struct is empty.
struct TakenPorts {
  std::optional<RowReceiver> main_in;
  InputPorts all_in;
  std::optional<RowSender> main_out;
  OutputPorts all_out;
};

using Body = NodeOutcome (*)(NodeCall& call, TakenPorts& ports);

// One row of the dispatch table. `required_name` is read only when `in` is MainRequired, which is
// why the other rows leave it empty.
struct Kind {
  std::string_view id;
  In in;
  Out out;
  Body body;
  std::string_view required_name;  // the type named in the missing-input message
};

// Takes the type from the caller instead of from `call.node_type`, so two ids can share one
// wording: a transform_fields node "n7" without an input is reported as "transform n7 requires a
// connected input".
std::string required_input_error(std::string_view type, const NodeCall& call) {
  return fmt::format("{} {} requires a connected input", type, call.ctx.node.node_id);
}

// A log node without an input is no error: it completes at once with default stats. As
// run_log_node is not reached in that case, the completion event has to be sent here.
NodeOutcome log_entry(NodeCall& call, TakenPorts&) {
  auto input = take_main_input(call.inputs);
  if (!input) {
    NodeStats stats;
    emit_node_completed(call.ctx.node, stats);
    return stats;
  }
  return run_log_node(call.ctx, std::move(*input), take_main_output(call.outputs));
}

// The bridge end is part of the call and not one of the row ports, so this kind takes its ports
// itself. run_bridge_out gets the optional as it is, also when it is empty.
NodeOutcome bridge_out_entry(NodeCall& call, TakenPorts&) {
  std::optional<BridgeSendEnd> bridge = std::move(call.bridge_send);
  // Moving from an optional leaves it engaged with a moved-from value; the reset makes the call
  // show that it no longer holds the end.
  call.bridge_send.reset();
  return run_bridge_out(call.ctx, take_main_input(call.inputs), std::move(bridge), take_main_output(call.outputs));
}

// The receiving side takes its rows from the bridge, so the call's row inputs are left alone and
// only the main output is taken.
NodeOutcome bridge_in_entry(NodeCall& call, TakenPorts&) {
  std::optional<BridgeReceiveEnd> bridge = std::move(call.bridge_receive);
  call.bridge_receive.reset();
  return run_bridge_in(call.ctx, std::move(bridge), take_main_output(call.outputs));
}

// The ports are worked out from the node's context by prepare_tmap_ports, which works on the
// call's own inputs and outputs. Its error ends the node before run_tmap starts.
NodeOutcome tmap_entry(NodeCall& call, TakenPorts& ports) {
  auto prepared = prepare_tmap_ports(call.ctx, call.inputs, call.outputs);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  (void)ports;
  return run_tmap(call.ctx, std::move(*prepared));
}

// The order of the inputs comes from the node's config, which the general port handling does not
// read; hence `Own`. The output is tested first, so a union with neither side connected reports
// the missing output.
NodeOutcome union_entry(NodeCall& call, TakenPorts& ports) {
  auto output = take_main_output(call.outputs);
  if (!output) return std::unexpected(fmt::format("union {} requires a connected output", call.ctx.node.node_id));
  // An empty result covers both a node without inputs and one whose config leads to no connected
  // input; both end with the same message.
  OrderedInputs inputs = union_input_order(call.ctx.config, call.inputs);
  if (inputs.empty()) return std::unexpected(fmt::format("union {}: no connected flow", call.ctx.node.node_id));
  (void)ports;
  return run_union(call.ctx, std::move(inputs), std::move(*output));
}

// Takes every port whole, because a join has more than a main input to tell apart.
NodeOutcome join_entry(NodeCall& call, TakenPorts& ports) {
  return run_join(call.ctx, std::move(ports.all_in), std::move(ports.all_out));
}
NodeOutcome explode_entry(NodeCall& call, TakenPorts& ports) {
  return run_explode(call.ctx, std::move(ports.main_in), std::move(ports.all_out));
}

// A materialize node that fails (also before it could read its settings, or for
// want of an input) fails its dataset, so that its readers end instead of waiting.
NodeOutcome materialize_entry(NodeCall& call, TakenPorts& ports) {
  // The table lists this kind as MainOptional although it needs its input. With MainRequired,
  // dispatch_kind would return the error itself and the dataset below would not be failed.
  NodeOutcome outcome = ports.main_in
                            ? run_materialize(call.ctx, std::move(*ports.main_in), std::move(ports.all_out))
                            : NodeOutcome(std::unexpected(required_input_error("materialize", call)));
  // Also covers errors that run_materialize returns after it has started. A context without
  // datasets, or a spec that gives no dataset name, leaves nothing to fail, and the outcome is
  // passed on as it is.
  if (!outcome && call.ctx.datasets) {
    const std::string name = materialize_dataset_name(call.ctx.spec);
    if (!name.empty()) call.ctx.datasets->fail_if_pending(name, outcome.error());
  }
  return outcome;
}

NodeOutcome source_db_entry(NodeCall& call, TakenPorts& ports) {
  return run_source_db(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}

// The dereference of main_in relies on the MainRequired in this kind's row: dispatch_kind has
// already refused the node if the input was missing. The same holds for the other entries that
// dereference main_in without a test.
NodeOutcome sink_db_entry(NodeCall& call, TakenPorts& ports) {
  return run_sink_db(call.ctx, std::move(*ports.main_in), std::move(ports.main_out));
}

NodeOutcome sink_ftp_entry(NodeCall& call, TakenPorts& ports) {
  return run_sink_ftp(call.ctx, std::move(*ports.main_in), std::move(ports.main_out));
}
NodeOutcome shell_exec_entry(NodeCall& call, TakenPorts& ports) {
  return run_shell_exec(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome ssh_exec_entry(NodeCall& call, TakenPorts& ports) {
  return run_ssh_exec(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome source_file_entry(NodeCall& call, TakenPorts& ports) {
  return run_source_file(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome dir_watcher_entry(NodeCall& call, TakenPorts& ports) {
  return run_dir_watcher(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome watchdog_entry(NodeCall& call, TakenPorts& ports) {
  return run_watchdog(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome source_http_entry(NodeCall& call, TakenPorts& ports) {
  return run_source_http(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome http_request_entry(NodeCall& call, TakenPorts& ports) {
  return run_http_request(call.ctx, std::move(*ports.main_in), std::move(ports.main_out));
}
NodeOutcome sink_http_entry(NodeCall& call, TakenPorts& ports) {
  return run_sink_http(call.ctx, std::move(*ports.main_in), std::move(ports.main_out));
}
NodeOutcome github_source_entry(NodeCall& call, TakenPorts& ports) {
  return run_github_source(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome source_kafka_entry(NodeCall& call, TakenPorts& ports) {
  return run_source_kafka(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
// Unlike sink_mqtt or sink_http, this sink is MainOptional: a missing input reaches run_sink_kafka
// as an empty optional, and the decision is made there. sink_activemq and mail_sink are handed
// their ports in the same way.
NodeOutcome sink_kafka_entry(NodeCall& call, TakenPorts& ports) {
  return run_sink_kafka(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome source_ftp_entry(NodeCall& call, TakenPorts& ports) {
  return run_source_ftp(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome source_mqtt_entry(NodeCall& call, TakenPorts& ports) {
  return run_source_mqtt(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome sink_mqtt_entry(NodeCall& call, TakenPorts& ports) {
  return run_sink_mqtt(call.ctx, std::move(*ports.main_in), std::move(ports.main_out));
}
NodeOutcome source_activemq_entry(NodeCall& call, TakenPorts& ports) {
  return run_source_activemq(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome sink_activemq_entry(NodeCall& call, TakenPorts& ports) {
  return run_sink_activemq(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome webhook_receiver_entry(NodeCall& call, TakenPorts& ports) {
  return run_webhook_receiver(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome webhook_responder_entry(NodeCall& call, TakenPorts& ports) {
  return run_webhook_responder(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome sink_file_entry(NodeCall& call, TakenPorts& ports) {
  return run_sink_file(call.ctx, std::move(*ports.main_in), std::move(ports.main_out));
}
// Serves two rows of the table, "transform" and "transform_fields"; the type id goes along so that
// run_transform can tell them apart. Dereferencing main_out relies on MainOrDiscard, which fills
// it even when no output is connected.
NodeOutcome transform_entry(NodeCall& call, TakenPorts& ports) {
  return run_transform(call.ctx, call.node_type, std::move(*ports.main_in), std::move(*ports.main_out));
}
NodeOutcome filter_entry(NodeCall& call, TakenPorts& ports) {
  return run_filter(call.ctx, std::move(*ports.main_in), std::move(ports.all_out));
}
NodeOutcome script_entry(NodeCall& call, TakenPorts& ports) {
  return run_script_node(call.ctx, std::move(ports.main_in), std::move(ports.all_out));
}
NodeOutcome error_handler_entry(NodeCall& call, TakenPorts& ports) {
  return run_error_handler(call.ctx, std::move(ports.all_in), std::move(ports.all_out));
}
// The two ports differ: main_out is certain to be there through MainOrDiscard, while main_in may
// be empty and is passed on as an optional. The window, pivot and report_generator entries follow
// the same pattern.
NodeOutcome aggregate_entry(NodeCall& call, TakenPorts& ports) {
  return run_aggregate(call.ctx, std::move(ports.main_in), std::move(*ports.main_out));
}
NodeOutcome window_entry(NodeCall& call, TakenPorts& ports) {
  return run_window(call.ctx, std::move(ports.main_in), std::move(*ports.main_out));
}
NodeOutcome pivot_entry(NodeCall& call, TakenPorts& ports) {
  return run_pivot(call.ctx, std::move(ports.main_in), std::move(*ports.main_out));
}
NodeOutcome data_quality_entry(NodeCall& call, TakenPorts& ports) {
  return run_data_quality(call.ctx, std::move(*ports.main_in), std::move(*ports.main_out));
}
NodeOutcome json_parser_entry(NodeCall& call, TakenPorts& ports) {
  return run_json_parser(call.ctx, std::move(ports.main_in), std::move(ports.all_out));
}
NodeOutcome xml_parser_entry(NodeCall& call, TakenPorts& ports) {
  return run_xml_parser(call.ctx, std::move(ports.main_in), std::move(ports.all_out));
}
NodeOutcome json_serializer_entry(NodeCall& call, TakenPorts& ports) {
  return run_json_serializer(call.ctx, std::move(ports.all_in), std::move(ports.all_out));
}
NodeOutcome xml_serializer_entry(NodeCall& call, TakenPorts& ports) {
  return run_xml_serializer(call.ctx, std::move(ports.all_in), std::move(ports.all_out));
}
NodeOutcome report_generator_entry(NodeCall& call, TakenPorts& ports) {
  return run_report_generator(call.ctx, std::move(ports.main_in), std::move(*ports.main_out));
}
NodeOutcome mail_sink_entry(NodeCall& call, TakenPorts& ports) {
  return run_mail_sink(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome ldap_source_entry(NodeCall& call, TakenPorts& ports) {
  return run_ldap_source(call.ctx, std::move(ports.main_in), std::move(ports.main_out));
}
NodeOutcome ldap_auth_entry(NodeCall& call, TakenPorts& ports) {
  return run_ldap_auth(call.ctx, std::move(*ports.main_in), std::move(ports.all_out));
}
// The only kind with `Out::None`: it is given no output, and whatever outputs are connected stay
// in the call until the dispatch returns.
NodeOutcome stop_entry(NodeCall& call, TakenPorts& ports) { return run_stop_node(call.ctx, std::move(ports.main_in)); }

// In the order of the engine's list of node kinds.
constexpr Kind kKinds[] = {
    {"source_file", In::MainOptional, Out::MainOptional, source_file_entry, {}},
    {"source_db", In::MainOptional, Out::MainOptional, source_db_entry, {}},
    {"source_ftp", In::MainOptional, Out::MainOptional, source_ftp_entry, {}},
    {"dir_watcher", In::MainOptional, Out::MainOptional, dir_watcher_entry, {}},
    {"source_mqtt", In::MainOptional, Out::MainOptional, source_mqtt_entry, {}},
    {"webhook_receiver", In::MainOptional, Out::MainOptional, webhook_receiver_entry, {}},
    {"watchdog", In::MainOptional, Out::MainOptional, watchdog_entry, {}},
    {"webhook_responder", In::MainOptional, Out::MainOptional, webhook_responder_entry, {}},
    {"source_activemq", In::MainOptional, Out::MainOptional, source_activemq_entry, {}},
    {"sink_activemq", In::MainOptional, Out::MainOptional, sink_activemq_entry, {}},
    {"source_kafka", In::MainOptional, Out::MainOptional, source_kafka_entry, {}},
    {"sink_kafka", In::MainOptional, Out::MainOptional, sink_kafka_entry, {}},
    {"mail_sink", In::MainOptional, Out::MainOptional, mail_sink_entry, {}},
    {"shell_exec", In::MainOptional, Out::MainOptional, shell_exec_entry, {}},
    {"ssh_exec", In::MainOptional, Out::MainOptional, ssh_exec_entry, {}},
    {"ldap_source", In::MainOptional, Out::MainOptional, ldap_source_entry, {}},
    {"github_source", In::MainOptional, Out::MainOptional, github_source_entry, {}},
    {"ldap_auth", In::MainRequired, Out::All, ldap_auth_entry, "ldap_auth"},
    {"source_http", In::MainOptional, Out::MainOptional, source_http_entry, {}},
    {"http_request", In::MainRequired, Out::MainOptional, http_request_entry, "http_request"},
    {"sink_file", In::MainRequired, Out::MainOptional, sink_file_entry, "sink_file"},
    {"sink_ftp", In::MainRequired, Out::MainOptional, sink_ftp_entry, "sink_ftp"},
    {"sink_mqtt", In::MainRequired, Out::MainOptional, sink_mqtt_entry, "sink_mqtt"},
    {"sink_http", In::MainRequired, Out::MainOptional, sink_http_entry, "sink_http"},
    {"sink_db", In::MainRequired, Out::MainOptional, sink_db_entry, "sink_db"},
    {"bridge_out", In::Own, Out::Own, bridge_out_entry, {}},
    {"bridge_in", In::Own, Out::Own, bridge_in_entry, {}},
    {"tmap", In::Own, Out::Own, tmap_entry, {}},
    {"log", In::Own, Out::Own, log_entry, {}},
    {"join", In::All, Out::All, join_entry, {}},
    {"transform", In::MainRequired, Out::MainOrDiscard, transform_entry, "transform"},
    {"transform_fields", In::MainRequired, Out::MainOrDiscard, transform_entry, "transform"},
    {"aggregate", In::MainOptional, Out::MainOrDiscard, aggregate_entry, {}},
    {"report_generator", In::MainOptional, Out::MainOrDiscard, report_generator_entry, {}},
    {"explode", In::MainOptional, Out::All, explode_entry, {}},
    {"materialize", In::MainOptional, Out::All, materialize_entry, {}},
    {"json_serializer", In::All, Out::All, json_serializer_entry, {}},
    {"json_parser", In::MainOptional, Out::All, json_parser_entry, {}},
    {"filter", In::MainRequired, Out::All, filter_entry, "filter"},
    {"xml_serializer", In::All, Out::All, xml_serializer_entry, {}},
    {"xml_parser", In::MainOptional, Out::All, xml_parser_entry, {}},
    {"pivot", In::MainOptional, Out::MainOrDiscard, pivot_entry, {}},
    {"data_quality", In::MainRequired, Out::MainOrDiscard, data_quality_entry, "data_quality"},
    {"window", In::MainOptional, Out::MainOrDiscard, window_entry, {}},
    {"union", In::Own, Out::Own, union_entry, {}},
    {"script", In::MainOptional, Out::All, script_entry, {}},
    {"error_handler", In::All, Out::All, error_handler_entry, {}},
    {"stop", In::MainOptional, Out::None, stop_entry, {}},
};

// The map is built on the first call. Nodes run on threads of their own, and the language
// guarantees that a function-local static is initialised once even when several threads arrive
// together; afterwards it is only read. Its keys and pointers refer to kKinds, which lives as long
// as the program. An unknown id gives null.
const Kind* find_kind(std::string_view type) {
  static const std::unordered_map<std::string_view, const Kind*> by_id = [] {
    std::unordered_map<std::string_view, const Kind*> map;
    for (const Kind& kind : kKinds) map.emplace(kind.id, &kind);
    return map;
  }();
  auto it = by_id.find(type);
  return it == by_id.end() ? nullptr : it->second;
}

}  // namespace

// Derived from kKinds, so a new row appears here without a second list to keep up. The views point
// at string literals and stay valid, as does the returned reference.
const std::vector<std::string_view>& node_type_ids() {
  static const std::vector<std::string_view> ids = [] {
    std::vector<std::string_view> out;
    for (const Kind& kind : kKinds) out.push_back(kind.id);
    return out;
  }();
  return ids;
}

namespace {

// Owns the call, so ports that are not moved into `ports` are destroyed when this returns, on the
// error paths too.
NodeOutcome dispatch_kind(NodeCall call) {
  // Comes before the lookup, so a node of an unknown type is also announced before it fails.
  emit_node_started(call.ctx.node);
  const Kind* kind = find_kind(call.node_type);
  if (kind == nullptr) return std::unexpected(fmt::format("Unsupported node type: {}", call.node_type));

  TakenPorts ports;
  switch (kind->in) {
    case In::MainOptional:
      ports.main_in = take_main_input(call.inputs);
      break;
    case In::MainRequired:
      ports.main_in = take_main_input(call.inputs);
      // Returning here happens before the outputs are touched and before the entry runs. This test
      // is what permits entries of MainRequired kinds to dereference main_in.
      if (!ports.main_in) return std::unexpected(required_input_error(kind->required_name, call));
      break;
    case In::All:
      ports.all_in = std::move(call.inputs);
      // A moved-from container is valid but its content is unspecified; clearing it makes sure the
      // call holds no inputs any more.
      call.inputs.clear();
      break;
    case In::None:
    case In::Own:
      break;
  }
  switch (kind->out) {
    case Out::MainOptional:
      ports.main_out = take_main_output(call.outputs);
      break;
    case Out::MainOrDiscard:
      ports.main_out = take_main_output(call.outputs);
      // Without a connected output the rows still need a sender to go to, since entries of these
      // kinds dereference main_out.
      if (!ports.main_out) ports.main_out = discard_output();
      break;
    case Out::All:
      ports.all_out = std::move(call.outputs);
      call.outputs.clear();
      break;
    case Out::None:
    case Out::Own:
      break;
  }
  // `ports` lives in this frame and the entry gets it by reference, moving out what it needs; the
  // body has finished by the time this returns.
  return kind->body(call, ports);
}

}  // namespace

// Without a settings probe this is just dispatch_kind. With one, the shared reading is copied out
// first, because the call is moved away before the reading is looked at again.
NodeOutcome node_dispatch(NodeCall call) {
  if (!call.ctx.settings_probe) return dispatch_kind(std::move(call));
  // Under the settings probe a reading that ends before its end (a refusal) hands
  // over what it took up to there.
  const std::shared_ptr<SettingsReading> reading = call.ctx.settings_probe;
  // Has to exist before the dispatch starts, since what it saw during the body is read from it
  // afterwards.
  const SpecReadingWatch watch;
  NodeOutcome outcome = dispatch_kind(std::move(call));
  // source_mqtt, for example, refuses a missing resource before it gets to settings_read; such a
  // reading is filled from the watch. One that was reached keeps what it already holds.
  if (!reading->reached) {
    reading->props = watch.props();
    reading->config = watch.config();
    reading->resource = watch.resource();
  }
  return outcome;
}

// Both hooks capture the same shared list: before_run stores the server names and after_run gives
// back exactly those. Copies of the services share that list too, and each before_run overwrites
// it, so it holds the names of one run at a time.
LaneServices engine_lane_services() {
  LaneServices services;
  services.dispatch = &node_dispatch;
  services.ftp_check = &ftp_trigger_lane_check;
  // The webhook servers the run's receivers listen through close when the last run using them ends.
  auto servers = std::make_shared<std::vector<std::string>>();
  services.before_run = [servers](const std::vector<LanePlan>& lanes) {
    // Unfinished transactions are dealt with before the run's webhook servers are taken and before
    // any of its nodes is dispatched.
    xa_recover_unfinished(runs_directory(), lanes);
    *servers = webhook_receiver_servers(lanes);
    // Takes the list as stored above, so the matching let-go in after_run names the same servers
    // even if the lanes are gone by then.
    webhook_servers_take(*servers);
  };
  services.after_run = [servers] { webhook_servers_let_go(*servers); };
  return services;
}

}  // namespace kx
