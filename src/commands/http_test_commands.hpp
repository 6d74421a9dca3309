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

// {"ok", "message"}, or "client GitHub: {}" / "GitHub request failed: {}".
CommandReply github_test(GithubConnection connection);

}  // namespace kx::cmd
