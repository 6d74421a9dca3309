// One HTTP call of an HTTP node for one parameter row: the request assembled from the
// node's settings and the row (method, URL, authentication, query, headers, body),
// sent with retries of transport failures and of chosen statuses, a 401 answered once
// with HTTP Digest credentials or a renewed OAuth2 token, and the final answer turned
// into rows. The status never ends a call by itself: callers see it next to the rows.
// Runs on the caller's thread; waits between retries end at once on a stop request.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/http/http_client.hpp"
#include "connect/http/http_settings.hpp"
#include "connect/http/response_rows.hpp"
#include "connect/http/url_parts.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// Where a call's panel lines go (level "info" or "warn", the text), and what stops it.
struct HttpCallEnv {
  std::function<void(std::string_view level, std::string text)> sink;
  std::stop_token stop;

  void log(std::string_view level, std::string text) const {
    if (sink) sink(level, std::move(text));
  }
};

struct HttpCallResult {
  std::vector<Row> rows;
  std::uint16_t status = 0;
};

// The final answer of a call with the facts its rows start with.
struct HttpFinalAnswer {
  HttpResponse response;
  HttpResponseInfo meta;
};

// The `url` setting with its placeholders filled from the row (percent-encoded) or the
// run's variables (as written), joined to the resource's base URL when relative.
std::string http_request_url(const HttpCallSettings& settings, const Row& parameter_row);

// One call. `url_override` (a next page's link) replaces the `url` setting;
// `extra_query` follows the configured query parameters. Ends with an error text for
// a setup fault ("authType '{}' not recognized", a token or body error, "queryParams
// is not a JSON object after filling its placeholders: {}", "header '{}' holds a
// line break or another control character", "invalid HTTP method: {}"), for a
// transport failure after the last attempt ("HTTP failed after {} attempts: {}") or
// for a body cut short ("response read: {}").
std::expected<HttpCallResult, std::string> run_source_http(const HttpCallSettings& settings, HttpClient& client,
                                                           const Row& parameter_row,
                                                           const std::optional<std::string>& url_override,
                                                           const QueryPairs& extra_query, const HttpCallEnv& env);

// The same call up to its final answer, whose rows response_to_rows gives.
std::expected<HttpFinalAnswer, std::string> send_http_call(const HttpCallSettings& settings, HttpClient& client,
                                                           const Row& parameter_row,
                                                           const std::optional<std::string>& url_override,
                                                           const QueryPairs& extra_query, const HttpCallEnv& env);

// The request a call for the row would send first, as a preview shows it: its
// credentials written "***", no token fetched; the setup errors of run_source_http.
std::expected<HttpRequest, std::string> http_call_shown_request(const HttpCallSettings& settings,
                                                                 const Row& parameter_row);

// True for a status of 200 to 299.
inline bool http_status_ok(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace kx
