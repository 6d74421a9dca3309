/*
 * Gets access tokens by posting a form to the token endpoint and remembers them in two
 * process-wide stores, one for each grant. Both grants share one request routine, which turns a
 * transport failure, a bad status or an unusable body into an error text. A client-credentials
 * token is served from its store until it expires or is forgotten. A renewed token carries no
 * expiry: it stands until the next renewal replaces it, and its entry also holds the refresh token
 * that renewal has to send.
 */
#include "connect/http/oauth2_tokens.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "connect/http/hex_digest.hpp"
#include "connect/http/http_client.hpp"
#include "connect/http/url_parts.hpp"
#include "engine/json/json_reader.hpp"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kTokenRequestLimit{30};
// Returned as it stands, with no 30 s taken off.
constexpr std::int64_t kDefaultLifetimeSec = 3570;
// A lifetime beyond this is held as this (the clock's range ends some centuries out).
constexpr std::uint64_t kLongestLifetimeSec = 100ULL * 365 * 24 * 3600;

// `expires` already has the safety margin taken off, so a plain comparison with now is enough. The
// steady clock does not follow changes of the system time.
struct CachedToken {
  std::string access_token;
  Clock::time_point expires;
};

struct RenewedToken {
  std::string access_token;
  std::string refresh_token;  // the latest one the endpoint gave; empty: the configured one
};

// `entries` is touched only with `mutex` held; the functions that use a store take the lock
// themselves.
template <class T>
struct Store {
  std::mutex mutex;
  std::map<std::string, T, std::less<>> entries;
};

// The static is built once, on the first call, even when several threads arrive together.
Store<CachedToken>& client_credentials_cache() {
  static Store<CachedToken> store;
  return store;
}

Store<RenewedToken>& refreshed_token_store() {
  static Store<RenewedToken> store;
  return store;
}

// The whole body is kept because each grant reads one more member from it: "expires_in" or
// "refresh_token".
struct TokenAnswer {
  std::string access_token;
  Json body;
};

// One form post to the token endpoint; `what` names the grant in the error texts.
std::expected<TokenAnswer, std::string> request_token(std::string_view what, std::string_view failed_word,
                                                      const std::string& url, const QueryPairs& form,
                                                      std::vector<HttpHeader> headers, std::stop_token stop) {
  auto client = HttpClient::create(HttpClientOptions{kTokenRequestLimit, {}});
  if (!client) return std::unexpected(fmt::format("{}: {}: {}", what, failed_word, client.error()));
  headers.push_back(HttpHeader{"Content-Type", "application/x-www-form-urlencoded"});
  auto response = client->send(HttpRequest{"POST", url, std::move(headers), form_encode(form)}, std::move(stop));
  if (!response) return std::unexpected(fmt::format("{}: {}: {}", what, failed_word, response.error().text));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("{}: token HTTP {}", what, response->status));
  }
  auto body = parse_json(response->body);
  if (!body) return std::unexpected(fmt::format("{}: non-JSON response: {}", what, body.error()));
  const auto token = body->is_object() ? body->find("access_token") : body->end();
  // An array or a bare string is valid JSON but has no members, so it ends in the same error as an
  // object without a textual token.
  if (!body->is_object() || token == body->end() || !token->is_string()) {
    return std::unexpected(fmt::format("{}: 'access_token' missing", what));
  }
  // Braces initialize from left to right: the token text is copied out before the body it lives in
  // is moved. Swapping the two members would break this.
  return TokenAnswer{token->get<std::string>(), std::move(*body)};
}

}  // namespace

std::chrono::seconds oauth2_token_lifetime(const Json& body) {
  if (!body.is_object()) return std::chrono::seconds(kDefaultLifetimeSec);
  const auto it = body.find("expires_in");
  // A number in quotes or with a fraction is not an integer here: a quoted "7200" is held for 3570
  // s, not 7170.
  if (it == body.end() || !it->is_number_integer()) return std::chrono::seconds(kDefaultLifetimeSec);
  if (it->is_number_unsigned()) {
    const std::uint64_t n = it->get<std::uint64_t>();
    // Small values are sorted out first because the subtraction is unsigned and 10 - 30 would wrap
    // to a huge number. 31 gives 1, 32 gives 2, 3600 gives 3570.
    return std::chrono::seconds(n <= 31 ? 1 : static_cast<std::int64_t>(std::min(n - 30, kLongestLifetimeSec)));
  }
  const std::int64_t n = it->get<std::int64_t>();
  // A negative value counts as unusable and gets the default, whereas 0 gets 1 s.
  if (n < 0) return std::chrono::seconds(kDefaultLifetimeSec);
  return std::chrono::seconds(std::max<std::int64_t>(n - 30, 1));
}

