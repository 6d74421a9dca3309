// The HTTP node kinds run through the lane executor and the dispatcher against a
// recording server: source_http with no, one and two parameter rows, http_request's
// error rows, sink_http tolerating five failed rows and failing on the sixth, the
// HTTP resource and the lane variables a node uses, and a credential whose secret is
// set nowhere refusing the node before any request.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/secrets/secret_store.hpp"
#include "engine/text/percent_encoding.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "nodes/node_test_support.hpp"
#include "support/empty_keyring.hpp"
#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"

namespace kx {
namespace http_nodes_test {

using test::EmptyKeyring;
using test::LaneBuilder;
using test::row_texts;
using test::ScopedEnv;
using test::TestHttpServer;
using test::text_row;

// /users/{id}: one user, except id "bad" (500 with an HTML page) and "gone" (404 without body).
void users(const httplib::Request& req, httplib::Response& res) {
  const std::string id = req.path.substr(req.path.rfind('/') + 1);
  if (id == "bad") {
    res.status = 500;
    res.set_content("<html>down</html>", "text/html");
  } else if (id == "gone") {
    res.status = 404;
  } else {
    res.set_content(fmt::format(R"([{{"id":"{}","name":"user {}"}}])", id, id), "application/json");
  }
}

Json props(const TestHttpServer& server, Json more = Json::object()) {
  Json p{{"url", server.url("/users/${id}")}, {"jsonPath", "$"}};
  for (auto& [key, value] : more.items()) p[key] = value;
  return p;
}

TEST(SourceHttpNode, ParameterRows) {
  TestHttpServer server(users);
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> rows;
    std::uint64_t rows_in;
  } cases[] = {
      {"no parameter row: one call with an empty row", {}, {"200,application/json,,user "}, 1},
      {"one parameter row", {"7"}, {"200,application/json,7,user 7,x"}, 1},
      {"two rows, the second failing", {"7", "bad"},
       {"200,application/json,7,user 7,x", "0,,HTTP 500,bad,x"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> params;
    for (const std::string& id : c.ids) params.push_back(text_row({{"id", Value(id)}, {"extra", Value(std::string("x"))}}));
    auto run = LaneBuilder("source-http")
                   .feed("params", std::move(params))
                   .node("src", "source_http", Json::object(), props(server, {{"passthroughInput", "true"}}))
                   .collect("out")
                   .edge("params", "src")
                   .edge("src", "out")
                   .run();
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    std::vector<std::string> texts;
    for (const Row& row : run.rows("out")) {
      Row copy = row;
      copy.values.erase(copy.values.begin() + 2, copy.values.begin() + 4);  // latency and headers vary
      texts.push_back(row_texts({copy})[0]);
    }
    EXPECT_EQ(texts, c.rows);
    EXPECT_EQ(run.completed.at("src").rows_in, c.rows_in);
    EXPECT_EQ(run.completed.at("src").rows_out, c.rows.size());
  }
}

TEST(SourceHttpNode, OneFailingParameterRowFailsTheNode) {
  TestHttpServer server(users);
  auto run = LaneBuilder("source-http-fail")
                 .feed("params", {text_row({{"id", Value(std::string("bad"))}})})
                 .node("src", "source_http", Json::object(), props(server))
                 .collect("out")
                 .edge("params", "src")
                 .edge("src", "out")
                 .run();
  ASSERT_FALSE(run.outcome);
  EXPECT_NE(run.outcome.error().find("source_http src: HTTP 500"), std::string::npos) << run.outcome.error();
}

TEST(HttpRequestNode, FailedCallsBecomeErrorRows) {
  TestHttpServer server(users);
  std::vector<Row> input;
  for (const char* id : {"1", "gone", "3"}) input.push_back(text_row({{"id", Value(std::string(id))}}));
  auto run = LaneBuilder("http-request")
                 .feed("in", std::move(input))
                 .node("req", "http_request", Json::object(), props(server))
                 .collect("out")
                 .edge("in", "req")
                 .edge("req", "out")
                 .run();
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  const auto& rows = run.rows("out");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(test::column_names(rows[1]), "status_code,content_type,latency_ms,headers,_error,id");
  EXPECT_EQ(row_texts({rows[1]})[0], "0,,0,{},HTTP 404,gone");
  EXPECT_EQ(std::get<std::string>(*row_get(rows[2], "name")), "user 3");
  const NodeStats& stats = run.completed.at("req");
  EXPECT_EQ(stats.rows_in, 3u);
  EXPECT_EQ(stats.rows_out, 3u);
  EXPECT_EQ(stats.rows_rejected, 1u);
}

TEST(SinkHttpNode, FiveFailuresPassTheSixthFails) {
  TestHttpServer server(users);
  const auto run_with = [&](std::vector<std::string> ids) {
    std::vector<Row> input;
    for (const std::string& id : ids) input.push_back(text_row({{"id", Value(id)}}));
    return LaneBuilder("sink-http")
        .feed("in", std::move(input))
        .node("sink", "sink_http", Json::object(),
              Json{{"url", server.url("/users/${id}")}, {"method", "post"}, {"body", R"({"id":"${id}"})"}})
        .collect("out")
        .edge("in", "sink")
        .edge("sink", "out")
        .run();
  };
  auto tolerated = run_with({"1", "bad", "bad", "2", "bad", "bad", "bad", "3"});
  ASSERT_TRUE(tolerated.outcome) << tolerated.outcome.error();
  EXPECT_EQ(tolerated.completed.at("sink").rows_out, 3u);
  EXPECT_EQ(tolerated.completed.at("sink").rows_rejected, 5u);
  ASSERT_EQ(tolerated.rows("out").size(), 1u);
  EXPECT_EQ(test::column_names(tolerated.rows("out")[0]), "_http_sent,_http_errors,url,completed_at");
  EXPECT_EQ(row_texts(tolerated.rows("out"))[0].substr(0, 4), "3,5,");
  const auto requests = server.requests();
  EXPECT_EQ(requests.at(0).method, "POST");
  EXPECT_EQ(requests.at(0).body, R"({"id":"1"})");

  server.clear();
  auto failed = run_with({"bad", "bad", "bad", "bad", "bad", "bad", "4"});
  ASSERT_FALSE(failed.outcome);
  EXPECT_NE(failed.outcome.error().find("sink_http sink: too many send errors (6)"), std::string::npos)
      << failed.outcome.error();
  EXPECT_EQ(server.request_count(), 6u);
  const auto logs = test::log_messages(failed.run_id);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "HTTP: sending row 6 failed \u2014 HTTP 500"), logs.end());
}

// A known secret placed into a URL (user info, query, host) shows as "***" in the
// status line and in the error texts that quote the URL, as it is or percent-encoded.
TEST(HttpRequestNode, SecretsInTheUrlAreMasked) {
  TestHttpServer server(users);
  const std::string secret = "kx-S3cret/pw";
  const std::string host_secret = "kxh0stsecret";
  remember_secret_value(secret);
  remember_secret_value(host_secret);
  auto run = LaneBuilder("http-secret-url")
                 .feed("in", {text_row({{"key", Value(secret)}, {"tenant", Value(host_secret)}})})
                 .node("bad", "http_request", Json::object(),
                       {{"url", fmt::format("http://kx:${{key}}@127.0.0.1:{}/users/bad?key=${{key}}", server.port())}})
                 .node("unknown", "http_request", Json::object(),
                       {{"url", "http://${tenant}.invalid/users?key=${key}"}, {"timeout", 10}})
                 .collect("out")
                 .edge("in", "bad")
                 .edge("bad", "unknown")
                 .edge("unknown", "out")
                 .run();
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  ASSERT_EQ(server.request_count(), 1u);
  const std::vector<std::string> logs = test::log_messages(run.run_id);
  const std::string status_line =
      fmt::format("HTTP GET http://kx:***@127.0.0.1:{}/users/bad?key=*** -> 500", server.port());
  EXPECT_NE(std::find(logs.begin(), logs.end(), status_line), logs.end()) << testing::PrintToString(logs);
  ASSERT_EQ(run.rows("out").size(), 1u);
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows("out")[0], "_error")),
            "HTTP failed after 1 attempts: Could not resolve host: ***.invalid");
}

