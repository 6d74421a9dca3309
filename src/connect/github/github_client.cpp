/*
 * Builds GitHub list requests and fetches them one page at a time. A query first becomes a path
 * plus extra parameters, which the page call joins to the base address and sends with the common
 * headers. The caller owns the client and advances the page number while `has_next` is true.
 * Failures are returned as short texts, and a page is returned only for a 2xx answer whose body is
 * a JSON array.
 */
#include "connect/github/github_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "engine/json/json_reader.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/percent_encoding.hpp"

namespace kx {
namespace {

constexpr std::chrono::seconds kRequestLimit{30};
constexpr std::string_view kUserAgent = "Kestrel";

std::expected<std::string, std::string> name_segment(std::string_view name) {
  // A slash or ".." could move the request to another API path, so such names are refused before
  // encoding.
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return std::unexpected(
        fmt::format("'{}' is not an owner or repository name ('/' and '..' are not allowed)", name));
  }
  return percent_encode_segment(name);
}

}  // namespace

std::string github_base_url(std::string_view base_url) {
  std::string_view base = trim(base_url);
  // An empty setting selects the public API.
  if (base.empty()) return std::string(kGithubPublicApi);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::expected<HttpClient, std::string> github_client() {
  auto client = HttpClient::create(HttpClientOptions{kRequestLimit, std::string(kUserAgent)});
  if (!client) return std::unexpected(fmt::format("client GitHub: {}", client.error()));
  return client;
}

HttpRequest github_get_request(std::string url, std::string_view token) {
  HttpRequest http;
  http.url = std::move(url);
  http.headers = {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
  const std::string_view bearer = trim(token);
  // A blank token sends no Authorization header at all, which makes the request anonymous.
  if (!bearer.empty()) http.headers.push_back(HttpHeader{"Authorization", fmt::format("Bearer {}", bearer)});
  return http;
}

std::expected<GithubListRequest, std::string> github_list_request(const GithubListQuery& q) {
  // This one test decides both the required names and the path shape; any other entity falls
  // through to the repository list, where repo, state and branch are ignored.
  const bool in_repo = q.entity == "issues" || q.entity == "commits";
  if (in_repo && (q.owner.empty() || q.repo.empty())) return std::unexpected(std::string("owner/repo missing"));
  if (!in_repo && q.owner.empty()) return std::unexpected(std::string("owner missing"));
  auto owner = name_segment(q.owner);
  if (!owner) return std::unexpected(std::move(owner.error()));
  GithubListRequest request;
  if (!in_repo) {
    request.path = fmt::format("/{}/{}/repos", q.owner_type == "user" ? "users" : "orgs", *owner);
    return request;
  }
  auto repo = name_segment(q.repo);
  if (!repo) return std::unexpected(std::move(repo.error()));
  // `q.entity` can go into the path unencoded because only "issues" or "commits" reach this line.
  // Owner "a", repo "b" and "issues" give "/repos/a/b/issues".
  request.path = fmt::format("/repos/{}/{}/{}", *owner, *repo, q.entity);
  // The extra part starts with "&" because it is appended after the page parameters.
  if (q.entity == "issues") request.extra_query = "&state=" + percent_encode(q.state);
  else if (!q.branch.empty()) request.extra_query = "&sha=" + percent_encode(q.branch);
  return request;
}

std::expected<GithubPage, std::string> github_get_page(HttpClient& client, std::string_view base,
                                                       std::string_view token, const GithubListRequest& request,
                                                       std::uint32_t per_page, std::uint64_t page,
                                                       std::stop_token stop) {
  const HttpRequest http = github_get_request(
      fmt::format("{}{}?per_page={}&page={}{}", base, request.path, per_page, page, request.extra_query), token);
  auto response = client.send(http, std::move(stop));
  if (!response) return std::unexpected(fmt::format("request failed \u2014 {}", response.error().text));
  GithubPage result;
  // A missing link header, or one with other than visible ASCII, counts as the last page.
  if (auto link = find_header(response->headers, "link")) {
    result.has_next = is_visible_ascii(*link) && link->find("rel=\"next\"") != std::string_view::npos;
  }
  switch (response->status) {
    case 401: return std::unexpected(std::string("invalid token (401)"));
    case 404: return std::unexpected(std::string("not found (404)"));
    case 403: return std::unexpected(std::string("rate limit or access denied (403)"));
    default:
      // The three statuses above have texts of their own; anything else outside 200 to 299 is
      // reported by number.
      if (response->status < 200 || response->status > 299) {
        return std::unexpected(fmt::format("HTTP {}", response->status));
      }
  }
  auto body = parse_json(response->body);
  if (!body) return std::unexpected(fmt::format("invalid JSON \u2014 {}", body.error()));
  // GitHub sends objects for errors and single items, so a non-array body is rejected before
  // callers iterate over it.
  if (!body->is_array()) return std::unexpected(std::string("unexpected response (expected an array)"));
  result.items = std::move(*body);
  return result;
}

}  // namespace kx
