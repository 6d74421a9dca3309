// One HTTP call against a recording server on loopback: authentication modes (Digest
// checked by the server with its own hashes), the request's headers, query and body
// with placeholders from the row, settings that break after filling, retries of
// statuses and of refused connections, keep-alive, a stop request, and TLS with a
// trusted and an untrusted certificate.
#include "connect/http/http_call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "connect/tls/tls_trust.hpp"
#include "support/free_port.hpp"
#include "support/md5_hex.hpp"
#include "support/http_test_server.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace http_call_test {

using test::TestHttpServer;
using namespace std::chrono_literals;

// Collects log lines as "level|text". The callback from env() keeps a pointer to this object, so
// the object must stay alive and in place while the env is in use. Logged().env() inside a call's
// arguments is fine, since the temporary lives until the whole expression ends. The empty second
// member is a stop token that never asks for a stop.
struct Logged {
  std::vector<std::string> lines;
  HttpCallEnv env() {
    return HttpCallEnv{[this](std::string_view level, std::string text) {
                         lines.push_back(fmt::format("{}|{}", level, text));
                       },
                       {}};
  }
};

HttpClient client() {
  auto c = HttpClient::create(HttpClientOptions{10s, {}});
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
  // functions that return void.
  EXPECT_TRUE(c);
  return std::move(*c);
}

Row row_of(std::vector<std::pair<std::string, std::string>> fields) {
  Row row = row_new();
  for (auto& [name, value] : fields) row_set(row, name, Value(std::move(value)));
  return row;
}

void answer_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

TEST(RunSourceHttp, AuthenticationModes) {
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, "[]"); });
  struct Case {
    const char* name;
    HttpCallSettings settings;
    std::string header;    // name of the header that carries the credentials
    std::string expected;  // its value
    std::string query;     // expected api-key query value
  };
  // The colon in the password must come through: the expected header is the Base64 form of
  // "ada:p:w", where only the first colon separates name from password.
  HttpCallSettings basic{.auth_type = "basic", .username = "ada", .password = "p:w"};
  HttpCallSettings bearer{.auth_type = "bearer"};
  HttpCallSettings header_key{.auth_type = "api_key", .api_key_name = "X-Key", .api_key_value = "k1"};
  // The "&" checks the encoding of the value. Sent raw it would end the parameter, and the server
  // would read "k" instead of "k&2".
  HttpCallSettings query_key{.auth_type = "api_key", .api_key_name = "key", .api_key_value = "k&2", .api_key_in = "query"};
  // The place of the key is compared with its case, so "QUERY" is not "query" and the key travels
  // as a header.
  HttpCallSettings upper_in{.auth_type = "api_key", .api_key_name = "key", .api_key_value = "k3", .api_key_in = "QUERY"};
  HttpCallSettings access{.auth_type = "oauth2_ac", .oauth2 = {.access_token = "tok-ac"}};
  // Each row also pins what must be missing: the key in the query comes with no Authorization
  // header, and the other rows expect no "key" parameter in the query.
  const Case cases[] = {
      {"basic", basic, "Authorization", "Basic YWRhOnA6dw==", ""},
      {"bearer with an empty token (the server trims the space)", bearer, "Authorization", "Bearer", ""},
      {"api key in a header", header_key, "X-Key", "k1", ""},
      {"api key in the query", query_key, "Authorization", "", "k&2"},
      {"api key QUERY goes in a header", upper_in, "key", "k3", ""},
      {"oauth2 access token", access, "Authorization", "Bearer tok-ac", ""},
  };
  HttpClient http = client();
  // Each case is copied because the server's URL, known only at run time, is written into its
  // settings.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the case before, so that requests[0] below belongs to this one.
    server.clear();
    c.settings.url = server.url("/items");
    Logged log;
    auto result = run_source_http(c.settings, http, row_new(), std::nullopt, {}, log.env());
    ASSERT_TRUE(result) << result.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header(c.header), c.expected);
    EXPECT_EQ(requests[0].param("key"), c.query);
  }
  // An auth type in the wrong case is an error for the call and does not fall back to a request
  // without credentials.
  HttpCallSettings capital{.url = server.url("/"), .auth_type = "Bearer"};
  auto refused = run_source_http(capital, http, row_new(), std::nullopt, {}, Logged().env());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "authType 'Bearer' not recognized");
}

