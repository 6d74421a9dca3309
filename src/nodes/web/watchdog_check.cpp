/*
 * Makes one HTTP request with libcurl and judges the answer by a single response header; the
 * status code is reported but plays no part in the match. The callbacks share one Head: on_header
 * fills it and marks it complete, on_body ends the transfer at the body, and on_progress ends it
 * on a stop. watchdog_http_check then looks up the wanted header and leaves the verdict to
 * watchdog_header_matches.
 */
#include "nodes/web/watchdog_check.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connect/http/curl_handles.hpp"
#include "connect/http/http_client.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/case_mapping.hpp"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

// What the header callback collects of the last response head.
struct Head {
  std::vector<std::pair<std::string, std::string>> headers;
  bool complete = false;
  // Has a meaning only once `complete` is true.
  Clock::time_point arrived;
  std::stop_token stop;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* head = static_cast<Head*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response head (after an interim one)
    head->headers.clear();
    head->complete = false;
  } else if (line == "\r\n" || line == "\n") {
    head->complete = true;
    head->arrived = Clock::now();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Split at the first colon, so a value that contains colons itself stays whole.
    head->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  // Any other count would make libcurl end the transfer with an error.
  return size * count;
}

// The body is never read: the transfer ends at its first bytes.
std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which is reported
  // as a stopped check.
  return static_cast<Head*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

// A missing header does not match, not even in "present" mode. The comparisons ignore case, so
// "TRUE" meets an expected "true", and an unknown mode is compared like "exact".
bool watchdog_header_matches(const WatchdogCheckRequest& request, const std::optional<std::string>& found) {
  if (!found) return false;
  if (request.match_mode == "present") return true;
  if (request.match_mode == "contains") {
    return text_to_lower(*found).find(text_to_lower(request.header_value)) != std::string::npos;
  }
  return ascii_iequals(*found, request.header_value);
}

std::expected<WatchdogCheckResult, std::string> watchdog_http_check(const WatchdogCheckRequest& request,
                                                                    std::stop_token stop) {
  const auto start = Clock::now();
  // libcurl reads a zero limit as none; here it means no time at all.
  if (request.timeout_sec == 0) return std::unexpected(std::string("Watchdog: Timeout was reached"));
  curl_init_once();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("Watchdog client: cannot create the HTTP client"));
  CURL* h = handle.get();
  Head head;
  head.stop = stop;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* raw = nullptr;
  if (request.auth_type == "bearer") {
    raw = curl_slist_append(raw, fmt::format("Authorization: Bearer {}", request.auth_value).c_str());
  } else if (request.auth_type == "api_key") {
    if (const auto colon = request.auth_value.find(':'); colon != std::string::npos) {
      const std::string_view text(request.auth_value);
      raw = curl_slist_append(
          raw, fmt::format("{}: {}", trim(text.substr(0, colon)), trim(text.substr(colon + 1))).c_str());
    }
  } else if (request.auth_type == "basic") {
    // Only the first colon separates: "user:a:b" gives the password "a:b". libcurl copies both
    // strings, so the temporaries may end with the call.
    if (const auto colon = request.auth_value.find(':'); colon != std::string::npos) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(h, CURLOPT_USERNAME, request.auth_value.substr(0, colon).c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, request.auth_value.substr(colon + 1).c_str());
    }
  }
  // libcurl keeps just the pointer to this list, so the list has to live until the transfer is
  // over.
  std::unique_ptr<curl_slist, SlistFree> headers(raw);
  // GET is recognized in any case; every other method goes out as a HEAD request.
  const bool get = text_to_upper(request.method) == "GET";
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_apply_tls_trust(h);
  if (get) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  else curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_sec * 1000));
  // Keeps libcurl from using signals for its time limits, which matters in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  // libcurl calls the progress function only with this at 0; otherwise a stop could not end a
  // running request.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &head);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // A GET answer with a body ends in CURLE_WRITE_ERROR because on_body accepts nothing, so with a
  // complete head that code counts as success just like CURLE_OK.
  const CURLcode rc = curl_easy_perform(h);
  // A head that arrived in full is the answer, whatever ended the transfer after it.
  if (!head.complete || (rc != CURLE_OK && rc != CURLE_WRITE_ERROR)) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string("Watchdog: check stopped"));
    return std::unexpected(
        fmt::format("Watchdog: {}", mask_secret_values(error[0] != '\0' ? error : curl_easy_strerror(rc))));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  WatchdogCheckResult result;
  result.status_code = static_cast<std::uint16_t>(status);
  // Measured up to the end of the head, so the time to shut the transfer down is not included.
  result.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(head.arrived - start).count());
  for (const auto& [name, value] : head.headers) {
    if (!ascii_iequals(name, request.header_name)) continue;
    // The first header of the wanted name decides: if its value is not visible ASCII it counts as
    // missing, and later ones of the same name are not looked at.
    if (is_visible_ascii(value)) result.header_found = value;
    break;
  }
  result.matched = watchdog_header_matches(request, result.header_found);
  return result;
}

}  // namespace kx
