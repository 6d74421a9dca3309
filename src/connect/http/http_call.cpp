/*
 * Builds a call's request once from the settings and the row, then sends it in a loop until an
 * answer is final. prepare() does the building for real calls and for the preview, and
 * run_source_http adds the conversion to rows to send_http_call. The attempts share one request
 * object, in which the loop changes only the Authorization header, after a 401. Transport failures
 * and chosen statuses draw on one retry counter; answering a 401 with new credentials does not.
 */
#include "connect/http/http_call.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "connect/http/digest_auth.hpp"
#include "connect/http/oauth2_tokens.hpp"
#include "connect/http/request_pieces.hpp"
#include "connect/http/response_rows.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr std::string_view kAccept = "application/json, text/plain, */*";

// A JSON string is taken without its quotes and any other value as its JSON text, so both "5" and
// 5 give 5.
std::string member_text(const Json& value) { return value.is_string() ? value.get<std::string>() : json_dump(value); }

// A JSON-object setting with its placeholders filled, as name/value pairs.
std::expected<QueryPairs, std::string> object_pairs(std::string_view key, std::string_view text, const Row& row,
                                                    const PlaceholderValues& variables) {
  // Parsing comes after filling, so row values are asked for in JSON-escaped form: a bare quote
  // from a row would end the string it stands in.
  auto parsed = parse_json(expand_dollar_placeholders(text, row, PlaceholderEscape::Json, variables));
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(fmt::format("{} is not a JSON object after filling its placeholders: {}", key,
                                       parsed ? std::string("another JSON value") : parsed.error()));
  }
  QueryPairs pairs;
  for (const auto& [name, value] : parsed->items()) pairs.emplace_back(name, member_text(value));
  return pairs;
}

