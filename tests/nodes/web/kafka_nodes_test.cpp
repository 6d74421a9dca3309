// The Kafka nodes through the dispatcher against a stand-in for a Kafka REST Proxy
// (v2) that keeps records, consumer instances and each group's committed offsets: the
// consumer's requests in order with the DELETE on every way out, offsets committed for
// the records sent only so that the group's next consumer starts right after them, and
// the sink's batches with a refused record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "engine/json/json_reader.hpp"
#include "engine/text/base64.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "support/kafka_rest_proxy.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace kafka_nodes_test {

using test::KafkaRestProxy;
using test::LaneBuilder;
using test::text_row;
namespace fs = std::filesystem;

test::LaneRun consume(KafkaRestProxy& proxy, Json props) {
  props["restProxyUrl"] = proxy.url("//");
  return LaneBuilder("kafka-source")
      .node("src", "source_kafka", Json::object(), std::move(props))
      .collect("out")
      .edge("src", "out")
      .run();
}

// "partition:offset" of each row.
std::vector<std::string> positions(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    const Value* partition = row_get(row, "partition");
    const Value* offset = row_get(row, "offset");
    out.push_back(partition && offset && std::holds_alternative<std::int64_t>(*partition) &&
                          std::holds_alternative<std::int64_t>(*offset)
                      ? fmt::format("{}:{}", std::get<std::int64_t>(*partition), std::get<std::int64_t>(*offset))
                      : "?");
  }
  return out;
}

// Two partitions of "orders": 0 holds three records, 1 holds two.
void fill_orders(KafkaRestProxy& proxy) {
  proxy.append("orders", 0, Json{{"id", 5}, {"topic", "x"}}, "k", Json(1700000000123));
  proxy.append("orders", 1, "text");
  proxy.append("orders", 0, Json(), Json(), Json("late"));
  proxy.append("orders", 0, 1);
  proxy.append("orders", 1, 2);
}

TEST(SourceKafkaNode, ConsumerOrderAndOffsetsOfTheRecordsSent) {
  KafkaRestProxy proxy({.partitions = 2});
  fill_orders(proxy);
  auto run = consume(proxy, {{"topics", " orders , ,audit,"}, {"groupId", "g 1"}, {"maxMessages", "3"},
                             {"offsetMode", "earliest"}, {"includeMetadata", "true"}});
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  const auto requests = proxy.server().requests();
  ASSERT_EQ(requests.size(), 6u);
  const Json create = *parse_json(requests[0].body);
  const std::string instance = "/consumers/g 1/instances/" + create.value("name", "");
  EXPECT_EQ(proxy.calls(), (std::vector<std::string>{"POST /consumers/g 1", "POST " + instance + "/subscription",
                                                     "GET " + instance + "/records", "POST " + instance + "/offsets",
                                                     "POST " + instance + "/offsets", "DELETE " + instance}));
  EXPECT_EQ(requests[0].target, "/consumers/g%201");
  EXPECT_EQ(create.dump().substr(create.dump().find("\"format\"")),
            R"("format":"json","auto.offset.reset":"earliest","auto.commit.enable":"false"})");
  EXPECT_EQ(requests[1].body, R"({"topics":["orders","audit"]})");
  EXPECT_EQ(requests[2].target.substr(requests[2].target.find('?')), "?timeout=5000&max_bytes=1048576");
  // Before the rows go out, the place before the first record fetched of each
  // partition; once they are written, the last record sent (the proxy commits the
  // offset after the one named).
  EXPECT_EQ(requests[3].body,
            R"({"offsets":[{"topic":"orders","partition":0,"offset":-1},{"topic":"orders","partition":1,"offset":-1}]})");
  EXPECT_EQ(requests[4].body,
            R"({"offsets":[{"topic":"orders","partition":0,"offset":1},{"topic":"orders","partition":1,"offset":0}]})");

  const auto& rows = run.rows("out");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(positions(rows), (std::vector<std::string>{"0:0", "1:0", "0:1"}));
  EXPECT_EQ(test::column_names(rows[0]),
            "payload,topic,partition,offset,_kafka_topic,_kafka_partition,_kafka_offset,_kafka_key,_kafka_timestamp,id");
  EXPECT_EQ(test::row_texts({rows[0]})[0],
            R"({"id":5,"topic":"x"},x,0,0,orders,0,0,k,2023-11-14T22:13:20.123+00:00,5)");
  EXPECT_EQ(test::column_names(rows[2]), "payload,topic,partition,offset,_kafka_topic,_kafka_partition,_kafka_offset,_kafka_key");
  EXPECT_EQ(run.completed.at("src").rows_out, 3u);
}

