/*
 * Fetches the pages of one HTTP call in turn and hands each page's rows to the sink as they
 * arrive. Each round builds the query from the paging state, sends it, turns the answer into rows
 * and derives the state of the next round from them. Paging ends at the page limit, when the mode
 * finds no further page, when a cursor or link repeats, when a link leaves the first origin, or
 * when the sink declines more. An error ends the call, but rows already handed over stay with the
 * sink.
 */
#include "connect/http/pagination.hpp"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "connect/http/request_pieces.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/rows/row_json.hpp"

namespace kx {
namespace {

// The error of a page whose answer is outside 200-299 and gives no rows.
std::optional<std::string> empty_failure(const HttpFinalAnswer& answer, std::size_t rows) {
  // Rows outweigh the status: a 404 that yields one row passes, a 500 that yields none gives "HTTP
  // 500".
  if (http_status_ok(answer.response.status) || rows != 0) return std::nullopt;
  return fmt::format("HTTP {}", answer.response.status);
}

// The next cursor in the first row of a page: its parsed JSON body ("json_raw"), else
// the row itself; JSON null and a missing member give the empty cursor.
std::string next_cursor(const std::vector<Row>& rows, std::string_view path) {
  if (rows.empty()) return std::string();
  const Row& first = rows.front();
  const Value* parsed = row_get(first, "body_parsed");
  const Json document = parsed != nullptr && std::holds_alternative<Json>(*parsed) ? std::get<Json>(*parsed)
                                                                                     : row_to_json_in_order(first);
  const Json* found = json_path_find(document, path);
  if (found == nullptr || found->is_null()) return std::string();
  // A string is returned without its JSON quotes; another value goes as its JSON text, so the
  // number 42 becomes "42".
  return found->is_string() ? found->get<std::string>() : json_dump(*found);
}

// The next page's link of an answer that gave rows.
std::optional<std::string> page_link(const HttpFinalAnswer& answer) {
  const auto link = answer.meta.headers.find("link");
  if (link == answer.meta.headers.end() || !link->is_string()) return std::nullopt;
  return next_link_url(link->get_ref<const std::string&>());
}

// The paging parameters of one page, after the configured query.
QueryPairs page_query(const HttpPagingSettings& p, std::uint64_t page, std::uint64_t offset, const std::string& cursor) {
  // With the defaults, "page" sends page=1 and limit=100, then page=2; "offset" sends offset=0,
  // then offset=100.
  if (p.pagination == "page") return {{p.page_param, std::to_string(page)}, {p.limit_param, std::to_string(p.page_size)}};
  if (p.pagination == "offset") {
    return {{p.offset_param, std::to_string(offset)}, {p.limit_param, std::to_string(p.page_size)}};
  }
  if (p.pagination != "cursor") return {};
  QueryPairs extra;
  // The first request has no cursor yet, so the parameter is left out rather than sent empty.
  if (!cursor.empty()) extra.emplace_back(p.cursor_param, cursor);
  extra.emplace_back("limit", std::to_string(p.page_size));
  return extra;
}

}  // namespace

// The values given here must match those the loop in fetch_http_pages starts with, or this would
// no longer be the query of its first page.
QueryPairs first_page_query(const HttpPagingSettings& paging) { return page_query(paging, paging.page_start, 0, {}); }

std::expected<std::uint64_t, std::string> fetch_http_pages(const HttpCallSettings& s, HttpClient& client,
                                                           const Row& row, const HttpCallEnv& env,
                                                           const HttpPageSink& sink) {
  const HttpPagingSettings& p = s.paging;
  const std::string& mode = p.pagination;
  if (mode == "none") {
    auto result = run_source_http(s, client, row, std::nullopt, {}, env);
    if (!result) return std::unexpected(std::move(result.error()));
    if (!http_status_ok(result->status) && result->rows.empty()) {
      return std::unexpected(fmt::format("HTTP {}", result->status));
    }
    // Counted before the rows are moved into the sink.
    const std::uint64_t n = result->rows.size();
    sink(std::move(result->rows));
    return n;
  }

  std::uint64_t page = p.page_start;
  std::uint64_t offset = 0;
  std::string cursor;
  std::optional<std::string> next_link;
  std::set<std::string> seen;  // cursors or links followed so far
  // The origin of the first request, which each followed link is held to.
  const std::optional<std::string> origin = url_origin(http_request_url(s, row));
  std::uint64_t fetched = 0;
  std::uint64_t handed = 0;
  const bool by_cursor = mode == "cursor";
  // Counts requests, not rows: a limit of 3 sends at most three. A mode that no branch below knows
  // sends one, since `go_on` stays false.
  while (p.max_pages == 0 || fetched < p.max_pages) {
    ++fetched;
    auto answer = send_http_call(s, client, row, next_link, page_query(p, page, offset, cursor), env);
    if (!answer) return std::unexpected(std::move(answer.error()));

    std::vector<Row> rows = response_to_rows(answer->response, answer->meta, s.response);
    const std::uint64_t n = rows.size();
    if (auto failure = empty_failure(*answer, n)) return std::unexpected(std::move(*failure));

    bool go_on = false;
    std::string stopped;  // why paging ends early, for the panel
    if (mode == "page" || mode == "offset") {
      if (mode == "page") ++page;
      else offset += p.page_size;
      // A short page is the last one: 250 rows at size 100 take three requests, and so do exactly
      // 200, the third coming back empty. Without `n > 0`, a page size of 0 would go on after
      // empty pages without end.
      go_on = n > 0 && n >= p.page_size;
    } else if (by_cursor) {
      cursor = next_cursor(rows, p.cursor_path);
      go_on = !cursor.empty();
      // insert reports false for a cursor already followed. Without this check an endpoint that
      // repeats a cursor would keep the loop running when no page limit is set.
      if (go_on && !seen.insert(cursor).second) {
        stopped = fmt::format("HTTP pagination cursor: cursor '{}' came again \u2014 paging stopped", cursor);
        go_on = false;
      }
    } else if (mode == "link") {
      next_link = n > 0 ? page_link(*answer) : std::nullopt;
      go_on = next_link.has_value();
      // `go_on` is tested first because it guards the access to `next_link`. A link whose origin
      // cannot be told compares unequal and stops paging as well.
      if (go_on && (!origin || url_origin(*next_link) != origin)) {
        stopped = fmt::format("HTTP pagination link: next page {} is not on {} \u2014 paging stopped", *next_link,
                              origin.value_or(s.url));
        go_on = false;
      } else if (go_on && !seen.insert(*next_link).second) {
        stopped = fmt::format("HTTP pagination link: next page {} came again \u2014 paging stopped", *next_link);
        go_on = false;
      }
    }
    handed += n;
    // Comes before the stop is acted on, so the page that carried a repeated cursor or a foreign
    // link still delivers its rows.
    const bool read_on = sink(std::move(rows));
    env.log("info", fmt::format("HTTP pagination {} page {}: {} rows", mode, fetched, n));
    if (!stopped.empty()) env.log("warn", std::move(stopped));
    if (!go_on || !read_on) break;
  }
  // Includes the rows of the page at which the sink declined more.
  return handed;
}

}  // namespace kx
