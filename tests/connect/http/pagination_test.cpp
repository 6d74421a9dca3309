// Paging against a recording server: page numbers, offsets, cursors and Link headers,
// the page limit, and what ends paging early (an empty page, a cursor or link that
// comes again, a next link to another origin, a failed page).
#include "connect/http/pagination.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/http_test_server.hpp"

namespace kx {
namespace pagination_test {

using test::TestHttpServer;

// Builds a JSON array of n objects numbered from 0: items(2) is [{"i":0},{"i":1}] and items(0) is
// []. The numbers start again on each page.
std::string items(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}{{\"i\":{}}}", i ? "," : "", i);
  return out + "]";
}

// What one paging run left behind: the targets the server saw, the rows passed on, the log as
// "level|text", and the error, which stays empty on success.
struct Outcome {
  std::vector<std::string> targets;
  std::vector<std::int64_t> handed;  // the "i" of every row handed on, in order (-1: none)
  std::vector<std::string> log;
  std::string error;
};

// Runs one paging call with a new client. Rows are gathered as each page is handed over, so those
// from pages before a failure are kept beside the error.
Outcome fetch(TestHttpServer& server, HttpCallSettings settings) {
  Outcome out;
  auto client = HttpClient::create();
  HttpCallEnv env{[&](std::string_view level, std::string text) { out.log.push_back(fmt::format("{}|{}", level, text)); },
                  {}};
  auto result = fetch_http_pages(settings, *client, row_new(), env, [&](std::vector<Row>&& rows) {
    for (const Row& row : rows) {
      const Value* i = row_get(row, "i");
      out.handed.push_back(i != nullptr && std::holds_alternative<std::int64_t>(*i) ? std::get<std::int64_t>(*i) : -1);
    }
    return true;
  });
  if (!result) out.error = result.error();
  // Takes all that the server has recorded, not just this run's requests, so a test that uses one
  // server for several runs must clear it in between.
  for (const auto& r : server.requests()) out.targets.push_back(r.target);
  return out;
}

TEST(FetchHttpPages, PageOffsetAndLimits) {
  TestHttpServer server([](const httplib::Request& req, httplib::Response& res) {
    const std::string page = req.get_param_value("page");
    // Page 3 gives one row where the page size is 2. That short page ends the paging, and page 4
    // is never asked for.
    res.set_content(items(page == "3" ? 1 : 2), "application/json");
  });
  HttpCallSettings page{.url = server.url("/p")};
  page.paging = {.pagination = "page", .page_size = 2};
  Outcome paged = fetch(server, page);
  EXPECT_EQ(paged.targets, (std::vector<std::string>{"/p?page=1&limit=2", "/p?page=2&limit=2", "/p?page=3&limit=2"}));
  EXPECT_EQ(paged.handed, (std::vector<std::int64_t>{0, 1, 0, 1, 0}));
  EXPECT_EQ(paged.log, (std::vector<std::string>{"info|HTTP pagination page page 1: 2 rows",
                                                 "info|HTTP pagination page page 2: 2 rows",
                                                 "info|HTTP pagination page page 3: 1 rows"}));

  server.clear();
  HttpCallSettings offset{.url = server.url("/o?x=1")};
  // The offset grows by the page size, 0 and then 2. The server would go on giving full pages of 2
  // rows here, so max_pages is what ends the run. The parameters are added behind the x=1 already
  // in the URL.
  offset.paging = {.pagination = "offset", .max_pages = 2, .page_size = 2, .offset_param = "skip", .limit_param = "top"};
  EXPECT_EQ(fetch(server, offset).targets, (std::vector<std::string>{"/o?x=1&skip=0&top=2", "/o?x=1&skip=2&top=2"}));

  server.clear();
  HttpCallSettings empty_pages{.url = server.url("/e")};
  // With a page size of 0 no page can be shorter than the size, so it takes the rule on empty
  // pages to stop after the first request.
  empty_pages.paging = {.pagination = "page", .page_size = 0, .page_start = 0};
  server.set_handler([](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
  EXPECT_EQ(fetch(server, empty_pages).targets, (std::vector<std::string>{"/e?page=0&limit=0"}));

  server.clear();
  HttpCallSettings unknown{.url = server.url("/u")};
  // A mode in the wrong case is no error: one plain request goes out without paging parameters,
  // and the log line repeats the name as given.
  unknown.paging = {.pagination = "Page"};
  const Outcome once = fetch(server, unknown);
  EXPECT_EQ(once.targets, (std::vector<std::string>{"/u"}));
  EXPECT_EQ(once.log, (std::vector<std::string>{"info|HTTP pagination Page page 1: 0 rows"}));
}

TEST(FetchHttpPages, CursorsEndOnNullOrWhenOneComesAgain) {
  // JSON text for the next cursor, picked by the request: index 0 without a cursor, 1 for "c2", 2
  // for any other. The string c2 leads to the number 3, which is sent as cursor=3, and null then
  // ends the run after three requests.
  std::vector<std::string> cursors{"\"c2\"", "3", "null"};
  TestHttpServer server([&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = req.has_param("cursor") ? (req.get_param_value("cursor") == "c2" ? 1 : 2) : 0;
    res.set_content(fmt::format(R"({{"data":[1],"meta":{{"next_cursor":{}}}}})", cursors.at(n)), "application/json");
  });
  HttpCallSettings raw{.url = server.url("/c")};
  raw.response.response_type = "json_raw";
  // Cursor paging does not use limit_param: the targets below carry the name "limit" and the
  // default size of 100.
  raw.paging = {.pagination = "cursor", .limit_param = "ignored"};
  EXPECT_EQ(fetch(server, raw).targets,
            (std::vector<std::string>{"/c?limit=100", "/c?cursor=c2&limit=100", "/c?cursor=3&limit=100"}));

  server.clear();
  // The first answer names "same", the second request sends it and is given "same" again.
  // Following it would loop for ever, so paging stops after two requests with a warning.
  cursors = {"\"same\"", "\"same\"", "\"same\""};
  const Outcome again = fetch(server, raw);
  EXPECT_EQ(again.targets.size(), 2u);
  EXPECT_EQ(again.log.back(), "warn|HTTP pagination cursor: cursor 'same' came again \u2014 paging stopped");

  server.clear();
  HttpCallSettings items_json = raw;  // the path is looked up in the first row's fields
  // "$" selects the whole answer, so the object becomes a single row and the cursor must be found
  // inside that row, not in the raw answer.
  items_json.response = {.json_path = "$"};
  cursors = {"\"c2\"", "null", "null"};
  EXPECT_EQ(fetch(server, items_json).targets.size(), 2u);
}

TEST(FetchHttpPages, LinksStayOnTheOrigin) {
  std::string next_of_2;
  TestHttpServer server([&](const httplib::Request& req, httplib::Response& res) {
    const std::string page = req.get_param_value("page");
    const int port = req.local_port;
    // The first page links to page 2 in every case; what changes from case to case is the link
    // that page 2 sends. The port is filled in here because it is known only at run time.
    if (page.empty()) res.set_header("Link", fmt::format(R"(<http://127.0.0.1:{}/l?page=2>; rel="next")", port));
    // fmt::runtime is needed because the format text is a variable, and fmt checks only constant
    // formats at compile time.
    if (page == "2") res.set_header("Link", fmt::format(fmt::runtime(next_of_2), port));
    res.set_content(items(1), "application/json");
  });
  HttpCallSettings link{.url = server.url("/l")};
  link.paging = {.pagination = "link"};
  const std::pair<std::string, std::string> cases[] = {
      {R"(<http://localhost:{}/l?page=3>; rel="next")", "is not on http://127.0.0.1:"},
      {R"(<https://127.0.0.1:{}/l?page=3>; rel="next")", "is not on http://127.0.0.1:"},
      {R"(<http://127.0.0.1:{}/l?page=2>; rel="next")", "came again"},
      {R"(<http://127.0.0.1:{}/l?page=1>; rel="last")", ""},
  };
  for (const auto& [header, warning] : cases) {
    SCOPED_TRACE(header);
    server.clear();
    next_of_2 = header;
    const Outcome out = fetch(server, link);
    // The targets are the same in all four cases, so only the log can tell a refused link from a
    // normal end.
    EXPECT_EQ(out.targets, (std::vector<std::string>{"/l", "/l?page=2"}));
    const bool warned = !out.log.empty() && out.log.back().starts_with("warn|");
    EXPECT_EQ(warned, !warning.empty());
    if (!warning.empty()) {
      EXPECT_NE(out.log.back().find(warning), std::string::npos) << out.log.back();
    }
  }
  server.clear();
  // The first page does offer a next link, so stopping after one request is due to the limit
  // alone.
  link.paging.max_pages = 1;
  EXPECT_EQ(fetch(server, link).targets.size(), 1u);
}

TEST(FetchHttpPages, AFailedPageEndsPagingAfterTheEarlierPagesWentOn) {
  TestHttpServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") == "2") {
      res.status = 500;
      res.set_content("<html>oops</html>", "text/html");
      return;
    }
    res.set_content(items(5), "application/json");
  });
  HttpCallSettings s{.url = server.url("/f")};
  // The page size equals the five rows the server sends. The first page is therefore full and page
  // 2, the one that fails, is asked for.
  s.paging = {.pagination = "page", .page_size = 5};
  const Outcome out = fetch(server, s);
  EXPECT_EQ(out.handed, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // The status is reported, and the HTML body is neither parsed nor quoted in the message.
  EXPECT_EQ(out.error, "HTTP 500");
  EXPECT_EQ(out.targets.size(), 2u);
}

}  // namespace pagination_test
}  // namespace kx
