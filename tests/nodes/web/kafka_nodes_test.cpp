// The Kafka nodes through the dispatcher against a stand-in for a Kafka REST Proxy
// (v2) that, like a real one, refuses a fetch whose media type is not the consumer's
// format: the consumer's requests in order with the DELETE on every way out, offsets
// committed for the records sent only, and the sink's batches with a refused record.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "engine/json/json_reader.hpp"
#include "engine/text/base64.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace kafka_nodes_test {

using test::LaneBuilder;
using test::TestHttpServer;
using test::text_row;

// The proxy's consumer side: one consumer per group, the records given.
struct Proxy {
  std::string records;  // the fetch answer
  std::string format;   // of the consumer created last
  TestHttpServer server;

  Proxy()
      : server([this](const httplib::Request& req, httplib::Response& res) {
          const auto json = [&](int status, std::string body) {
            res.status = status;
            res.set_content(std::move(body), "application/vnd.kafka.v2+json");
          };
          if (req.method == "POST" && req.path.starts_with("/consumers/") && !req.path.contains("/instances/")) {
            format = parse_json(req.body)->value("format", "binary");
            return json(200, fmt::format(R"({{"instance_id":"i","base_uri":"{}/instances/i"}})", server.url(req.target)));
          }
          if (req.path.ends_with("/records")) {
            const std::string wanted = format == "json" ? "application/vnd.kafka.json.v2+json"
                                                        : "application/vnd.kafka.binary.v2+json";
            if (req.get_header_value("Accept") != wanted || req.path.contains("/refuse/")) {
              return json(406, R"({"error_code":40601,"message":"format mismatch"})");
            }
            return json(200, records);
          }
          if (req.path.starts_with("/topics/")) {
            const Json sent = (*parse_json(req.body))["records"];
            Json offsets = Json::array();
            for (std::size_t i = 0; i < sent.size(); ++i) {
              offsets.push_back(Json{{"partition", 0}, {"offset", i}, {"error_code", nullptr}});
            }
            return json(200, Json{{"offsets", offsets}}.dump());
          }
          json(200, "{}");
        }) {}

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

test::LaneRun consume(Proxy& proxy, Json props) {
  props["restProxyUrl"] = proxy.server.url("//");
  return LaneBuilder("kafka-source")
      .node("src", "source_kafka", Json::object(), std::move(props))
      .collect("out")
      .edge("src", "out")
      .run();
}

TEST(SourceKafkaNode, ConsumerOrderAndOffsetsOfTheRecordsSent) {
  Proxy proxy;
  proxy.records = R"([
    {"topic":"orders","partition":0,"offset":10,"key":"k","value":{"id":5,"topic":"x"},"timestamp":1700000000123},
    {"topic":"orders","partition":1,"offset":20,"value":"text"},
    {"topic":"orders","partition":0,"offset":11,"value":null,"timestamp":"late"},
    {"topic":"orders","partition":0,"offset":12,"value":1},
    {"topic":"orders","partition":1,"offset":21,"value":2}])";
  auto run = consume(proxy, {{"topics", " orders , ,audit,"}, {"groupId", "g 1"}, {"maxMessages", "3"},
                             {"offsetMode", "earliest"}, {"includeMetadata", "true"}});
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(proxy.calls(), (std::vector<std::string>{"POST /consumers/g 1", "POST /consumers/g 1/instances/i/subscription",
                                                     "GET /consumers/g 1/instances/i/records",
                                                     "POST /consumers/g 1/instances/i/offsets",
                                                     "DELETE /consumers/g 1/instances/i"}));
  const auto requests = proxy.server.requests();
  EXPECT_EQ(requests[0].target, "/consumers/g%201");
  const Json create = *parse_json(requests[0].body);
  EXPECT_EQ(create.dump().substr(create.dump().find("\"format\"")),
            R"("format":"json","auto.offset.reset":"earliest","auto.commit.enable":"false"})");
  EXPECT_EQ(requests[1].body, R"({"topics":["orders","audit"]})");
  EXPECT_EQ(requests[2].target, "/consumers/g%201/instances/i/records?timeout=5000&max_bytes=1048576");
  EXPECT_EQ(requests[3].body,
            R"({"offsets":[{"topic":"orders","partition":0,"offset":11},{"topic":"orders","partition":1,"offset":20}]})");

  const auto& rows = run.rows("out");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(test::column_names(rows[0]),
            "payload,topic,partition,offset,_kafka_topic,_kafka_partition,_kafka_offset,_kafka_key,_kafka_timestamp,id");
  EXPECT_EQ(test::row_texts({rows[0]})[0],
            R"({"id":5,"topic":"x"},x,0,10,orders,0,10,k,2023-11-14T22:13:20.123+00:00,5)");
  EXPECT_EQ(test::column_names(rows[2]), "payload,topic,partition,offset,_kafka_topic,_kafka_partition,_kafka_offset,_kafka_key");
  EXPECT_EQ(run.completed.at("src").rows_out, 3u);
}

