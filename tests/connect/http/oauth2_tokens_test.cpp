// OAuth 2.0 tokens against a recording token endpoint: the client-credentials cache
// and its key, the form and Basic client authentication, token lifetimes, the
// endpoint's failures, and renewal after a 401 (a rotated refresh token used next).
#include "connect/http/oauth2_tokens.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>

#include "connect/http/http_call.hpp"
#include "support/free_port.hpp"
#include "support/http_test_server.hpp"

namespace kx {
namespace oauth2_tokens_test {

using test::TestHttpServer;
using namespace std::chrono_literals;

void answer_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

TEST(ClientCredentials, CachedPerSettingsWithTheirSecretAndScope) {
  // Numbers the tokens, so the token a call returns tells how often the endpoint has been asked:
  // t1 twice means that the second came from the cache.
  int issued = 0;
  TestHttpServer endpoint([&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, fmt::format(R"({{"access_token":"t{}","expires_in":3600}})", ++issued));
  });
  OAuth2Settings s{.token_url = endpoint.url("/token"), .client_id = "id", .client_secret = "", .scope = "read"};
  ASSERT_EQ(fetch_client_credentials_token(s), "t1");
  EXPECT_EQ(fetch_client_credentials_token(s), "t1") << "a second call within the lifetime asks nobody";
  const auto first = endpoint.requests().at(0);
  // The empty secret is still sent as a blank field, and the order of the fields is fixed.
  EXPECT_EQ(first.body, "grant_type=client_credentials&client_id=id&client_secret=&scope=read");
  EXPECT_EQ(first.header("Content-Type"), "application/x-www-form-urlencoded");

  // Each copy differs from s in one setting and must get a token of its own. If the key left out
  // the scope or the secret, the cached t1 would come back.
  OAuth2Settings other_scope = s;
  other_scope.scope = "write";
  OAuth2Settings other_secret = s;
  other_secret.client_secret = "s3cr3t-value";
  EXPECT_EQ(fetch_client_credentials_token(other_scope), "t2");
  EXPECT_EQ(fetch_client_credentials_token(other_secret), "t3");
  EXPECT_EQ(client_credentials_cache_key(other_secret).find("s3cr3t"), std::string::npos) << "the secret is hashed";

  OAuth2Settings basic{.token_url = endpoint.url("/token"), .client_id = "i d", .client_secret = "p:w",
                       .client_auth = "basic", .audience = "api"};
  OAuth2Settings capital = basic;
  // Only the exact "basic" selects the Authorization header; "Basic" falls back to sending id and
  // secret in the form. The two settings differ in nothing else, so the second request also shows
  // that client_auth is part of the cache key.
  capital.client_auth = "Basic";
  ASSERT_TRUE(fetch_client_credentials_token(basic));
  ASSERT_TRUE(fetch_client_credentials_token(capital));
  // Index 0 is the first token, 1 the other scope, 2 the other secret, 3 "basic" and 4 "Basic".
  // The cached call left no entry.
  const auto requests = endpoint.requests();
  // Base64 of "i d:p:w". Id and secret go in unencoded here, whereas the form below turns the
  // space into "+" and the colon into %3A.
  EXPECT_EQ(requests.at(3).header("Authorization"), "Basic aSBkOnA6dw==");
  EXPECT_EQ(requests.at(3).body, "grant_type=client_credentials&audience=api");
  EXPECT_EQ(requests.at(4).header("Authorization"), "");
  EXPECT_EQ(requests.at(4).body, "grant_type=client_credentials&client_id=i+d&client_secret=p%3Aw&audience=api");
}

TEST(ClientCredentials, EndpointFailures) {
  // The handler reads these two by reference, so each case sets its answer before it makes the
  // call.
  std::string status_body;
  int status = 200;
  TestHttpServer endpoint([&](const httplib::Request&, httplib::Response& res) { answer_json(res, status, status_body); });
  // The first body holds a usable token, yet status 500 must win. In the last one the token is a
  // number, which counts as missing and is not turned into text.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {500, R"({"access_token":"x"})", "OAuth2 CC: token HTTP 500"},
      {200, "<html>login</html>", "OAuth2 CC: non-JSON response: "},
      {200, R"({"access_token":42})", "OAuth2 CC: 'access_token' missing"},
  };
  int n = 0;
  for (const Case& c : cases) {
    status = c.status;
    status_body = c.body;
    // A path of its own for each case gives each a different token_url, so no case can be served
    // from another's cache entry.
    OAuth2Settings s{.token_url = endpoint.url(fmt::format("/t{}", ++n)), .client_id = "id"};
    auto token = fetch_client_credentials_token(s);
    ASSERT_FALSE(token) << c.body;
    EXPECT_TRUE(token.error().starts_with(c.error)) << token.error();
  }
  // Without any answer the message differs from the one for a bad status, which lets a reader of
  // the log tell the two apart.
  OAuth2Settings refused{.token_url = fmt::format("http://127.0.0.1:{}/t", test::unused_loopback_port())};
  auto token = fetch_client_credentials_token(refused);
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().starts_with("OAuth2 CC: token request failed: ")) << token.error();
}

