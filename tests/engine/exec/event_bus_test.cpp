#include "engine/exec/event_bus.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/secrets/secret_store.hpp"

namespace kx {
namespace event_bus_test {

EngineEvent started(const std::string& run) { return RunStarted{run, 1, 0}; }

TEST(EventBus, FirstEventGetsSeqOneAndIsReadAfterCursorZero) {
  EventBus bus;
  bus.publish(started("a"));
  BusReadResult r = bus.read(0);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].seq, 1u);
  EXPECT_GT(r.events[0].timestamp, 0u);
  EXPECT_EQ(r.cursor, 1u);
  EXPECT_EQ(r.bus_len, 1u);
}

TEST(EventBus, RingDropsTheOldestPastTenThousand) {
  EventBus bus;
  for (int i = 0; i < 10001; ++i) bus.publish(EdgeFlow{"r", "e", static_cast<std::uint64_t>(i)});
  BusReadResult r = bus.read(0);
  ASSERT_EQ(r.events.size(), 10000u);
  EXPECT_EQ(r.events.front().seq, 2u);
  EXPECT_EQ(r.events.back().seq, 10001u);
  EXPECT_EQ(r.cursor, 10001u);
  EXPECT_EQ(r.bus_len, 10000u);
}

TEST(EventBus, ReadReturnsOnlyRecordsAfterTheCursorInOrder) {
  EventBus bus(5);
  for (int i = 0; i < 8; ++i) bus.publish(EdgeFlow{"r", "e", static_cast<std::uint64_t>(i)});
  struct Case {
    std::uint64_t cursor;
    std::vector<std::uint64_t> seqs;
    std::uint64_t next;
  };
  for (const Case& c : {Case{0, {4, 5, 6, 7, 8}, 8}, Case{5, {6, 7, 8}, 8}, Case{8, {}, 8}, Case{100, {}, 100}}) {
    BusReadResult r = bus.read(c.cursor);
    std::vector<std::uint64_t> seqs;
    for (const auto& rec : r.events) seqs.push_back(rec.seq);
    EXPECT_EQ(seqs, c.seqs) << c.cursor;
    EXPECT_EQ(r.cursor, c.next);
    EXPECT_EQ(r.bus_len, 5u);
  }
}

TEST(EventBus, ReaderKeepingUpSeesEveryEventOfConcurrentPublishers) {
  EventBus bus(100000);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::jthread> publishers;
  for (int t = 0; t < kThreads; ++t)
    publishers.emplace_back([&bus, t] {
      for (int i = 0; i < kEach; ++i) bus.publish(EdgeFlow{"r", std::to_string(t), static_cast<std::uint64_t>(i)});
    });
  std::uint64_t cursor = 0, expected_seq = 1;
  std::vector<std::uint64_t> last(kThreads, 0);
  std::vector<int> seen(kThreads, 0);
  while (expected_seq <= kThreads * kEach) {
    BusReadResult r = bus.read(cursor);
    for (const auto& rec : r.events) {
      ASSERT_EQ(rec.seq, expected_seq++);
      const auto& flow = std::get<EdgeFlow>(rec.event);
      int t = std::stoi(flow.edge_id);
      if (seen[t]++ > 0) {
        EXPECT_EQ(flow.delta, last[t] + 1);  // one thread's order is kept
      }
      last[t] = flow.delta;
    }
    cursor = r.cursor;
  }
}

TEST(EventBus, WaitEndsWithAnEventPastTheCursorOrAtItsTimeLimit) {
  EventBus bus;
  EXPECT_FALSE(bus.wait_past(0, std::chrono::milliseconds(1)));
  std::thread publisher([&] { bus.publish(started("w")); });
  EXPECT_TRUE(bus.wait_past(0, std::chrono::hours(1)));  // woken by the publish, long before the limit
  publisher.join();
  EXPECT_TRUE(bus.wait_past(0, std::chrono::milliseconds(0)));
  EXPECT_FALSE(bus.wait_past(1, std::chrono::milliseconds(1)));
}

TEST(EventBus, RecordJsonHasSeqTimestampEvent) {
  std::string out;
  bus_record_to_json(BusRecord{3, 44, started("x")}, out);
  EXPECT_EQ(out, R"({"seq":3,"timestamp":44,"event":{"type":"RunStarted","payload":{"run_id":"x","lane_count":1,"started_at":0}}})");
}

TEST(EventBus, PublishMasksSecretsInEveryText) {
  remember_secret_value("hunter2-bus");
  std::uint64_t cursor = event_bus_read(0).cursor;
  event_bus_publish(RunFailed{"r", "login hunter2-bus refused", 1});
  event_bus_publish(ConnectionError{"r", "n", "db", "password=hunter2-bus"});
  BusReadResult r = event_bus_read(cursor);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(std::get<RunFailed>(r.events[0].event).error, "login *** refused");
  EXPECT_EQ(std::get<ConnectionError>(r.events[1].event).error, "password=***");
  EXPECT_LT(r.events[0].seq, r.events[1].seq);
}

TEST(EventBus, PublishMasksEncodedSecretsAndSecretNumbersInRowSamples) {
  remember_secret_value("8675309421");
  remember_secret_value("o'bus\"pw");
  std::uint64_t cursor = event_bus_read(0).cursor;
  event_bus_publish(RunFailed{"r", "cannot reach https://u:o%27bus%22pw@host/", 1});
  event_bus_publish(RowSample{"r", "n", "e",
                              {Json::parse(R"({"pin":8675309421,"count":42,"note":"o'bus\"pw","tags":[8675309421]})")}});
  BusReadResult r = event_bus_read(cursor);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(std::get<RunFailed>(r.events[0].event).error, "cannot reach https://u:***@host/");
  EXPECT_EQ(std::get<RowSample>(r.events[1].event).rows.at(0),
            Json::parse(R"({"pin":"***","count":42,"note":"***","tags":["***"]})"));
}

}  // namespace
}  // namespace kx
