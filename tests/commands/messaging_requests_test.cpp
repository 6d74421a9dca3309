// Reading the broker, webhook and watchdog request records from a command's
// `request` argument: defaults, the array form with its optional tail, the first
// failing field, and values out of range.
#include <gtest/gtest.h>

#include <string>

#include "commands/command_args.hpp"
#include "commands/messaging_requests.hpp"

namespace kx {
namespace {

// Puts the given JSON under `request`, as a command would receive it, and reads it as an `R`. The
// text itself must be valid JSON, because `Json::parse` runs before the reader.
template <class R>
std::expected<R, std::string> read_request(const char* json) {
  return read_arg(InvokePayload{Json{{"request", Json::parse(json)}}, false}, "cmd", Arg<R>{"request"});
}

// The reader's error; empty when the record reads.
template <class R>
std::string read_error(const std::string& json) {
  auto r = read_request<R>(json.c_str());
  return r ? std::string() : r.error();
}

// A complete connection that leaves out the optional fields. The publish cases embed it so that
// `qos` is their only fault.
const char* kMqtt = R"({"host":"h","port":1883,"client_id":"c","keep_alive":30,"clean_session":true,"use_tls":false})";

// The records are read while the table is filled, and the loop only compares. `want` is searched
// for anywhere in the error, so the words around it are not fixed here.
TEST(MessagingRequests, ReadErrorsNameTheFirstFailingField) {
  const std::string mqtt = kMqtt;
  const std::string stomp = R"({"host":"h","port":61613,"username":"u","password":"p","vhost":"","use_tls":false})";
  struct Case {
    const char* name;
    std::string error;  // what the reader answered; empty when it read
    const char* want;
  };
  // The numbers lie outside their types: 256 is one above the u8 maximum of 255, 2^32 is one above
  // that of u32, and 70000 exceeds 65535. In the first row both the host and the topic are
  // missing, and the host is named because the connection is read first. A null `connect_timeout`
  // is refused, although leaving the field out is allowed. An array that stops before its last
  // required element is refused with the full count of 9, even though 8 are enough for an MQTT
  // connection.
  const Case cases[] = {
      {"no host inside connection, no topic",
       read_error<MqttSubscribeRequest>(R"({"connection":{"port":1},"qos":0,"timeout_ms":1,"max_messages":1})"),
       "missing field `host`"},
      {"qos 256",
       read_error<MqttPublishRequest>(R"({"connection":)" + mqtt + R"(,"topic":"t","payload":"","qos":256,"retain":false})"),
       "invalid value: integer `256`, expected u8"},
      {"qos 1.0",
       read_error<MqttPublishRequest>(R"({"connection":)" + mqtt + R"(,"topic":"t","payload":"","qos":1.0,"retain":false})"),
       "invalid type: floating point `1.0`, expected u8"},
      {"connect_timeout null",
       read_error<MqttConnectionParams>(R"({"host":"h","port":1,"client_id":"","keep_alive":0,"clean_session":true,"use_tls":false,"connect_timeout":null})"),
       "invalid type: null, expected u64"},
      {"MQTT connection of 7 elements",
       read_error<MqttConnectionParams>(R"(["h",1,"c",null,null,30,true])"),
       "invalid length 7, expected struct MqttConnectionParams with 9 elements"},
      {"no vhost",
       read_error<StompConnectionParams>(R"({"host":"h","port":1,"username":"u","password":"p","use_tls":false})"),
       "missing field `vhost`"},
      {"prefetch 2^32",
       read_error<StompSubscribeRequest>(
           R"({"connection":)" + stomp +
           R"(,"destination":"q","dest_type":"queue","ack_mode":"auto","timeout_ms":1,"max_messages":1,"prefetch":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"STOMP subscription of 6 elements",
       read_error<StompSubscribeRequest>(R"([)" + stomp + R"(,"q","queue","auto",null,1])"),
       "invalid length 6, expected struct StompSubscribeRequest with 9 elements"},
      {"port 70000",
       read_error<WebhookServerStartRequest>(R"({"resource_id":"r","port":70000,"ip_whitelist":[]})"),
       "invalid value: integer `70000`, expected u16"},
      {"methods as one text",
       read_error<WebhookResponderStartRequest>(R"({"node_id":"n","port":1,"path":"/","methods":"GET","headers":{}})"),
       "invalid type: string \"GET\", expected a sequence"},
      {"header value a number",
       read_error<WebhookResponderStartRequest>(R"({"node_id":"n","port":1,"path":"/","methods":[],"headers":{"a":1}})"),
       "invalid type: integer `1`, expected a string"},
      {"no auth_value",
       read_error<WatchdogCheckRequest>(R"({"url":"u","method":"GET","header_name":"h","header_value":"v","match_mode":"exact","auth_type":"none","timeout_sec":0})"),
       "missing field `auth_value`"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(c.error.find(c.want), std::string::npos) << c.name << ": " << c.error;
  }
}

TEST(MessagingRequests, DefaultsAndShortArrays) {
  // Eight of nine elements: the missing last one is `connect_timeout`, which becomes 10. The null
  // and the "" are the user name and the password, and they differ: null means no value, "" is a
  // value that is empty.
  auto mqtt = read_request<MqttConnectionParams>(R"(["h",1883,"c",null,"",30,false,true])");
  ASSERT_TRUE(mqtt) << mqtt.error();
  EXPECT_EQ(mqtt->connect_timeout, 10u);
  EXPECT_FALSE(mqtt->username);
  EXPECT_EQ(mqtt->password, std::optional<std::string>(""));

  // Seven elements are the shortest form that reads, one more than the refused array above. The
  // connection inside may be an object although the record around it is an array. `ack_mode` keeps
  // its capitals.
  auto sub = read_request<StompSubscribeRequest>(
      R"([{"host":"h","port":1,"username":"","password":"","vhost":"","use_tls":false},"q","queue","CLIENT",null,5,2])");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(sub->ack_mode, "CLIENT");
  EXPECT_FALSE(sub->prefetch);
  EXPECT_FALSE(sub->durable_name);

  // The five required elements only; without the tail the body is not exposed and the bind address
  // is the loopback one.
  auto responder = read_request<WebhookResponderStartRequest>(R"(["n",8080,"/s",["get"],{"X-A":"1"}])");
  ASSERT_TRUE(responder) << responder.error();
  EXPECT_FALSE(responder->expose_body);
  EXPECT_EQ(responder->bind_address, "127.0.0.1");
  EXPECT_EQ(responder->headers.at("X-A"), "1");

  // The unknown field "Extra" is ignored. The reader also lets "x" pass as `auth_type` and keeps a
  // time limit of 0 as it is.
  auto watchdog = read_request<WatchdogCheckRequest>(
      R"({"url":"u","method":"get","header_name":"h","header_value":"","match_mode":"present","auth_type":"x","auth_value":"","timeout_sec":0,"Extra":1})");
  ASSERT_TRUE(watchdog) << watchdog.error();
  EXPECT_EQ(watchdog->timeout_sec, 0u);
}

}  // namespace
}  // namespace kx
