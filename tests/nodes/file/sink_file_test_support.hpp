// Helpers for the file sink tests: a node context filled by hand, one run of the
// sink over a list of rows, the run's events from the bus, and a loopback HTTP
// server that records the completion reports it receives.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/exec_test_util.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/file/sink_file.hpp"
#include "engine/exec/run_test_events.hpp"

namespace kx::test {

inline NodeContext sink_context(const std::string& run_id, Json props, Variables variables = {}) {
  NodeContext ctx;
  ctx.node.run_id = run_id;
  ctx.node.lane_id = "lane-1";
  ctx.node.node_id = "sink1";
  ctx.node.label = "Orders file";
  ctx.spec = Json{{"props", std::move(props)}};
  ctx.variables = std::move(variables);
  return ctx;
}

struct SinkRunResult {
  NodeOutcome outcome;
  std::vector<Row> output;
};

// Feeds `rows` and runs the sink to its end; `with_output` connects a main output.
inline SinkRunResult run_sink(const NodeContext& ctx, std::vector<Row> rows, bool with_output = true) {
  auto [in_tx, in_rx] = row_channel(rows.size() + 1);
  for (auto& row : rows) EXPECT_EQ(in_tx.send(std::move(row)), SendStatus::Sent);
  in_tx = RowSender();
  auto [out_tx, out_rx] = row_channel(rows.size() + 1000);
  std::optional<RowSender> output;
  if (with_output) output = std::move(out_tx);
  else out_tx = RowSender();
  SinkRunResult result{run_sink_file(ctx, std::move(in_rx), std::move(output)), {}};
  while (auto row = out_rx.try_recv()) result.output.push_back(std::move(*row));
  return result;
}

// "level|target|message" of the run's NodeLog events.
inline std::vector<std::string> log_lines(const std::string& run_id) {
  std::vector<std::string> out;
  for (const auto& event : run_events(run_id)) {
    if (const auto* log = std::get_if<NodeLog>(&event)) out.push_back(log->level + "|" + log->target + "|" + log->message);
  }
  return out;
}

inline std::optional<NodeStats> completed_stats(const std::string& run_id) {
  for (const auto& event : run_events(run_id)) {
    if (const auto* done = std::get_if<NodeCompleted>(&event)) return done->stats;
  }
  return std::nullopt;
}

// A loopback server for POST /hook answering `status`; with `hold` set, it keeps
// each request waiting until the server is destroyed.
struct HookServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> status{200};
  std::atomic<bool> hold{false};
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::vector<std::string> bodies;
  std::vector<std::string> content_types;

  HookServer() {
    server.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      bodies.push_back(req.body);
      content_types.push_back(req.get_header_value("Content-Type"));
      if (hold) released_cv.wait(lock, [this] { return released; });
      res.status = status.load();
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~HookServer() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_cv.notify_all();
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/hook"; }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return bodies;
  }
};

}  // namespace kx::test