// Each run of the group starts right after the last record the one before sent: none
// is read twice, none is skipped.
TEST(SourceKafkaNode, TheGroupsNextConsumerStartsAfterTheLastRecordSent) {
  KafkaRestProxy proxy({.partitions = 2});
  fill_orders(proxy);
  const Json props{{"topics", "orders"}, {"groupId", "g"}, {"maxMessages", "3"}, {"offsetMode", "earliest"}};
  std::vector<std::vector<std::string>> read;
  for (int i = 0; i < 3; ++i) {
    auto run = consume(proxy, props);
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    read.push_back(positions(run.rows("out")));
  }
  EXPECT_EQ(read, (std::vector<std::vector<std::string>>{{"0:0", "1:0", "0:1"}, {"0:2", "1:1"}, {}}));
  // As the proxy's API answers them: the offset each partition reads next.
  httplib::Client client("127.0.0.1", proxy.server().port());
  const std::string v2 = "application/vnd.kafka.v2+json";
  ASSERT_TRUE(client.Post("/consumers/g", R"({"name":"check"})", v2));
  const auto offsets = client.Get("/consumers/g/instances/check/offsets", {{"Accept", v2}});
  ASSERT_TRUE(offsets);
  EXPECT_EQ(offsets->body, R"({"offsets":[{"topic":"orders","partition":0,"offset":3,"metadata":""},)"
                           R"({"topic":"orders","partition":1,"offset":2,"metadata":""}]})");
}

// The offsets go to the group only once the sink behind the source has committed the
// rows: a sink that fails (its path is a folder) leaves them for the group's next read.
TEST(SourceKafkaNode, OffsetsAreCommittedOnlyOnceTheSinkBehindCommitted) {
  const test::TempFolder folder;
  KafkaRestProxy proxy;
  proxy.append("orders", 0, Json{{"id", 1}});
  auto run_into = [&](const std::string& name) {
    return LaneBuilder("kafka-commit-" + name)
        .node("src", "source_kafka", Json::object(),
              {{"topics", "orders"}, {"offsetMode", "earliest"}, {"restProxyUrl", proxy.url("//")}})
        .node("out", "sink_file", Json::object(), {{"path", (folder.path / name).string()}, {"format", "jsonl"}})
        .edge("src", "out")
        .run();
  };
  fs::create_directories(folder.path / "a folder");
  auto failed = run_into("a folder");
  EXPECT_FALSE(failed.outcome.has_value());
  EXPECT_EQ(proxy.committed("kestrel-consumer", "orders", 0), 0) << "the group reads the record next";
  EXPECT_TRUE(proxy.calls().back().starts_with("DELETE /consumers/kestrel-consumer/instances/")) << proxy.calls().back();

  auto mended = run_into("orders.jsonl");
  ASSERT_TRUE(mended.outcome) << mended.outcome.error();
  std::ifstream written(folder.path / "orders.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(written, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"payload\":{\"id\":1}"), std::string::npos) << lines[0];
  EXPECT_EQ(proxy.committed("kestrel-consumer", "orders", 0), 1);
}

// A group without an offset starts where "latest" puts it: at the end of each partition
// when its first consumer first fetches. A run that fetches nothing keeps that place for
// the group, so the next run reads what came after.
TEST(SourceKafkaNode, AGroupWithoutOffsetKeepsItsStartingPlace) {
  KafkaRestProxy proxy;
  proxy.append("orders", 0, "before the group");
  const Json props{{"topics", "orders"}, {"groupId", "late"}};
  auto idle = consume(proxy, props);
  ASSERT_TRUE(idle.outcome) << idle.outcome.error();
  EXPECT_EQ(idle.rows("out").size(), 0u);

  proxy.append("orders", 0, "first");
  proxy.append("orders", 0, "second");
  auto read = consume(proxy, props);
  ASSERT_TRUE(read.outcome) << read.outcome.error();
  EXPECT_EQ(positions(read.rows("out")), (std::vector<std::string>{"0:1", "0:2"}));
  EXPECT_EQ(proxy.committed("late", "orders", 0), 3);
}

// A run's stop that comes while the consumer is being created ends the source with
// nothing taken: the run does not fail, and the group reads the record later.
TEST(SourceKafkaNode, AStopBeforeTheConsumerIsThereEndsWithNothingTaken) {
  KafkaRestProxy proxy;
  proxy.append("orders", 0, "kept");
  proxy.hold_creations(true);
  const StopSignal stop;
  std::thread stopper([&] {
    if (proxy.await_creation_waiting()) stop.request(StopStrength::Stop);
  });
  auto run = LaneBuilder("kafka-stop-first")
                 .node("src", "source_kafka", Json::object(),
                       {{"topics", "orders"}, {"offsetMode", "earliest"}, {"restProxyUrl", proxy.url()}})
                 .collect("out")
                 .edge("src", "out")
                 .run(stop);
  stopper.join();
  proxy.hold_creations(false);
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(run.rows("out").size(), 0u);
  EXPECT_EQ(proxy.uncommitted("kestrel-consumer", "orders"), std::vector<Json>{"kept"});
}

