// The HTTP and GitHub connection tests through the dispatcher against the in-suite
// HTTP server: the request as sent (secret references expanded, method normalised,
// basic login), the result record with the body cut at 1 MiB and secrets masked,
// the time limit, the refusals, GitHub's rate-limit answers, and HTTPS (also of the
// watchdog probe) trusted through the system's store. The HTTP source's test sends
// the request a run of the node sends, and finds at the data path what the run reads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "commands/http_test_commands.hpp"
#include "commands_test_util.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/secrets/secret_store.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "support/empty_keyring.hpp"
#include "support/free_port.hpp"
#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/system_trust.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace http_test_commands_test {

using test::ScopedEnv;
using test::TestHttpServer;

constexpr std::size_t kMiB = 1024 * 1024;

Json http_request(const std::string& url, const std::string& method = "GET") {
  return {{"request", {{"method", method}, {"url", url}}}};
}

// Waits up to `seconds` in small steps, ending early once the client has gone.
void stall(httplib::DataSink* sink, int seconds) {
  for (int i = 0; i < seconds * 10 && (sink == nullptr || sink->is_writable()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(HttpTest, SendsTheExpandedRequestAndMasksTheSecretInTheAnswer) {
  ScopedEnv secret("KX_TEST_HTTP_TEST_SECRET", "s3cret-value");
  TestHttpServer server([](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content("echo " + req.get_header_value("X-Api-Key"), "text/plain; charset=utf-8");
  });
  Json args = http_request(server.url("/items?q=${KX_TEST_HTTP_TEST_SECRET}") + " \n", "  post ");
  args["request"]["headers"] = {{"X-Api-Key", "${KX_TEST_HTTP_TEST_SECRET}"}};
  args["request"]["body"] = R"({"key":"${KX_TEST_HTTP_TEST_SECRET}"})";
  args["request"]["basicAuth"] = {{"username", "ann"}, {"password", "${KX_TEST_HTTP_TEST_SECRET}"}};
  auto reply = invoke_command("http_test", args);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->dump(), Json({{"status", 201}, {"ok", true}, {"contentType", "text/plain; charset=utf-8"},
                                 {"body", "echo ***"}, {"truncated", false}, {"latencyMs", reply->at("latencyMs")},
                                 {"headers", reply->at("headers")}})
                               .dump());

  Json empty_body = http_request(server.url("/items"), "POST");
  empty_body["request"]["body"] = "";
  auto no_body = invoke_command("http_test", empty_body);
  ASSERT_TRUE(no_body.has_value()) << no_body.error();

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].param("q"), "s3cret-value");
  EXPECT_EQ(sent[0].header("X-Api-Key"), "s3cret-value");
  EXPECT_EQ(sent[0].body, R"({"key":"s3cret-value"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Basic YW5uOnMzY3JldC12YWx1ZQ==");  // ann:s3cret-value
  EXPECT_EQ(sent[0].header("Content-Type"), "");
  EXPECT_EQ(sent[1].body, "");
  EXPECT_EQ(sent[1].header("Content-Length"), "0");
}

TEST(HttpTest, AnswersTheResponseHeadersByNameWithRepeatsJoinedAndSecretsMasked) {
  ScopedEnv secret("KX_TEST_HTTP_TEST_SECRET", "s3cret-value");
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Last-Order", "2");
    res.set_header("X-Token", "s3cret-value");
    res.headers.emplace("Vary", "Accept");
    res.headers.emplace("Vary", "Origin");
    res.set_content("{}", "application/json");
  });
  Json args = http_request(server.url("/orders/last"));
  args["request"]["headers"] = {{"X-Api-Key", "${KX_TEST_HTTP_TEST_SECRET}"}};
  auto reply = invoke_command("http_test", args);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const Json& headers = reply->at("headers");
  EXPECT_EQ(headers.at("x-last-order"), "2");
  EXPECT_EQ(headers.at("x-token"), "***");
  EXPECT_EQ(headers.at("vary"), "Accept, Origin");
  EXPECT_EQ(headers.at("content-type"), "application/json");
}