std::string client_credentials_cache_key(const OAuth2Settings& s) {
  // The secret enters as a digest, so the key does not hold its text, yet a changed secret still
  // leads to a new token.
  return fmt::format("{}::{}::{}::{}::{}::{}", s.token_url, s.client_id, s.scope, s.audience, s.client_auth,
                     sha256_hex(s.client_secret));
}

std::expected<std::string, std::string> fetch_client_credentials_token(const OAuth2Settings& s,
                                                                       std::stop_token stop) {
  const std::string key = client_credentials_cache_key(s);
  auto& cache = client_credentials_cache();
  {
    // The lock ends with this block, before the request. Two callers that both miss therefore both
    // ask the endpoint, and the later answer overwrites the earlier one.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end() && Clock::now() < it->second.expires) {
      return it->second.access_token;
    }
  }
  QueryPairs form{{"grant_type", "client_credentials"}};
  std::vector<HttpHeader> headers;
  // The credentials travel in the header or in the form, not in both. Any other text than exactly
  // "basic" selects the form.
  if (s.client_auth == "basic") {
    headers.push_back(HttpHeader{"Authorization", http_basic_credentials(s.client_id, s.client_secret)});
  } else {
    form.emplace_back("client_id", s.client_id);
    form.emplace_back("client_secret", s.client_secret);
  }
  if (!s.scope.empty()) form.emplace_back("scope", s.scope);
  if (!s.audience.empty()) form.emplace_back("audience", s.audience);
  auto answer = request_token("OAuth2 CC", "token request failed", s.token_url, form, std::move(headers),
                              std::move(stop));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const Clock::time_point expires = Clock::now() + oauth2_token_lifetime(answer->body);
  std::lock_guard lock(cache.mutex);
  // The cache gets its copy before the return moves the string out; the other way round an emptied
  // token could be cached.
  cache.entries[key] = CachedToken{answer->access_token, expires};
  return std::move(answer->access_token);
}

void forget_client_credentials_token(const OAuth2Settings& s) {
  auto& cache = client_credentials_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.erase(client_credentials_cache_key(s));
}

std::string oauth2_cache_key(const OAuth2Settings& s) {
  // Built from the configured refresh token, not the rotated one, so the key stays the same
  // through every rotation and the entry is found again.
  return fmt::format("{}::{}::{}", s.token_url, s.client_id, s.refresh_token);
}

std::expected<std::string, std::string> refresh_access_token(const OAuth2Settings& s, std::stop_token stop) {
  const std::string key = oauth2_cache_key(s);
  auto& store = refreshed_token_store();
  std::string refresh_token = s.refresh_token;
  {
    std::lock_guard lock(store.mutex);
    // With "r1" configured and "r2" returned by the last renewal, "r2" is sent, still under the
    // key made from "r1". An empty stored token means none was returned so far, and the configured
    // one is used.
    if (auto it = store.entries.find(key); it != store.entries.end() && !it->second.refresh_token.empty()) {
      refresh_token = it->second.refresh_token;
    }
  }
  QueryPairs form{{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
  if (!s.client_id.empty()) form.emplace_back("client_id", s.client_id);
  if (!s.client_secret.empty()) form.emplace_back("client_secret", s.client_secret);
  auto answer = request_token("OAuth2 refresh", "request failed", s.token_url, form, {}, std::move(stop));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto rotated = answer->body.find("refresh_token");
  std::lock_guard lock(store.mutex);
  RenewedToken& entry = store.entries[key];
  entry.access_token = answer->access_token;
  // An answer without a new refresh token leaves the stored one in place, so an earlier rotation
  // is not lost.
  if (rotated != answer->body.end() && rotated->is_string() && !rotated->get<std::string>().empty()) {
    entry.refresh_token = rotated->get<std::string>();
  }
  return std::move(answer->access_token);
}

std::string oauth2_access_token(const OAuth2Settings& s) {
  auto& store = refreshed_token_store();
  std::lock_guard lock(store.mutex);
  if (auto it = store.entries.find(oauth2_cache_key(s)); it != store.entries.end()) return it->second.access_token;
  return s.access_token;
}

bool oauth2_refresh_enabled(std::string_view auth_type, const OAuth2Settings& s) {
  if (auth_type == "oauth2_cc") return s.auto_refresh != "false";
  // Without both of these there is nothing to send or nowhere to send it.
  if (auth_type == "oauth2_ac") return !s.refresh_token.empty() && !s.token_url.empty();
  return false;
}

}  // namespace kx