TEST(SourceKafkaNode, TheConsumerIsDeletedAlsoWhenTheFetchFails) {
  KafkaRestProxy proxy;
  proxy.refuse_fetches(500, R"({"error_code":50002,"message":"Kafka error: broker down"})");
  auto refused = consume(proxy, {{"topics", "t"}});
  ASSERT_FALSE(refused.outcome);
  EXPECT_NE(refused.outcome.error().find(
                "Kafka Source REST: fetch error \u2014 {\"error_code\":50002,\"message\":\"Kafka error: broker down\"}"),
            std::string::npos)
      << refused.outcome.error();
  EXPECT_TRUE(proxy.calls().back().starts_with("DELETE /consumers/kestrel-consumer/instances/"));
  EXPECT_EQ(proxy.calls().size(), 4u) << "no offsets without a record sent";

  // Binary records: the proxy refuses a fetch whose Accept type is not the consumer's format.
  KafkaRestProxy binary;
  binary.append("t", 0, "AQI=");
  auto none = consume(binary, {{"topics", "t"}, {"maxMessages", "0"}, {"valueFormat", "binary"}, {"offsetMode", "earliest"}});
  ASSERT_TRUE(none.outcome) << none.outcome.error();
  EXPECT_EQ(none.rows("out").size(), 0u);
  EXPECT_EQ(binary.uncommitted("kestrel-consumer", "t"), std::vector<Json>{"AQI="}) << "a record not sent stays";
}

test::LaneRun publish(KafkaRestProxy& proxy, std::size_t n, Json props) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back(text_row({{"id", Value(static_cast<std::int64_t>(i))}, {"name", Value(fmt::format("n{}", i))}}));
  }
  props["restProxyUrl"] = proxy.url("/");
  return LaneBuilder("kafka-sink")
      .feed("in", std::move(rows))
      .node("sink", "sink_kafka", Json::object(), std::move(props))
      .collect("out")
      .edge("in", "sink")
      .edge("sink", "out")
      .run();
}

// A topic or group of "." or ".." names itself, not the folder around it.
TEST(KafkaNodes, DotNamesStayInTheirPathSegment) {
  KafkaRestProxy proxy;
  auto sent = publish(proxy, 1, {{"topic", ".."}});
  ASSERT_TRUE(sent.outcome) << sent.outcome.error();
  auto read = consume(proxy, {{"topics", "t"}, {"groupId", "."}, {"maxMessages", "0"}});
  ASSERT_TRUE(read.outcome) << read.outcome.error();
  const auto requests = proxy.server().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/topics/%2E%2E");
  EXPECT_EQ(requests[1].target, "/consumers/%2E");
}

TEST(SinkKafkaNode, BatchesOfAHundredAndARefusedRecord) {
  KafkaRestProxy proxy;
  auto ok = publish(proxy, 2, {{"topic", "out put"}, {"valueFormat", "binary"}});
  ASSERT_TRUE(ok.outcome) << ok.outcome.error();
  ASSERT_EQ(ok.rows("out").size(), 1u);
  EXPECT_EQ(test::row_texts(ok.rows("out"))[0].substr(0, 10), "2,out put,");
  EXPECT_EQ(proxy.uncommitted("any", "out put").size(), 2u);
  const auto first = proxy.server().requests().at(0);
  EXPECT_EQ(first.target, "/topics/out%20put");
  EXPECT_EQ(first.header("Content-Type"), "application/vnd.kafka.binary.v2+json");
  const Json record = (*parse_json(first.body))["records"][0];
  const auto value = base64_decode(record["value"].get<std::string>());
  ASSERT_TRUE(value);
  EXPECT_EQ(std::string(value->begin(), value->end()), R"({"id":0,"name":"n0"})");
  EXPECT_EQ(record["key"], "MA==");

  // The third batch's eighth record is refused.
  KafkaRestProxy refusing;
  std::vector<std::size_t> sizes;
  refusing.server().set_handler([&](const httplib::Request& req, httplib::Response& res) {
    const Json sent = (*parse_json(req.body))["records"];
    sizes.push_back(sent.size());
    Json offsets = Json::array();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const bool bad = sizes.size() == 3 && i == 7;
      offsets.push_back(bad ? Json{{"partition", nullptr}, {"error_code", 50002}, {"error", "broker down"}}
                            : Json{{"partition", 0}, {"offset", i}, {"error_code", nullptr}});
    }
    res.set_content(Json{{"offsets", offsets}}.dump(), "application/vnd.kafka.v2+json");
  });
  auto failed = publish(refusing, 250, {{"topic", "t"}});
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  ASSERT_FALSE(failed.outcome);
  EXPECT_NE(failed.outcome.error().find("Kafka REST Sink: 1 records refused by the proxy (249 published): broker down"),
            std::string::npos)
      << failed.outcome.error();
  EXPECT_EQ(failed.rows("out").size(), 0u);
  EXPECT_EQ((*parse_json(refusing.server().requests().at(0).body))["records"][0]["key"], "0");
}

}  // namespace kafka_nodes_test
}  // namespace kx