// The server checks the Digest answer with hashes of its own.
TEST(RunSourceHttp, DigestAnswersTheChallengeOnce) {
  TestHttpServer server([](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    auto param = [&](const std::string& name) {
      std::smatch m;
      return std::regex_search(auth, m, std::regex(name + R"(=\"?([^\",]*)\"?)")) ? m[1].str() : std::string();
    };
    // The response for qop=auth, worked out from the known user, realm, password and nonce. Only
    // nc and cnonce are taken from the client's header, since the client chooses them.
    const std::string expected =
        test::md5_hex(test::md5_hex("ada:kx realm:s3cret") + ":n0nce:" + param("nc") + ":" + param("cnonce") + ":auth:" +
            test::md5_hex(req.method + ":" + req.target));
    // The uri parameter has to equal the target as received. This catches a client that hashes one
    // form of the URL and sends another.
    if (!auth.empty() && param("response") == expected && param("uri") == req.target) {
      answer_json(res, 200, R"([{"ok":true}])");
      return;
    }
    res.set_header("WWW-Authenticate", R"(Digest realm="kx realm", qop="auth", nonce="n0nce", opaque="op")");
    answer_json(res, 401, "{}");
  });
  // The placeholder sits in the path so that the hash must cover the filled target,
  // /secret/a-b?x=1, and not the template.
  HttpCallSettings s{.url = server.url("/secret/${id}?x=1"), .auth_type = "digest", .username = "ada",
                     .password = "s3cret"};
  HttpClient http = client();
  // (cpp-httplib decodes "%XX" in header values, so the path here needs none)
  auto result = run_source_http(s, http, row_of({{"id", "a-b"}}), std::nullopt, {}, Logged().env());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  const auto requests = server.requests();
  // The first request goes out without credentials and collects the 401 with its challenge; the
  // second carries the answer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "");
  EXPECT_EQ(requests[1].target, "/secret/a-b?x=1");

  s.password = "wrong";
  server.clear();
  auto refused = run_source_http(s, http, row_new(), std::nullopt, {}, Logged().env());
  // A refused login is still a completed call: the result holds status 401 and there is no error.
  // The server sends a fresh challenge with each 401, so a client that answered every one would go
  // on asking.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(server.request_count(), 2u) << "one Digest answer per call";
}

TEST(RunSourceHttp, RequestBuiltFromTheRow) {
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, "[]"); });
  HttpCallSettings s;
  s.method = "POST";
  s.url = server.url("/find/${q}");
  s.query_params = R"({"name":"${quote}","n":5})";
  // The value of "quote" holds double quotes and is put inside JSON text here and in the query
  // parameters. It has to be escaped on filling, or the text would no longer parse.
  s.headers = R"({"Accept":"text/csv","CONTENT-TYPE":"application/x-kx","X-Who":"${quote}"})";
  // Maps a row field to a header name. The row has no field "absent", so X-None must not be sent,
  // not even empty.
  s.input_header_mapping = R"({"q":"X-Query","absent":"X-None"})";
  s.body.input_body_mode = "none";
  s.body.body = R"({"q":"${q}"})";
  HttpClient http = client();
  // The "&" and "=" in q would add a parameter of their own if they reached the URL unencoded.
  const Row row = row_of({{"q", "a&admin=1"}, {"quote", "say \"hi\""}});
  auto result = run_source_http(s, http, row, std::nullopt, {{"page", "2"}}, Logged().env());
  ASSERT_TRUE(result) << result.error();
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  // The same row is encoded by place: "&" becomes %26 in the path, while a space becomes "+" in
  // the query. The parameters of the settings come first, then the page=2 handed in with the call.
  EXPECT_EQ(r.target, "/find/a%26admin%3D1?name=say+%22hi%22&n=5&page=2");
  EXPECT_EQ(r.param("admin"), "");
  // Accept and Content-Type are treated differently. An Accept from the settings is sent as a
  // second header after the default one, whereas a Content-Type replaces the default whatever the
  // case of its name, so just one arrives.
  const auto accepts = r.headers.equal_range("Accept");
  std::vector<std::string> accept_values;
  for (auto it = accepts.first; it != accepts.second; ++it) accept_values.push_back(it->second);
  EXPECT_EQ(accept_values, (std::vector<std::string>{"application/json, text/plain, */*", "text/csv"}));
  EXPECT_EQ(r.header_count("Content-Type"), 1u);
  EXPECT_EQ(r.header("Content-Type"), "application/x-kx");
  EXPECT_EQ(r.header("X-Who"), "say \"hi\"");
  EXPECT_EQ(r.header("X-Query"), "a&admin=1");
  EXPECT_EQ(r.header_count("X-None"), 0u);
  // The body goes out although input_body_mode is "none", and its placeholder is filled with the
  // value as it is, since "&" and "=" need no escape in JSON.
  EXPECT_EQ(r.body, R"({"q":"a&admin=1"})");
}

