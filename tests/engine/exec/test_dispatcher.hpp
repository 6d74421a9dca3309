// A small node dispatcher for the lane and node task tests. Node kinds (by type id,
// settings in the node's config):
//   emit      {"rows": N, "fail": text?}  N numbered rows on its main output, then
//                                          success, or the failure `fail`
//   pass      main input to main output
//   collect   keeps the rows of its main input (see `collected`)
//   fail      {"message": text}            fails at once
//   throw     {"message": text?}           throws a std::runtime_error, or an int without message
//   flaky     {"fail_times": K}            fails its first K calls with "flaky failure"
//   sleep                                  waits until its attempt is cancelled, fails "cancelled"
//   block                                  ignores cancellation: waits for `open_gate` of its run, then
//                                          tries to send one row and reports that in `collected`
//   stop      {"message": text?}           stops the lane with "deliberate stop[: message]"
//   abort     {"reason": text}             stops the lane with the reason
//   error_handler                          keeps its "catch" rows; a critical one stops the lane
//   tx_member {"tx": id, "ok": bool,       reports itself done to the lane's transaction group;
//              "fail_commit": bool,        with fail_commit the group's commit fails;
//              "show_gid_part": bool}      with show_gid_part it fails with the registry's gid first part
//   published {"message": text}            publishes NodeFailed itself, then fails
//   counter                                returns next('c') as rows_out (the node's counter slot)
//   bridge_probe                           rows_out: 1 with a bridge sending end, +2 with a receiving end
// Any kind with {"after": node id} first waits until that node's task has ended.
#pragma once

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/lane_counters.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/tx_registry.hpp"
#include "exec_test_util.hpp"
#include "engine/exec/run_test_events.hpp"