TEST(HttpTest, BodyCutAtOneMebibyteAndContentTypes) {
  TestHttpServer server([](const httplib::Request& req, httplib::Response& res) {
    res.status = 404;
    const std::string& name = req.path;
    if (name == "/exact") res.set_content(std::string(kMiB, 'a'), "text/csv");
    if (name == "/over") res.set_content(std::string(kMiB, 'a') + "b", "text/csv");
    if (name == "/split") res.set_content(std::string(kMiB - 1, 'a') + "\xC3\xA9", "text/t\xC3\xA9xt");
  });
  struct Case {
    const char* path;
    std::size_t body_bytes;
    bool truncated;
    std::string body_end;
    std::string content_type;
  };
  const Case cases[] = {
      {"/exact", kMiB, false, "aaa", "text/csv"},
      {"/over", kMiB, true, "aaa", "text/csv"},
      {"/split", kMiB - 1 + 3, true, "a\xEF\xBF\xBD", ""},  // the cut character becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = invoke_command("http_test", http_request(server.url(c.path)));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->at("status"), 404);
    EXPECT_EQ(reply->at("ok"), false);
    const std::string body = reply->at("body").get<std::string>();
    EXPECT_EQ(body.size(), c.body_bytes);
    EXPECT_TRUE(body.ends_with(c.body_end));
    EXPECT_EQ(reply->at("truncated"), c.truncated);
    EXPECT_EQ(reply->at("contentType"), c.content_type);
  }
}

TEST(HttpTest, TimeLimitIsHeldBetweenOneAndThreeHundredSeconds) {
  struct Case {
    std::optional<std::uint64_t> given;
    std::uint64_t used;
  };
  for (const Case c : {Case{std::nullopt, 30}, Case{0, 1}, Case{7, 7}, Case{300, 300}, Case{10000, 300}}) {
    HttpTestRequest request;
    request.timeout_sec = c.given;
    EXPECT_EQ(cmd::http_test_time_limit_sec(request), c.used) << c.given.value_or(999);
  }
}

TEST(HttpTest, RefusalsAndAnswersThatDoNotCome) {
  TestHttpServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/slow-head") {
      stall(nullptr, 2);
      res.set_content("late", "text/plain");
    } else if (req.path == "/slow-body") {
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        stall(&sink, 3);
        sink.done();
        return true;
      });
    } else {
      res.set_content("ok", "text/plain");
    }
  });
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/";
  Json bad_header = http_request(server.url("/"));
  bad_header["request"]["headers"] = {{"Bad Name", "x"}};
  Json slow_head = http_request(server.url("/slow-head"));
  slow_head["request"]["timeoutSec"] = 0;
  Json slow_body = http_request(server.url("/slow-body"));
  slow_body["request"]["timeoutSec"] = 0;
  struct Case {
    const char* name;
    Json args;
    std::string error_start;  // empty: a result with status 200
  };
  const Case cases[] = {
      {"scheme in capitals", http_request("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/"), ""},
      {"not a URL", http_request("no url at all"), "invalid URL: "},
      {"ftp scheme", http_request("ftp://127.0.0.1/file"), "only http and https URLs can be tested, not 'ftp'"},
      {"method with a blank", http_request(server.url("/"), " g et"), "invalid HTTP method ' g et'"},
      {"header name with a blank", bad_header, "request failed: invalid header name 'Bad Name'"},
      {"nothing listens", http_request(closed), "request failed: "},
      {"time-out 0 before the head", slow_head, "request failed: "},
      {"time-out 0 while reading", slow_body, "reading the response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = invoke_command("http_test", c.args);
    if (c.error_start.empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(reply->at("status"), 200);
      continue;
    }
    ASSERT_FALSE(reply.has_value()) << reply->dump();
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
  }
}

