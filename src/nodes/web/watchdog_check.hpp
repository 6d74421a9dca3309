// One check of an HTTP endpoint for the watchdog: a HEAD (or GET) request with
// optional credentials, one response header looked up by name and compared with an
// expected value ("present", "contains", or exact without regard to ASCII case).
// The response body is never read. Blocking; a stop request ends a check at once.
// Thread-safe: each check has a client of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

namespace kx {

struct WatchdogCheckRequest {
  std::string url;
  std::string method;  // "GET" in any case sends GET; anything else HEAD
  std::string header_name;
  std::string header_value;
  std::string match_mode;  // "present", "contains", anything else exact
  std::string auth_type;   // "basic", "bearer", "api_key", anything else none
  std::string auth_value;
  std::uint64_t timeout_sec = 0;  // 0 times out at once
};

struct WatchdogCheckResult {
  bool matched = false;
  std::optional<std::string> header_found;  // absent when missing or not plain text
  std::uint16_t status_code = 0;
  std::uint64_t elapsed_ms = 0;  // until the response head arrived
};

// The result, or "Watchdog client: {}" when no client could be made, or
// "Watchdog: {}" when no response head arrived (also after a stop request).
std::expected<WatchdogCheckResult, std::string> watchdog_http_check(const WatchdogCheckRequest& request,
                                                                    std::stop_token stop = {});

// Whether a received header value meets the request's expectation.
bool watchdog_header_matches(const WatchdogCheckRequest& request, const std::optional<std::string>& found);

}  // namespace kx