// A bearer token `${API_TOKEN}` with API_TOKEN in neither the environment nor the
// keyring: every HTTP kind fails at its start and the server sees no request. The
// same reference in a credential the authentication type does not send refuses nothing.
TEST(HttpNodes, AnUnsetSecretFailsTheNodeBeforeAnyRequest) {
  ScopedEnv unset("API_TOKEN", std::nullopt);
  EmptyKeyring keyring;
  TestHttpServer server(users);
  for (const char* kind : {"source_http", "http_request", "sink_http"}) {
    SCOPED_TRACE(kind);
    auto run = LaneBuilder(std::string("unset-secret-") + kind)
                   .feed("in", {text_row({{"id", Value(std::string("7"))}})})
                   .node("n", kind, Json::object(), props(server, {{"authType", "bearer"}, {"bearerToken", "${API_TOKEN}"}}))
                   .collect("out")
                   .edge("in", "n")
                   .edge("n", "out")
                   .run();
    ASSERT_FALSE(run.outcome);
    EXPECT_NE(run.outcome.error().find(fmt::format("{} n: secret API_TOKEN is not set: store it in the keyring or set "
                                                   "the environment variable API_TOKEN",
                                                   kind)),
              std::string::npos)
        << run.outcome.error();
  }
  EXPECT_EQ(server.request_count(), 0u);

  auto unused = LaneBuilder("unset-secret-unused")
                    .node("n", "source_http", Json::object(), props(server, {{"authType", "none"}, {"bearerToken", "${API_TOKEN}"}}))
                    .collect("out")
                    .edge("n", "out")
                    .run();
  ASSERT_TRUE(unused.outcome) << unused.outcome.error();
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "");
}