// A GitHub API as the public one answers GET /rate_limit: the rate object for the
// token it knows, 401 with "Bad credentials" for any other.
TEST(GithubTest, RateLimitAnswers) {
  ScopedEnv token("KX_TEST_GITHUB_TOKEN", "ghp_test_token");
  std::string answer = R"({"resources":{},"rate":{"limit":5000,"remaining":4999,"reset":1700000000,"used":1}})";
  int status = 200;
  TestHttpServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer ghp_test_token") {
      res.status = 401;
      res.set_content(R"({"message":"Bad credentials","status":"401"})", "application/json");
      return;
    }
    res.status = status;
    res.set_content(answer, "application/json; charset=utf-8");
  });
  const auto github = [&](const std::string& token_text, const std::string& base) {
    return invoke_command("github_test", {{"connection", {{"token", token_text}, {"base_url", base}}}});
  };
  struct Case {
    const char* name;
    std::string token;
    int status;
    std::string body;
    bool ok;
    std::string message;
  };
  const std::string rate = answer;
  const Case cases[] = {
      {"token by reference", " ${KX_TEST_GITHUB_TOKEN} ", 200, rate, true,
       "Connected to GitHub \u2014 4999 requests/hour remaining"},
      {"literal token", "ghp_test_token", 200, "not json", true, "Connected to GitHub"},
      {"remaining too large", "ghp_test_token", 200, R"({"rate":{"remaining":9223372036854775808}})", true,
       "Connected to GitHub"},
      {"remaining as text", "ghp_test_token", 200, R"({"rate":{"remaining":"12"}})", true, "Connected to GitHub"},
      {"blank token", "  ", 200, rate, false, "Invalid or missing token (401)"},
      {"other status", "ghp_test_token", 403, rate, false, "GitHub answered HTTP 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status = c.status;
    answer = c.body;
    server.clear();
    auto reply = github(c.token, "  " + server.url() + "// ");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->dump(), Json({{"ok", c.ok}, {"message", c.message}}).dump());
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/rate_limit");
    EXPECT_EQ(sent[0].header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(sent[0].header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(sent[0].header("User-Agent"), "Kestrel");
    EXPECT_EQ(sent[0].header_count("Authorization"), c.token.find_first_not_of(' ') == std::string::npos ? 0u : 1u);
  }

  auto unreachable = github("", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().starts_with("GitHub request failed: ")) << unreachable.error();
}

// As a user's program: an HTTPS server whose CA is in the system's store is reached by both
// HTTP probes of the designer; with another CA there, both refuse it.
TEST(HttpTestCommand, HttpsTrustsTheSystemStore) {
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "net");
  const std::filesystem::path ca_dir = std::filesystem::path(ca).parent_path();
  KX_UNDER_SYSTEM_TRUST(trusted);
  TestHttpServer server(
      (ca_dir / "server.crt").string(), (ca_dir / "server.key").string(),
      [](const httplib::Request&, httplib::Response& res) { res.set_header("X-Ready", "yes"); });
  const Json watchdog = {{"request",
                          {{"url", server.url("/ready")},
                           {"method", "get"},
                           {"header_name", "x-ready"},
                           {"header_value", "yes"},
                           {"match_mode", "exact"},
                           {"auth_type", "none"},
                           {"auth_value", ""},
                           {"timeout_sec", 10}}}};
  struct Case {
    const char* command;
    Json args;
    std::string refusal;  // the start of the error without the CA
  } cases[] = {
      {"http_test", http_request(server.url("/probe")), "request failed: "},
      {"watchdog_check", watchdog, "Watchdog: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = invoke_command(c.command, c.args);
    if (trusted) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->contains("status") ? r->at("status") : r->at("status_code"), 200) << r->dump();
    } else {
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_TRUE(r.error().starts_with(c.refusal)) << r.error();
    }
  }
  EXPECT_EQ(server.request_count(), trusted ? 2u : 0u);
}

// A request as the server saw it, without what tells one connection from another.
std::string seen(const test::RecordedRequest& r) {
  std::string out = r.method + " " + r.target + "\n";
  for (const auto& [name, value] : r.headers) {
    if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) out += name + ": " + value + "\n";
  }
  return out + r.body;
}

// The HTTP source's envelope and lane variables: run as a lane, and given to the test.
struct HttpSourceNode {
  const char* name;
  Json spec;
  Variables variables;
  const char* sent;  // a piece of the request both send
};

// The run's first request and the test's request, as the server saw them.
std::pair<std::string, std::string> run_and_test(TestHttpServer& server, const HttpSourceNode& n) {
  server.clear();
  test::LaneBuilder lane("http-test-as-run");
  for (const auto& [name, value] : n.variables) lane.variable(name, value);
  lane.node("src", "source_http", Json::object(), n.spec.at("props")).collect("out");
  if (n.spec.contains("resource")) lane.envelope("src", "resource", n.spec.at("resource"));
  auto run = lane.edge("src", "out").run();
  EXPECT_TRUE(run.outcome) << run.outcome.error();
  Json variables = Json::object();
  for (const auto& [name, value] : n.variables) variables[name] = value_to_text(value);
  auto reply = invoke_command("http_node_test", {{"specJson", json_dump(n.spec)}, {"variablesJson", json_dump(variables)}});
  EXPECT_TRUE(reply.has_value()) << reply.error();
  const auto requests = server.requests();
  EXPECT_GE(requests.size(), 2u);
  if (requests.size() < 2) return {};
  return {seen(requests.front()), seen(requests.back())};
}