TEST(ClientCredentials, TokenLifetime) {
  // The lifetime is expires_in less 30 seconds, but at least 1: 3600 gives 3570, while 30 and 10
  // would give 0 and -20 and are raised to 1. A value that is absent, a string, negative or not
  // whole counts as 3600, hence 3570. Zero is a valid number and ends at 1, not at the default.
  const std::pair<const char*, std::int64_t> cases[] = {
      {R"({"expires_in":3600})", 3570}, {R"({"expires_in":30})", 1},     {R"({"expires_in":10})", 1},
      {R"({"expires_in":0})", 1},       {R"({})", 3570},                  {R"({"expires_in":"3600"})", 3570},
      {R"({"expires_in":-5})", 3570},   {R"({"expires_in":99.5})", 3570},
  };
  for (const auto& [answer, seconds] : cases) {
    EXPECT_EQ(oauth2_token_lifetime(Json::parse(answer)).count(), seconds) << answer;
  }
}

// An API that takes only the access token it was told to, behind an endpoint that
// rotates its refresh tokens: r1 gives a1 and r2, r2 gives a2 and r3.
TEST(RefreshToken, RenewedOnceAfterA401AndTheRotatedTokenUsedNext) {
  // Guards valid, which the API's handler reads on a server thread and the test changes further
  // down.
  std::mutex mutex;
  std::string valid = "a1";
  TestHttpServer endpoint([&](const httplib::Request& req, httplib::Response& res) {
    const std::string refresh = req.get_param_value("refresh_token");
    if (refresh == "r1") return answer_json(res, 200, R"({"access_token":"a1","refresh_token":"r2"})");
    if (refresh == "r2") return answer_json(res, 200, R"({"access_token":"a2","refresh_token":"r3"})");
    // Any other refresh token is refused, so the test fails if the client loses track of the
    // rotation.
    answer_json(res, 400, R"({"error":"invalid_grant"})");
  });
  TestHttpServer api([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (req.get_header_value("Authorization") == "Bearer " + valid) return answer_json(res, 200, R"([{"ok":1}])");
    answer_json(res, 401, "{}");
  });
  // The access token set below is one the API does not accept, so the first call has to meet a
  // 401, trade r1 for a1 and repeat the request to end with 200.
  HttpCallSettings s{.url = api.url("/data"), .auth_type = "oauth2_ac"};
  s.oauth2 = OAuth2Settings{.token_url = endpoint.url("/token"), .client_id = "app", .refresh_token = "r1",
                            .access_token = "stale"};
  auto client = HttpClient::create();
  ASSERT_TRUE(client);
  std::vector<std::string> lines;
  HttpCallEnv env{[&](std::string_view level, std::string text) { lines.push_back(fmt::format("{}|{}", level, text)); },
                  {}};
  auto first = run_source_http(s, *client, row_new(), std::nullopt, {}, env);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(lines, std::vector<std::string>{"info|OAuth2: token renewed after HTTP 401"});
  EXPECT_EQ(endpoint.requests().at(0).body, "grant_type=refresh_token&refresh_token=r1&client_id=app");

  // The test leaves r1 and "stale" in the settings. That this call sends a1 at once, without a new
  // 401 or a visit to the endpoint, shows that the renewed tokens are remembered apart from these
  // fields.
  ASSERT_TRUE(run_source_http(s, *client, row_new(), std::nullopt, {}, env));
  EXPECT_EQ(endpoint.request_count(), 1u) << "the renewed token serves later calls";
  EXPECT_EQ(api.requests().back().header("Authorization"), "Bearer a1");

  {
    // The lock must be released before the next call: the API's handler takes the same mutex, and
    // holding it during the call would block both sides.
    std::lock_guard lock(mutex);
    valid = "a2";
  }
  auto third = run_source_http(s, *client, row_new(), std::nullopt, {}, env);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  // a1 is refused now, and the renewal has to present r2, the token that came with a1. Sending r1
  // again would bring back a1 and end in a second 401.
  EXPECT_EQ(endpoint.requests().at(1).body, "grant_type=refresh_token&refresh_token=r2&client_id=app");
  EXPECT_EQ(oauth2_access_token(s.oauth2), "a2");
}

TEST(ClientCredentials, A401DropsTheTokenAndRenewsOnce) {
  int issued = 0;
  TestHttpServer endpoint([&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, fmt::format(R"({{"access_token":"cc{}"}})", ++issued));
  });
  // Refuses whatever token it gets, so a client that renewed on each 401 would never stop.
  TestHttpServer api([](const httplib::Request&, httplib::Response& res) { answer_json(res, 401, R"({"e":1})"); });
  HttpCallSettings s{.url = api.url("/x"), .auth_type = "oauth2_cc"};
  s.oauth2 = OAuth2Settings{.token_url = endpoint.url("/token"), .client_id = "c"};
  auto client = HttpClient::create();
  ASSERT_TRUE(client);
  auto result = run_source_http(s, *client, row_new(), std::nullopt, {}, HttpCallEnv{});
  ASSERT_TRUE(result) << result.error();
  // After the one renewal the second 401 is handed back as an ordinary result, not as an error.
  EXPECT_EQ(result->status, 401);
  const auto calls = api.requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer cc1");
  // cc2 shows that the refused token left the cache. Asking the cache again without dropping it
  // would have returned cc1, still within its lifetime.
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer cc2");
  EXPECT_EQ(endpoint.request_count(), 2u);
  // Only the exact text "false" turns renewal off; "False" leaves it on.
  s.oauth2.auto_refresh = "False";
  EXPECT_TRUE(oauth2_refresh_enabled("oauth2_cc", s.oauth2));
  s.oauth2.auto_refresh = "false";
  EXPECT_FALSE(oauth2_refresh_enabled("oauth2_cc", s.oauth2));
}

}  // namespace oauth2_tokens_test
}  // namespace kx