// What an HTTP resource and the lane's variables give the request: the base URL a
// relative node URL is joined to, the authentication unless the node has its own,
// the headers with the node's replacing the resource's of the same name, and a
// "${NAME}" no row field fills taken from the lane's variables.
TEST(SourceHttpNode, UsesItsResourceAndTheLaneVariables) {
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
  const Json resource{{"baseUrl", server.url("/api/")},
                      {"authType", "bearer"},
                      {"bearerToken", "res-token"},
                      {"headers", R"({"X-Tenant": "7", "X-Both": "resource"})"}};
  struct Case {
    const char* name;
    Json props;
    Json resource;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // expected, "" for absent
  };
  const std::vector<Case> cases = {
      {"a relative URL, the resource's bearer token and headers, the node's header winning",
       {{"url", "/items"}, {"headers", R"({"x-both": "node"})"}}, resource, "/api/items",
       {{"Authorization", "Bearer res-token"}, {"X-Tenant", "7"}, {"X-Both", "node"}}},
      {"the node's own authentication, a relative URL without a slash and its query",
       {{"url", "items?q=1"}, {"authType", "api_key"}, {"apiKeyValue", "K123"}}, resource, "/api/items?q=1",
       {{"Authorization", ""}, {"X-Api-Key", "K123"}, {"X-Tenant", "7"}}},
      {"an absolute node URL ignores the base URL only",
       {{"url", server.url("/direct")}}, resource, "/direct", {{"Authorization", "Bearer res-token"}}},
      {"a resource made with `url` and a basic login", {{"url", "/x"}},
       {{"url", server.url("/v2")}, {"authType", "basic"}, {"username", "ann"}, {"password", "pw"}}, "/v2/x",
       {{"Authorization", "Basic YW5uOnB3"}}},
      {"a shared variable in the node URL and an api key under the name the panel shows",
       {{"url", "${BASE}/r/${id}"}, {"authType", "api_key"}, {"apiKeyIn", "query"}, {"apiKeyValue", "K9"}}, nullptr,
       "/b/r/?X-Api-Key=K9", {{"Authorization", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear();
    LaneBuilder lane("http-resource");
    lane.variable("BASE", Value(server.url("/b"))).node("src", "source_http", Json::object(), c.props).collect("out");
    if (!c.resource.is_null()) lane.connection("src", c.resource, "res_api");
    auto run = lane.edge("src", "out").run();
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(requests[0].header(name), value) << name;
    EXPECT_EQ(requests[0].header_count("X-Both"), c.resource == resource ? 1u : 0u);
  }
}

}  // namespace http_nodes_test
}  // namespace kx