TEST(HttpNodeTest, SendsTheRequestTheRunSends) {
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
  const Json resource{{"baseUrl", server.url("/api")},
                      {"authType", "bearer"},
                      {"bearerToken", "res-token"},
                      {"headers", R"({"X-Tenant": "7", "X-Both": "resource"})"},
                      {"timeoutSec", "5"}};
  const Variables base{{"BASE", Value(server.url("/b"))}, {"REGION", Value(std::string("north"))}};
  const HttpSourceNode nodes[] = {
      {"on a resource: relative URL, its login and headers, the node's header winning",
       {{"props", {{"url", "/items"}, {"headers", R"({"x-both": "node", "X-Region": "${REGION}"})"}}}, {"resource", resource}},
       base, "GET /api/items\n"},
      {"an API key header under the name the panel shows",
       {{"props", {{"url", "${BASE}/keyed"}, {"authType", "api_key"}, {"apiKeyValue", "K123"}}}}, base,
       "X-Api-Key: K123\n"},
      {"an API key in the query, query parameters and page paging",
       {{"props",
         {{"url", "${BASE}/q"}, {"authType", "api_key"}, {"apiKeyIn", "query"}, {"apiKeyValue", "K 1"},
          {"queryParams", R"({"q": "a b", "r": "${REGION}"})"}, {"pagination", "page"}, {"pageSize", "2"}}}},
       base, "GET /b/q?X-Api-Key=K+1&q=a+b&r=north&page=1&limit=2\n"},
      {"a POST with its body, basic login and the resource's base",
       {{"props", {{"url", "post"}, {"method", "POST"}, {"authType", "basic"}, {"username", "ann"}, {"password", "pw"},
                   {"body", R"({"region": "${REGION}"})"}, {"contentType", "text/plain"}}},
        {"resource", resource}},
       base, "Authorization: Basic YW5uOnB3\n"},
  };
  for (const HttpSourceNode& n : nodes) {
    SCOPED_TRACE(n.name);
    const auto [run, tested] = run_and_test(server, n);
    EXPECT_EQ(tested, run);
    EXPECT_NE(run.find(n.sent), std::string::npos) << run;
  }
}

// "data" is what the run's path reader finds at the data path: the same paths give the
// run its rows and the test its value, no path gives one without the other.
TEST(HttpNodeTest, FindsAtTheDataPathWhatTheRunReads) {
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"items":[{"sku":"a","q":1}]}],"meta":{"items":[{"sku":"b","q":2},{"sku":"c","q":3}]}})",
                    "application/json");
  });
  struct Case {
    const char* path;
    Json data;  // null: nothing found
    std::size_t rows;
  } cases[] = {
      {"$.meta.items", Json::parse(R"([{"sku":"b","q":2},{"sku":"c","q":3}])"), 2},
      {"$meta.items", Json::parse(R"([{"sku":"b","q":2},{"sku":"c","q":3}])"), 2},
      {"$.data.0.items", Json(), 0},
      {"$.none", Json(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Json props{{"url", server.url("/doc")}, {"jsonPath", c.path}};
    auto reply = invoke_command("http_node_test", {{"specJson", json_dump(Json{{"props", props}})}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->at("data"), c.data);
    EXPECT_EQ(reply->at("url"), server.url("/doc"));
    auto run = test::LaneBuilder("http-data-path").node("src", "source_http", Json::object(), props).collect("out").edge("src", "out").run();
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    EXPECT_EQ(run.rows("out").size(), c.rows);
  }
}

TEST(HttpNodeTest, RefusesWhatTheRunRefuses) {
  TestHttpServer server;
  ScopedEnv unset("KX_TEST_NODE_TEST_UNSET", std::nullopt);
  test::EmptyKeyring keyring;
  const struct {
    Json props;
    std::string error;
  } cases[] = {
      {Json::object(), "URL not configured"},
      {{{"url", server.url()}, {"authType", "bearer"}, {"bearerToken", "${KX_TEST_NODE_TEST_UNSET}"}},
       "secret KX_TEST_NODE_TEST_UNSET is not set: store it in the keyring or set the environment variable "
       "KX_TEST_NODE_TEST_UNSET"},
      {{{"url", server.url()}, {"authType", "token"}}, "authType 'token' not recognized"},
  };
  for (const auto& c : cases) {
    auto reply = invoke_command("http_node_test", {{"specJson", json_dump(Json{{"props", c.props}})}});
    ASSERT_FALSE(reply.has_value()) << reply->dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace http_test_commands_test
}  // namespace kx