// The offsets go to the group only once the sink behind the source has committed the
// rows: a sink that fails (its path is a folder) leaves them for the group's next read.
TEST(SourceKafkaNode, OffsetsAreCommittedOnlyOnceTheSinkBehindCommitted) {
  const test::TempFolder folder;
  for (bool sink_fails : {false, true}) {
    SCOPED_TRACE(sink_fails ? "failing sink" : "good sink");
    Proxy proxy;
    proxy.records = R"([{"topic":"orders","partition":0,"offset":7,"value":{"id":1}}])";
    const std::string path = (folder.path / (sink_fails ? "" : "orders.jsonl")).string();
    auto run = LaneBuilder(sink_fails ? "kafka-commit-failing" : "kafka-commit-good")
                   .node("src", "source_kafka", Json::object(),
                         {{"topics", "orders"}, {"restProxyUrl", proxy.server.url("//")}})
                   .node("out", "sink_file", Json::object(), {{"path", path}, {"format", "jsonl"}})
                   .edge("src", "out")
                   .run();
    EXPECT_EQ(run.outcome.has_value(), !sink_fails);
    const auto calls = proxy.calls();
    const bool committed =
        std::find(calls.begin(), calls.end(), "POST /consumers/kestrel-consumer/instances/i/offsets") != calls.end();
    EXPECT_EQ(committed, !sink_fails);
    EXPECT_EQ(calls.back(), "DELETE /consumers/kestrel-consumer/instances/i");
  }
}

TEST(SourceKafkaNode, TheConsumerIsDeletedAlsoWhenTheFetchFails) {
  Proxy proxy;
  proxy.records = "[]";
  auto refused = consume(proxy, {{"topics", "t"}, {"groupId", "refuse"}});
  ASSERT_FALSE(refused.outcome);
  EXPECT_NE(refused.outcome.error().find(
                "Kafka Source REST: fetch error \u2014 {\"error_code\":40601,\"message\":\"format mismatch\"}"),
            std::string::npos)
      << refused.outcome.error();
  EXPECT_EQ(proxy.calls().back(), "DELETE /consumers/refuse/instances/i");
  EXPECT_EQ(proxy.calls().size(), 4u) << "no offsets without a record sent";

  proxy.server.clear();
  proxy.records = R"([{"topic":"t","partition":0,"offset":1,"value":"AQI="}])";
  auto none = consume(proxy, {{"topics", "t"}, {"maxMessages", "0"}, {"valueFormat", "binary"}});
  ASSERT_TRUE(none.outcome) << none.outcome.error();
  EXPECT_EQ(none.rows("out").size(), 0u);
  EXPECT_EQ(proxy.calls().size(), 4u);
  EXPECT_EQ(proxy.format, "binary");
}

test::LaneRun publish(Proxy& proxy, std::size_t n, Json props) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back(text_row({{"id", Value(static_cast<std::int64_t>(i))}, {"name", Value(fmt::format("n{}", i))}}));
  }
  props["restProxyUrl"] = proxy.server.url("/");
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
  Proxy proxy;
  auto sent = publish(proxy, 1, {{"topic", ".."}});
  ASSERT_TRUE(sent.outcome) << sent.outcome.error();
  proxy.records = "[]";
  auto read = consume(proxy, {{"topics", "t"}, {"groupId", "."}, {"maxMessages", "0"}});
  ASSERT_TRUE(read.outcome) << read.outcome.error();
  const auto requests = proxy.server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/topics/%2E%2E");
  EXPECT_EQ(requests[1].target, "/consumers/%2E");
}

TEST(SinkKafkaNode, BatchesOfAHundredAndARefusedRecord) {
  Proxy proxy;
  auto ok = publish(proxy, 2, {{"topic", "out put"}, {"valueFormat", "binary"}});
  ASSERT_TRUE(ok.outcome) << ok.outcome.error();
  ASSERT_EQ(ok.rows("out").size(), 1u);
  EXPECT_EQ(test::row_texts(ok.rows("out"))[0].substr(0, 10), "2,out put,");
  const auto first = proxy.server.requests().at(0);
  EXPECT_EQ(first.target, "/topics/out%20put");
  EXPECT_EQ(first.header("Content-Type"), "application/vnd.kafka.binary.v2+json");
  const Json record = (*parse_json(first.body))["records"][0];
  const auto value = base64_decode(record["value"].get<std::string>());
  ASSERT_TRUE(value);
  EXPECT_EQ(std::string(value->begin(), value->end()), R"({"id":0,"name":"n0"})");
  EXPECT_EQ(record["key"], "MA==");

  // The third batch's eighth record is refused.
  Proxy refusing;
  std::vector<std::size_t> sizes;
  refusing.server.set_handler([&](const httplib::Request& req, httplib::Response& res) {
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
  EXPECT_EQ((*parse_json(refusing.server.requests().at(0).body))["records"][0]["key"], "0");
}

}  // namespace kafka_nodes_test
}  // namespace kx
