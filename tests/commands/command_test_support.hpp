// Helpers of the command tests: polling the event bus the way the designer does,
// and small plan texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/engine_commands.hpp"
#include "engine/json/json.hpp"

namespace kx::test {

// The cursor after every event published so far.
inline std::uint64_t current_cursor() { return cmd::engine_poll_events(0)->at("cursor").get<std::uint64_t>(); }

inline bool is_final_event_of(const Json& event, const std::string& run_id) {
  const std::string type = event.at("type").get<std::string>();
  return (type == "RunCompleted" || type == "RunFailed") && event.at("payload").value("run_id", "") == run_id;
}

// Polls from `cursor` every 20 ms, passing each reply's cursor to the next poll,
// until the run's final event (10 s at most). Answers the "event" objects of
// that run in bus order; every record's seq is checked to grow.
inline std::vector<Json> poll_until_run_ends(const std::string& run_id, std::uint64_t cursor) {
  std::vector<Json> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = cmd::engine_poll_events(cursor);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return events;
    for (const Json& record : reply->at("events")) {
      const auto seq = record.at("seq").get<std::uint64_t>();
      EXPECT_GT(seq, cursor);
      cursor = seq;
      const Json& event = record.at("event");
      if (event.at("payload").value("run_id", "") != run_id) continue;
      events.push_back(event);
      if (is_final_event_of(event, run_id)) return events;
    }
    EXPECT_EQ(reply->at("cursor").get<std::uint64_t>(), cursor);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "run " << run_id << " did not end";
  return events;
}

// A plan of one lane that watches `directory` until it is stopped.
inline std::string watching_plan(const std::string& run_id, const std::string& directory) {
  Json node{{"node_id", "dw"},
            {"node_type", "dir_watcher"},
            {"label", "Inbox"},
            {"config", Json::object()},
            {"spec", {{"props", {{"mode", "watch"}, {"submode", "continuo"}, {"directory", directory}}}}}};
  Json lane{{"lane_id", "watch"}, {"label", "Watch"}, {"variables", Json::object()},
            {"nodes", Json::array({node})}, {"edges", Json::array()}};
  return Json{{"run_id", run_id}, {"lanes", Json::array({lane})}, {"bridges", Json::array()}}.dump();
}

}  // namespace kx::test
