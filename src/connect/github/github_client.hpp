// The GitHub REST API as the GitHub source and the studio's GitHub test use it: the
// base address, the HTTP client (30 s per request, the product's user agent), the
// list request of repositories, issues or commits, and one page of it.
// The client belongs to one thread at a time; the other functions are pure.
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/http/http_client.hpp"
#include "engine/json/json.hpp"

namespace kx {

inline constexpr std::string_view kGithubPublicApi = "https://api.github.com";

// `base_url` trimmed and without trailing "/"; the public API when nothing is left
// after trimming.
std::string github_base_url(std::string_view base_url);

// Fails with "client GitHub: {}".
std::expected<HttpClient, std::string> github_client();

// A GET of `url` with GitHub's Accept and API-version headers and, when `token`
// trimmed is not empty, that token as a bearer token.
HttpRequest github_get_request(std::string url, std::string_view token);

// What to list: "issues" and "commits" of owner/repo, anything else the repositories
// of an organisation (or of a user, with owner type exactly "user").
struct GithubListQuery {
  std::string entity;
  std::string owner_type;
  std::string owner;
  std::string repo;
  std::string state;   // issues
  std::string branch;  // commits; empty: the default branch
};

// The request path and the query after the page parameters, names percent-encoded.
// Fails with "owner/repo missing", "owner missing", or, for an owner or repository
// that holds "/" or "..", "'{}' is not an owner or repository name ('/' and '..'
// are not allowed)".
struct GithubListRequest {
  std::string path;
  std::string extra_query;
};
std::expected<GithubListRequest, std::string> github_list_request(const GithubListQuery& query);

struct GithubPage {
  Json items;             // a JSON array
  bool has_next = false;  // the first link header announced rel="next"
};

// GET {base}{path}?per_page={}&page={}{extra}; a non-empty token goes as a bearer
// token. Fails with "request failed — {}", "invalid token (401)", "not found (404)",
// "rate limit o accesso negato (403)", "HTTP {}", "invalid JSON — {}" or
// "unexpected response (expected an array)".
std::expected<GithubPage, std::string> github_get_page(HttpClient& client, std::string_view base,
                                                       std::string_view token, const GithubListRequest& request,
                                                       std::uint32_t per_page, std::uint64_t page,
                                                       std::stop_token stop = {});

}  // namespace kx
