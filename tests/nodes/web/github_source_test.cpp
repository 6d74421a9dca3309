// The GitHub source through the dispatcher against a stand-in for the GitHub REST API:
// paging by Link headers under maxItems, pull requests left out of issues, the texts
// of refused requests, per-row targets with a name that would leave the path, and
// the base URL, token and page size of its resource.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "nodes/lane_plan_harness.hpp"
#include "support/http_test_server.hpp"

namespace kx {
namespace github_source_test {

using test::LaneBuilder;
using test::TestHttpServer;
using test::text_row;

// Repositories of org "kx": 100 per page, every page announcing a next one. Issues of
// kx/app: one page with a pull request among them. kx/{401,403,404}: that status.
void github(const httplib::Request& req, httplib::Response& res) {
  const int page = std::stoi(req.get_param_value("page"));
  if (req.path == "/orgs/kx/repos") {
    res.set_header("Link", fmt::format(R"(<{}?page={}>; rel="next", <x>; rel="last")", req.path, page + 1));
    std::string items = "[";
    for (int i = 0; i < 100; ++i) items += fmt::format(R"({}{{"full_name":"kx/r{}"}})", i ? "," : "", (page - 1) * 100 + i);
    res.set_content(items + "]", "application/json");
  } else if (req.path == "/repos/kx/app/issues") {
    res.set_content(page == 1 ? R"([{"number":1},{"number":2,"pull_request":null},{"number":3},{"number":4}])" : "[]",
                    "application/json");
  } else if (req.path.starts_with("/repos/kx/")) {
    res.status = std::stoi(req.path.substr(10, 3));
  } else {
    res.status = 500;
  }
}

test::LaneRun run_node(const TestHttpServer& server, Json props, std::vector<Row> input = {}) {
  props["baseUrl"] = server.url("/");
  LaneBuilder lane("github");
  lane.feed("in", std::move(input)).node("gh", "github_source", Json::object(), std::move(props)).collect("out");
  return lane.edge("in", "gh").edge("gh", "out").run();
}

TEST(GithubSourceNode, LinkPagesUnderMaxItems) {
  TestHttpServer server(github);
  auto run = run_node(server, {{"owner", "kx"}, {"maxItems", "250"}, {"token", " tok "}});
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  ASSERT_EQ(run.rows("out").size(), 250u);
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows("out")[249], "full_name")), "kx/r249");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/orgs/kx/repos?per_page=100&page=3");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(requests[0].header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(requests[0].header("User-Agent"), "Kestrel");
  EXPECT_EQ(run.completed.at("gh").rows_out, 250u);
}

TEST(GithubSourceNode, PullRequestsAreSkippedAndNotCounted) {
  TestHttpServer server(github);
  for (const char* include : {"false", "TRUE"}) {
    auto run = run_node(server, {{"entity", "issues"}, {"owner", "kx"}, {"repo", "app"}, {"maxItems", "2"},
                                 {"includePRs", include}, {"perPage", "0"}});
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    std::vector<std::int64_t> numbers;
    for (const Row& row : run.rows("out")) numbers.push_back(std::get<std::int64_t>(*row_get(row, "number")));
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 3})) << include;
  }
  EXPECT_EQ(server.requests().at(0).target, "/repos/kx/app/issues?per_page=1&page=1&state=open");
  auto with_prs = run_node(server, {{"entity", "issues"}, {"owner", "kx"}, {"repo", "app"}, {"includePRs", "true"}});
  EXPECT_EQ(with_prs.rows("out").size(), 4u);
}

TEST(GithubSourceNode, RefusedRequests) {
  TestHttpServer server(github);
  const std::pair<const char*, const char*> cases[] = {
      {"401", "github_source gh: invalid token (401)"},
      {"403", "github_source gh: rate limit or access denied (403)"},
      {"404", "github_source gh: not found (404)"},
      {"418", "github_source gh: HTTP 418"},
  };
  for (const auto& [repo, error] : cases) {
    auto run = run_node(server, {{"entity", "commits"}, {"owner", "kx"}, {"repo", repo}});
    ASSERT_FALSE(run.outcome) << repo;
    EXPECT_NE(run.outcome.error().find(error), std::string::npos) << run.outcome.error();
  }
  auto two_rows = run_node(server, {{"owner", "kx"}}, {text_row({{"a", Value(std::int64_t{1})}}), text_row({{"a", Value(std::int64_t{2})}})});
  ASSERT_FALSE(two_rows.outcome);
  EXPECT_NE(two_rows.outcome.error().find("github_source gh: 2 rows arrived on the input"), std::string::npos);
}

// On a resource, the base URL and token are the resource's, and so is the page size
// unless the node sets its own.
TEST(GithubSourceNode, TakesItsResourcesSettings) {
  TestHttpServer server(github);
  const Json resource{{"baseUrl", server.url("/")}, {"token", "res-token"}, {"perPage", "40"}};
  const std::pair<Json, std::string> cases[] = {
      {{{"owner", "kx"}, {"maxItems", "1"}, {"token", "stale"}, {"baseUrl", "http://127.0.0.1:1"}},
       "/orgs/kx/repos?per_page=40&page=1"},
      {{{"owner", "kx"}, {"maxItems", "1"}, {"perPage", "7"}}, "/orgs/kx/repos?per_page=7&page=1"},
  };
  for (const auto& [props, target] : cases) {
    SCOPED_TRACE(target);
    server.clear();
    LaneBuilder lane("github-resource");
    lane.node("gh", "github_source", Json::object(), props).envelope("gh", "resource", resource).collect("out");
    auto run = lane.edge("gh", "out").run();
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer res-token");
  }
}

TEST(GithubSourceNode, PerRowTargets) {
  TestHttpServer server(github);
  std::vector<Row> targets;
  targets.push_back(text_row({{"o", Value(std::string("kx"))}, {"r", Value(std::string("app"))}}));
  targets.push_back(text_row({{"o", Value(std::string("a/b"))}, {"r", Value(std::string("app"))}}));
  targets.push_back(text_row({{"o", Value(std::string(""))}, {"r", Value(std::string("x"))}}));
  targets.push_back(text_row({{"o", Value(std::string("kx"))}, {"r", Value(std::string("404"))}}));
  auto run = run_node(server,
                      {{"mode", "per_row"}, {"entity", "issues"}, {"ownerField", "o"}, {"repoField", "r"}},
                      std::move(targets));
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  ASSERT_EQ(run.rows("out").size(), 3u);
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows("out")[0], "_repo")), "kx/app");
  const auto logs = test::log_messages(run.run_id);
  const std::vector<std::string> expected = {
      "GitHub per-row: issues \u2014 4 targets",
      "GitHub [a/b/app]: 'a/b' is not an owner or repository name ('/' and '..' are not allowed)",
      "GitHub [kx/404]: not found (404)",
      "GitHub issues: 3 rows in ",
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(std::ranges::any_of(logs, [&](const std::string& l) { return l.starts_with(line); })) << line;
  }
  EXPECT_EQ(server.request_count(), 2u);  // kx/app and kx/404
  EXPECT_EQ(run.completed.at("gh").rows_in, 0u);
}

}  // namespace github_source_test
}  // namespace kx