// A value of "." or ".." stays one path segment, and the path goes out as built.
TEST(RunSourceHttp, DotValuesKeepThePath) {
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, "[]"); });
  // Only a value that is exactly "." or ".." has its dots encoded, because such a segment has a
  // meaning of its own in a path: with "..", /api/users/../delete would resolve to /api/delete.
  // "..." is an ordinary name and stays. In "../.." the encoded slash is enough to keep one
  // segment. Dots written in the URL template itself are sent untouched, as the last row shows.
  struct Case {
    std::string url;
    std::string value;
    std::string target;
  } cases[] = {
      {"/api/users/${v}/delete", "..", "/api/users/%2E%2E/delete"},
      {"/api/users/${v}/delete", ".", "/api/users/%2E/delete"},
      {"/api/users/${v}", "..", "/api/users/%2E%2E"},
      {"/api/users/${v}/delete", "...", "/api/users/.../delete"},
      {"/api/users/${v}/delete", "../..", "/api/users/..%2F../delete"},
      {"/api/./users/../${v}", "x", "/api/./users/../x"},
  };
  HttpClient http = client();
  for (const Case& c : cases) {
    server.clear();
    HttpCallSettings s;
    s.url = server.url(c.url);
    auto result = run_source_http(s, http, row_of({{"v", c.value}}), std::nullopt, {}, Logged().env());
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(server.request_count(), 1u);
    // The raw target is compared, so a path tidied up by the client on its way out would show.
    EXPECT_EQ(server.requests().at(0).target, c.target) << c.url << " with " << c.value;
  }
}

TEST(RunSourceHttp, SettingsThatBreakAfterFillingFailTheCall) {
  TestHttpServer server([](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, "[]"); });
  // "crlf" would smuggle in a header line X-Admin if it were sent as it is. "list" is valid JSON
  // by itself and is used below in text that lacks its closing brace.
  const Row row = row_of({{"crlf", "x\r\nX-Admin: 1"}, {"list", "[1]"}});
  struct Case {
    const char* name;
    HttpCallSettings settings;
    // The start of the expected message. Some messages go on with details after it, so the check
    // is starts_with and not equality.
    std::string error;
  } cases[] = {
      {"a header value with a line break", {.headers = R"({"X-Name":"${crlf}"})"},
       "header 'X-Name' holds a line break or another control character"},
      {"a mapped header with a line break", {.input_header_mapping = R"({"crlf":"X-Row"})"},
       "header 'X-Row' holds a line break or another control character"},
      {"queryParams that are a list", {.query_params = "[1]"},
       "queryParams is not a JSON object after filling its placeholders: another JSON value"},
      {"headers that stop being JSON", {.headers = R"({"a": ${list})"},
       "headers is not a JSON object after filling its placeholders: "},
      {"a method that is no token", {.method = "GE T"}, "invalid HTTP method: GE T"},
  };
  HttpClient http = client();
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.settings.url = server.url("/");
    auto result = run_source_http(c.settings, http, row, std::nullopt, {}, Logged().env());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }
  // No case may reach the server: the settings are checked after filling and before anything is
  // sent.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(RunSourceHttp, RetriesStatusesAndRefusedConnections) {
  int calls = 0;
  TestHttpServer server([&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    answer_json(res, 503, fmt::format(R"([{{"try":{}}}])", calls));
  });
  // Two retries make three requests at most, and the delay of 0 keeps the test from waiting
  // between them.
  HttpCallSettings s{.url = server.url("/busy"), .retry_count = 2, .retry_delay_sec = 0};
  HttpClient http = client();
  Logged log;
  auto result = run_source_http(s, http, row_new(), std::nullopt, {}, log.env());
  ASSERT_TRUE(result) << result.error();
  // When the retries run out on a status, the call still succeeds and gives the last answer, here
  // the body with try 3. Only a call that gets no answer at all ends in an error, as below.
  EXPECT_EQ(result->status, 503);
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(*row_get(result->rows[0], "try")), 3);
  // One line for each retry, then a single line for the final status; the two earlier 503 answers
  // are not logged by themselves.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"warn|HTTP retry 1/2 in 0s", "warn|HTTP retry 2/2 in 0s",
                                                 fmt::format("warn|HTTP GET {} -> 503", s.url)}));

  // Nothing listens on this port, so connecting is refused and no status ever comes back.
  const std::string closed = fmt::format("http://127.0.0.1:{}/", test::unused_loopback_port());
  for (std::uint32_t retries : {0u, 1u}) {
    Logged refused_log;
    HttpCallSettings r{.url = closed, .retry_count = retries, .retry_delay_sec = 0};
    auto refused = run_source_http(r, http, row_new(), std::nullopt, {}, refused_log.env());
    ASSERT_FALSE(refused);
    // Attempts count the first try too: 0 retries give "1 attempts" and 1 retry gives "2
    // attempts".
    EXPECT_TRUE(refused.error().starts_with(fmt::format("HTTP failed after {} attempts: ", retries + 1)))
        << refused.error();
    EXPECT_EQ(refused_log.lines.size(), retries);
  }
}