// Reads a comma-separated list and skips the pieces that are not numbers up to 65535: "429,
// +503,,5xx" gives 429 and 503.
std::vector<std::uint16_t> retry_codes(std::string_view text) {
  std::vector<std::uint16_t> codes;
  std::size_t start = 0;
  // A trailing comma leaves start equal to the size, where substr still gives an empty piece,
  // which is skipped.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t code = 0;
    // A piece of more than five characters is refused here, so a sum that wrapped in 32 bits is
    // never used.
    bool ok = !piece.empty() && piece.size() <= 5;
    for (char c : piece) {
      if (!is_ascii_digit(c)) ok = false;
      else code = code * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (ok && code <= 65535) codes.push_back(static_cast<std::uint16_t>(code));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return codes;
}

// Waits `delay`; false when a stop request ended the wait.
bool wait_for_retry(std::chrono::seconds delay, std::stop_token stop) {
  return !StopSignal().wait_for(delay, stop);
}

// Removes every copy in any letter case, one from the configured headers included, so that a
// renewed token does not travel beside an old one.
void drop_authorization(std::vector<HttpHeader>& headers) {
  std::erase_if(headers, [](const HttpHeader& h) { return ascii_iequals(h.name, "authorization"); });
}

// The request of one call, built once and sent by every attempt.
struct Prepared {
  HttpRequest request;
  std::string url;  // without the added query, for the log
};

// `shown`: for a preview, the credentials are "***" and no token is fetched.
std::expected<Prepared, std::string> prepare(const HttpCallSettings& s, const Row& row,
                                             const std::optional<std::string>& url_override,
                                             const QueryPairs& extra_query, std::stop_token stop, bool shown = false) {
  Prepared p;
  p.request.method = s.method;
  // The added query can carry the API key, so it goes only into request.url; the log line for a
  // failed status uses this shorter form.
  p.url = url_override ? *url_override : http_request_url(s, row);

  // Stays empty for "none", for an API key sent in the query and for "digest", whose credentials
  // need the server's challenge and are added by send_http_call after a 401.
  std::optional<HttpHeader> auth;
  QueryPairs query;
  // Tested before the branches that read credentials, so a preview reaches neither a secret nor a
  // token fetch.
  if (shown && s.auth_type != "none" && s.auth_type != "digest") {
    if (s.auth_type == "api_key" && s.api_key_in == "query") query.emplace_back(s.api_key_name, "***");
    else auth = HttpHeader{s.auth_type == "api_key" ? s.api_key_name : std::string("Authorization"), "***"};
  } else if (s.auth_type == "basic") {
    auth = HttpHeader{"Authorization", http_basic_credentials(s.username, s.password)};
  } else if (s.auth_type == "bearer") {
    auth = HttpHeader{"Authorization", "Bearer " + s.bearer_token};
  } else if (s.auth_type == "api_key") {
    if (s.api_key_in == "query") query.emplace_back(s.api_key_name, s.api_key_value);
    else auth = HttpHeader{s.api_key_name, s.api_key_value};
  } else if (s.auth_type == "oauth2_ac") {
    auth = HttpHeader{"Authorization", "Bearer " + oauth2_access_token(s.oauth2)};
  } else if (s.auth_type == "oauth2_cc") {
    // A failed fetch ends the call before its first send, so the retry count does not apply to it.
    auto token = fetch_client_credentials_token(s.oauth2, stop);
    if (!token) return std::unexpected(std::move(token.error()));
    auth = HttpHeader{"Authorization", "Bearer " + *token};
  } else if (s.auth_type != "none" && s.auth_type != "digest") {
    return std::unexpected(fmt::format("authType '{}' not recognized", s.auth_type));
  }

  auto params = object_pairs("queryParams", s.query_params, row, s.variables);
  if (!params) return std::unexpected(std::move(params.error()));
  // The order is API key, configured parameters, extra query. Names are not merged here: one that
  // stands in two of them is passed on twice.
  query.insert(query.end(), params->begin(), params->end());
  query.insert(query.end(), extra_query.begin(), extra_query.end());
  p.request.url = append_query(p.url, query);

  std::vector<HttpHeader>& headers = p.request.headers;
  headers.push_back(HttpHeader{"Accept", std::string(kAccept)});
  if (auth) headers.push_back(std::move(*auth));
  auto configured = object_pairs("headers", s.headers, row, s.variables);
  if (!configured) return std::unexpected(std::move(configured.error()));
  // Resource headers are filled from a new row and no variables, so they do not vary with the row
  // of the call.
  auto shared = object_pairs("resource headers", s.resource_headers, row_new(), {});
  if (!shared) return std::unexpected(std::move(shared.error()));
  for (auto& [name, value] : *shared) {
    // A header of the node replaces the resource's header of the same name in any letter case:
    // "x-team" here keeps a shared "X-Team" out.
    const bool replaced = std::ranges::any_of(*configured, [&](const auto& own) { return ascii_iequals(own.first, name); });
    if (!replaced) headers.push_back(HttpHeader{std::move(name), std::move(value)});
  }
  for (auto& [name, value] : *configured) headers.push_back(HttpHeader{std::move(name), std::move(value)});
  // Unlike the header settings above, a mapping that does not parse or is not an object is passed
  // over without an error, and so is a field the row lacks.
  if (auto mapping = parse_json(s.input_header_mapping); mapping && mapping->is_object()) {
    for (const auto& [field, header] : mapping->items()) {
      const Value* value = row_get(row, field);
      if (value == nullptr) continue;
      // A target that is not a string gives an empty name, and HttpClient::send leaves out headers
      // with such a name.
      headers.push_back(HttpHeader{header.is_string() ? header.get<std::string>() : std::string(),
                                   value_to_text(*value)});
    }
  }
  // HttpClient::send would drop such a header without a word. Checking once the configured, mapped
  // and authentication headers are together turns that into an error naming the header.
  for (const HttpHeader& header : headers) {
    if (!is_header_value_safe(header.value)) {
      return std::unexpected(
          fmt::format("header '{}' holds a line break or another control character", header.name));
    }
  }

  // The result has two layers: an error ends the call, while an empty optional means a request
  // without a body.
  auto body = build_request_body(s.method, s.body, row, s.variables);
  if (!body) return std::unexpected(std::move(body.error()));
  if (*body) {
    // A Content-Type set by any header source wins over the one that comes with the body.
    if ((*body)->content_type && !find_header(headers, "content-type")) {
      headers.push_back(HttpHeader{"Content-Type", *(*body)->content_type});
    }
    p.request.body = std::move((*body)->body);
  }
  // The method goes onto the request line as it is, where a space or line break would change the
  // request's meaning.
  if (!is_http_token(s.method)) return std::unexpected(fmt::format("invalid HTTP method: {}", s.method));
  return p;
}

}  // namespace

std::expected<HttpRequest, std::string> http_call_shown_request(const HttpCallSettings& settings,
                                                                 const Row& parameter_row) {
  auto prepared = prepare(settings, parameter_row, std::nullopt, {}, {}, true);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return std::move(prepared->request);
}

std::string http_request_url(const HttpCallSettings& settings, const Row& parameter_row) {
  return join_base_url(settings.base_url,
                       expand_dollar_placeholders(settings.url, parameter_row, PlaceholderEscape::Url, settings.variables));
}

