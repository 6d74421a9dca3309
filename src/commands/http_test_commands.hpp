// The designer's HTTP and GitHub connection tests. http_test sends one request
// built from an HttpTestRequest (`${NAME}` secret references in the URL, header
// values, body and basic login expanded) and answers status, content type, latency
// and the first MiB of the body with secret values masked. github_test asks a
// GitHub API for its rate limit with the connection's token (also expanded).
// A server that answered, whatever its status, gives a result; only a request that
// cannot be built or brings no answer is an error. Blocking; calls are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_reply.hpp"
#include "commands/connection_requests.hpp"

namespace kx::cmd {

inline constexpr std::size_t kHttpTestBodyLimit = 1024 * 1024;

// The time limit in seconds: `timeoutSec` or 30, held within 1..300.
std::uint64_t http_test_time_limit_sec(const HttpTestRequest& request);

// {"status", "ok", "contentType", "body", "truncated", "latencyMs"}, or "invalid URL: {}",
// "only http and https URLs can be tested, not '{}'", "invalid HTTP method '{}'",
// "HTTP client: {}", "request failed: {}", "reading the response: {}".
CommandReply http_test(HttpTestRequest request);

// The HTTP source's connection test: the first request a run of the node would send
// for an empty parameter row, built by the run's own reading of `spec_json` (the
// node's settings envelope as the compiled plan gives it: props and resource) with
// the lane variables of `variables_json`; sent once, without retries. Answers
// http_test's record plus "url" (the request URL without its query) and "data" (the
// value at the node's data JSON path, null when the path finds nothing; absent when
// the body is no JSON), or "invalid test variables: {}", "invalid node spec: {}",
// the node's start refusal ("URL not configured", "secret NAME is not set: ..."),
// "HTTP client: {}" or the call's error text.
CommandReply http_node_test(std::string spec_json, std::optional<std::string> variables_json);

// {"ok", "message"}, or "client GitHub: {}" / "GitHub request failed: {}".
CommandReply github_test(GithubConnection connection);

}  // namespace kx::cmd