TEST(RunSourceHttp, KeepsTheConnectionAndStopsOnRequest) {
  // Atomic because the handler reads it on a server thread while the test changes it. It is
  // declared before the server, so it is destroyed after it and the handler never reads a dead
  // object.
  std::atomic<bool> slow{false};
  TestHttpServer server([&](const httplib::Request&, httplib::Response& res) {
    while (slow) std::this_thread::sleep_for(5ms);
    answer_json(res, 200, "[]");
  });
  HttpCallSettings s{.url = server.url("/k")};
  HttpClient http = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_source_http(s, http, row_new(), std::nullopt, {}, Logged().env()));
  const auto requests = server.requests();
  // The client's port is the same for the first and the third request only if they came over one
  // connection; a new connection would normally get another port.
  EXPECT_EQ(requests[0].remote_port, requests[2].remote_port);

  // From here on the handler holds back its answer, so the next call is still waiting when the
  // stop arrives 100 ms later.
  slow = true;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto stopped = run_source_http(s, http, row_new(), std::nullopt, {}, HttpCallEnv{{}, stop.get_token()});
  // Joined before any ASSERT can leave the test, since destroying a thread that is still joinable
  // ends the program.
  stopper.join();
  // Lets the waiting handler finish; left true, it would loop for ever. This too has to come
  // before the assertions, which may return early.
  slow = false;
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), HttpClient::kStopped);
  // The bound lies well under the 10 s given to the client, so running into that limit cannot pass
  // for a stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(RunSourceHttp, TlsTrustsOnlyTheConfiguredAuthority) {
  KX_SERVICE_ENV(cert, "KX_TEST_UNTRUSTED_CERT_FILE", "net");
  KX_SERVICE_ENV(key, "KX_TEST_UNTRUSTED_KEY_FILE", "net");
  KX_SERVICE_ENV(its_ca, "KX_TEST_UNTRUSTED_CA_FILE", "net");
  KX_SERVICE_ENV(other_ca, "KX_TEST_CA_FILE", "net");
  TestHttpServer server(cert, key, [](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, "[]"); });
  HttpCallSettings s{.url = server.url("/tls")};
  HttpClient http = client();
  tls_set_ca_file_override(its_ca);
  auto trusted = run_source_http(s, http, row_new(), std::nullopt, {}, Logged().env());
  tls_set_ca_file_override(other_ca);
  // A new client for the second authority: the first one may still hold the connection it accepted
  // under its_ca, and reusing that would skip the check of the certificate.
  HttpClient fresh = client();
  auto untrusted = run_source_http(s, fresh, row_new(), std::nullopt, {}, Logged().env());
  // The override outlasts the calls that set it, so it is reset before the assertions; a failed
  // ASSERT returns at once and would leave other_ca in force for later tests.
  tls_set_ca_file_override("");
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("HTTP failed after 1 attempts: ")) << untrusted.error();
  // The one request is the trusted call's. The other fails in the handshake, before any HTTP is
  // sent.
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace http_call_test
}  // namespace kx