std::expected<HttpCallResult, std::string> run_source_http(const HttpCallSettings& s, HttpClient& client,
                                                           const Row& row,
                                                           const std::optional<std::string>& url_override,
                                                           const QueryPairs& extra_query, const HttpCallEnv& env) {
  auto answer = send_http_call(s, client, row, url_override, extra_query, env);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return HttpCallResult{response_to_rows(answer->response, answer->meta, s.response), answer->response.status};
}

std::expected<HttpFinalAnswer, std::string> send_http_call(const HttpCallSettings& s, HttpClient& client,
                                                           const Row& row,
                                                           const std::optional<std::string>& url_override,
                                                           const QueryPairs& extra_query, const HttpCallEnv& env) {
  auto prepared = prepare(s, row, url_override, extra_query, env.stop);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // A reference into prepared: an Authorization header added after a 401 stays for the later
  // attempts.
  HttpRequest& request = prepared->request;
  const std::vector<std::uint16_t> codes = retry_codes(s.retry_codes);
  // Expects the counter already raised, so the first of three retries is logged as 1/3.
  const auto retry_wait = [&](std::uint32_t attempts) {
    env.log("warn", fmt::format("HTTP retry {}/{} in {}s", attempts, s.retry_count, s.retry_delay_sec));
    return wait_for_retry(std::chrono::seconds(s.retry_delay_sec), env.stop);
  };

  // Counts retries, not sends. A 401 answered with digest credentials or a renewed token causes
  // one more send without raising it.
  std::uint32_t attempts = 0;
  bool renewed = false;
  bool digest_held = false;
  for (;;) {
    auto response = client.send(request, env.stop);
    if (!response) {
      const HttpFailure& failure = response.error();
      // A stop is recognised by its text and handed on unchanged, before the retry check, so it is
      // never retried.
      if (failure.text == HttpClient::kStopped) return std::unexpected(failure.text);
      // The server had already begun to answer and may have acted on the request, so it is not
      // sent again even with retries left.
      if (failure.after_head) return std::unexpected(fmt::format("response read: {}", failure.text));
      if (attempts < s.retry_count) {
        if (!retry_wait(++attempts)) return std::unexpected(std::string(HttpClient::kStopped));
        continue;
      }
      // The first send counts too: a retry_count of 2 reads "after 3 attempts".
      return std::unexpected(
          fmt::format("HTTP failed after {} attempts: {}", static_cast<std::uint64_t>(s.retry_count) + 1, failure.text));
    }
    const std::uint16_t status = response->status;
    // When no answer can be made from the challenge, digest_held stays false and the 401 goes on
    // to the checks below. A 401 after the credentials were sent does the same.
    if (status == 401 && s.auth_type == "digest" && !digest_held) {
      if (auto answer = digest_authorization(response->headers, s.username, s.password, s.method, prepared->url)) {
        digest_held = true;
        request.headers.push_back(HttpHeader{"Authorization", std::move(*answer)});
        continue;
      }
    }
    if (status == 401 && !renewed && oauth2_refresh_enabled(s.auth_type, s.oauth2)) {
      // Set before the renewal is tried, so neither a failed renewal nor a second refused token
      // can keep the loop going.
      renewed = true;
      std::expected<std::string, std::string> token;
      if (s.auth_type == "oauth2_cc") {
        // Forgotten first, as the fetch could otherwise give back the token the server has just
        // refused.
        forget_client_credentials_token(s.oauth2);
        token = fetch_client_credentials_token(s.oauth2, env.stop);
      } else {
        token = refresh_access_token(s.oauth2, env.stop);
      }
      if (token) {
        drop_authorization(request.headers);
        request.headers.push_back(HttpHeader{"Authorization", "Bearer " + *token});
        env.log("info", "OAuth2: token renewed after HTTP 401");
        continue;
      }
      // A failed renewal does not end the call: the 401 itself may still be retried or become the
      // final answer.
      env.log("warn", token.error());
    }
    // With 503 among the codes and a retry_count of 2, a server that keeps answering 503 gets
    // three sends, and the third 503 is returned as the answer, not as an error.
    if (attempts < s.retry_count && std::ranges::find(codes, status) != codes.end()) {
      if (!retry_wait(++attempts)) return std::unexpected(std::string(HttpClient::kStopped));
      continue;
    }
    if (!http_status_ok(status))
      env.log("warn", mask_secret_values(fmt::format("HTTP {} {} -> {}", s.method, prepared->url, status)));
    // Read before the next line moves the response away.
    HttpResponseInfo meta = http_response_meta(*response);
    return HttpFinalAnswer{std::move(*response), std::move(meta)};
  }
}

}  // namespace kx
