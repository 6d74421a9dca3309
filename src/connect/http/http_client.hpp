// The HTTP client of the web nodes and of the studio's HTTP commands: one libcurl
// handle that keeps its connections open between requests (keep-alive, TLS sessions
// reused), a whole-request time limit, certificate trust from tls_trust (peer and
// host name always verified), redirects not followed, bodies read into memory (whole,
// or up to a cap after which the rest is never read). A request ends early when its
// stop token is asked to stop.
//
// One HttpClient belongs to one thread at a time (a node run); it may be moved.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/http/curl_handles.hpp"

namespace kx {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // a method token, sent as it is
  std::string url;
  // Sent in order, a repeated name as often as it is listed. A header with an
  // invalid name or a value holding a control character other than tab is left out.
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // bytes; none sends no body
};

struct HttpResponse {
  std::uint16_t status = 0;
  // Every header of the final response head in arrival order, names in lower case.
  std::vector<HttpHeader> headers;
  std::string body;
  bool truncated = false;  // the body went past HttpClientOptions::max_body and was cut there
  // Milliseconds from the send until the final response head arrived.
  std::int64_t latency_ms = 0;
};

// Why a request brought no answer.
struct HttpFailure {
  std::string text;         // libcurl's description, or HttpClient::kStopped
  bool after_head = false;  // the response head had arrived: the body was cut short
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{0};  // whole request; 0: no limit
  std::string user_agent;                // empty: no User-Agent header
  std::size_t max_body = 0;              // bytes of the body kept; 0: all of it
};

// A time limit given in milliseconds by a setting, held below a year (0 stays 0).
inline std::chrono::milliseconds http_time_limit_ms(std::uint64_t ms) {
  constexpr std::uint64_t kLongest = 365ULL * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms < kLongest ? ms : kLongest));
}
inline std::chrono::milliseconds http_time_limit_sec(std::uint64_t seconds) {
  return http_time_limit_ms(seconds < (1ULL << 40) ? seconds * 1000 : (1ULL << 50));
}

class HttpClient {
public:
  // The text of a transport failure ended by the stop token.
  static constexpr std::string_view kStopped = "request stopped";

  // Fails when libcurl gives no handle.
  static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});

  // The answer, whatever its status, or the transport failure (connection, TLS,
  // time limit, a URL that cannot be parsed, a stop request).
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request, std::stop_token stop = {});

private:
  HttpClient(CurlHandle handle, HttpClientOptions options) : handle_(std::move(handle)), options_(std::move(options)) {}
  CurlHandle handle_;
  HttpClientOptions options_;
};

// True for a name made of token characters (RFC 9110), not empty.
bool is_http_token(std::string_view text);
// True when the value holds no control character other than tab.
bool is_header_value_safe(std::string_view value);
// True when every byte is visible ASCII (0x20-0x7E) or a tab.
bool is_visible_ascii(std::string_view value);

// The Authorization value of HTTP basic authentication: "Basic " and the base64 form
// of "user:password" (the colon also for an empty password).
std::string http_basic_credentials(std::string_view user, std::string_view password);

// The value of the first header named `name` (ASCII case ignored), or none.
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

}  // namespace kx