namespace kx::test {

struct DispatchWorld {
  std::mutex mutex;
  std::condition_variable_any gate_cv;
  std::set<std::string> open_gates;  // run ids
  std::map<std::string, int> calls;                 // by "run/node"
  std::map<std::string, std::vector<Row>> collected;  // by "run/node"
};

inline DispatchWorld& world() {
  static DispatchWorld* w = new DispatchWorld();  // outlives threads left running at exit
  return *w;
}

// Drops what an earlier run under `run_id` left (calls, rows, an open gate), so a
// test that is repeated in one process starts from nothing.
inline void forget_run(const std::string& run_id) {
  std::lock_guard lock(world().mutex);
  world().open_gates.erase(run_id);
  const std::string prefix = run_id + "/";
  std::erase_if(world().calls, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  std::erase_if(world().collected, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

inline std::string key_of(const NodeContext& ctx) { return ctx.node.run_id + "/" + ctx.node.node_id; }

inline std::vector<Row> collected(const std::string& run_id, const std::string& node_id) {
  std::lock_guard lock(world().mutex);
  auto it = world().collected.find(run_id + "/" + node_id);
  return it == world().collected.end() ? std::vector<Row>{} : it->second;
}

inline int calls(const std::string& run_id, const std::string& node_id) {
  std::lock_guard lock(world().mutex);
  auto it = world().calls.find(run_id + "/" + node_id);
  return it == world().calls.end() ? 0 : it->second;
}

inline void open_gate(const std::string& run_id) {
  {
    std::lock_guard lock(world().mutex);
    world().open_gates.insert(run_id);
  }
  world().gate_cv.notify_all();
}

inline std::string text_setting(const Json& config, const char* key, std::string fallback = {}) {
  if (config.is_object() && config.contains(key) && config[key].is_string()) return config[key].get<std::string>();
  return fallback;
}

inline std::int64_t int_setting(const Json& config, const char* key) {
  return config.is_object() && config.contains(key) ? config[key].get<std::int64_t>() : 0;
}

// Connections whose commit fails.
struct FailingCommit : TxGroupConnections {
  void end_transaction(std::string_view, bool commit, bool, std::vector<std::string>& errors) override {
    if (commit) errors.push_back("COMMIT failed on 'db': boom");
  }
};

inline NodeOutcome test_dispatch(NodeCall call) {
  NodeContext& ctx = call.ctx;
  const std::string& type = call.node_type;
  int call_no;
  {
    std::lock_guard lock(world().mutex);
    call_no = ++world().calls[key_of(ctx)];
  }
  std::string after = text_setting(ctx.config, "after");
  if (!after.empty()) ctx.completion_registry->cell(after)->wait(ctx.cancel);
  NodeStats stats;
  auto keep = [&](Row row) {
    std::lock_guard lock(world().mutex);
    world().collected[key_of(ctx)].push_back(std::move(row));
  };
  if (type == "emit") {
    std::optional<RowSender> out = take_main_output(call.outputs);
    for (std::int64_t i = 0; i < int_setting(ctx.config, "rows"); ++i) {
      if (out && out->send(numbered_row(i), ctx.cancel) != SendStatus::Sent) return std::unexpected("send failed");
      ++stats.rows_out;
    }
    std::string fail = text_setting(ctx.config, "fail");
    if (!fail.empty()) return std::unexpected(fail);
    return stats;
  }
  if (type == "pass" || type == "collect") {
    std::optional<RowReceiver> in = take_main_input(call.inputs);
    std::optional<RowSender> out = take_main_output(call.outputs);
    while (in) {
      std::optional<Row> row = in->recv(ctx.cancel);
      if (!row) break;
      ++stats.rows_in;
      if (type == "collect") {
        keep(std::move(*row));
        continue;
      }
      if (out && out->send(std::move(*row), ctx.cancel) != SendStatus::Sent) break;
      ++stats.rows_out;
    }
    return stats;
  }
  if (type == "fail") return std::unexpected(text_setting(ctx.config, "message", "failed"));
  if (type == "throw") {
    std::string message = text_setting(ctx.config, "message");
    if (message.empty()) throw 42;
    throw std::runtime_error(message);
  }
  if (type == "flaky") {
    if (call_no <= int_setting(ctx.config, "fail_times")) return std::unexpected("flaky failure");
    return stats;
  }
  if (type == "sleep") {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, ctx.cancel, [] { return false; });
    return std::unexpected("cancelled");
  }
  if (type == "block") {
    std::optional<RowSender> out = take_main_output(call.outputs);
    {
      std::unique_lock lock(world().mutex);
      world().gate_cv.wait(lock, [&] { return world().open_gates.contains(ctx.node.run_id); });
    }
    SendStatus status = out ? out->send(numbered_row(99)) : SendStatus::Closed;
    Row report = row_new();
    row_set(report, "late_send", Value(std::string(status == SendStatus::Sent ? "sent" : "closed")));
    keep(std::move(report));
    return stats;
  }
  if (type == "stop") {
    std::string message = text_setting(ctx.config, "message");
    ctx.lane_abort_state->lane_abort(message.empty() ? "deliberate stop" : "deliberate stop: " + message,
                                     ctx.node.node_id);
    return stats;
  }
  if (type == "abort") {
    ctx.lane_abort_state->lane_abort(text_setting(ctx.config, "reason"), ctx.node.node_id);
    return stats;
  }
  if (type == "error_handler") {
    auto in = call.inputs.find("catch");
    if (in == call.inputs.end()) return stats;
    while (std::optional<Row> row = in->second.recv(ctx.cancel)) {
      ++stats.rows_in;
      const Value* critical = row_get(*row, "_error_critical");
      const Value* node = row_get(*row, "_error_node_id");
      bool is_critical = critical && std::get<std::string>(*critical) == "true";
      std::string from = node ? std::get<std::string>(*node) : "";
      keep(std::move(*row));
      if (is_critical) ctx.lane_abort_state->lane_abort("critical error on " + from);
    }
    return stats;
  }
  if (type == "tx_member") {
    if (ctx.config.value("show_gid_part", false)) {
      tx_member_done(*ctx.transactions, text_setting(ctx.config, "tx"), false);
      return std::unexpected(ctx.transactions->run_id());
    }
    bool ok = ctx.config.value("ok", true);
    if (ctx.config.value("fail_commit", false)) {
      auto failing = std::make_shared<FailingCommit>();
      ctx.transactions->with_group(text_setting(ctx.config, "tx"), [&](TxGroup& g) { g.connections.push_back(failing); });
    }
    tx_member_done(*ctx.transactions, text_setting(ctx.config, "tx"), ok);
    if (!ok) return std::unexpected("member failed");
    return stats;
  }
  if (type == "published") {
    std::string message = text_setting(ctx.config, "message", "failed");
    emit_node_failed(ctx.node, message);
    ctx.failure_published->store(true);
    return std::unexpected(message);
  }
  if (type == "bridge_probe") {
    stats.rows_out = (call.bridge_send ? 1u : 0u) + (call.bridge_receive ? 2u : 0u);
    return stats;
  }
  if (type == "counter") {
    Value next = *counter_function("next", std::vector<Value>{Value(std::string("c"))});
    stats.rows_out = static_cast<std::uint64_t>(std::get<std::int64_t>(next));
    return stats;
  }
  return std::unexpected("unknown test node type " + type);
}

template <class E>
std::vector<E> events_of(const std::vector<EngineEvent>& events) {
  std::vector<E> out;
  for (const EngineEvent& e : events)
    if (const E* p = std::get_if<E>(&e)) out.push_back(*p);
  return out;
}

}  // namespace kx::test
