// All pages of one HTTP query for one parameter row: page numbers, offsets, cursors
// or Link headers, until the pages run out, `maxPages` is reached, a page comes back
// empty, a cursor or link repeats, or a next link leaves the configured URL's origin
// (scheme, host, port). The rows of each page are handed on before the next page is
// asked for, so memory holds one page whatever their number. Runs on the caller's
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "connect/http/http_call.hpp"

namespace kx {

// Takes the rows of one page; false when nobody reads them any more (paging ends).
using HttpPageSink = std::function<bool(std::vector<Row>&& rows)>;

// The paging parameters of the first page's request ("page" and "offset" their two,
// "cursor" its limit; none for "none" and "link").
QueryPairs first_page_query(const HttpPagingSettings& paging);

// The number of rows of the pages fetched, or the first page's error: a call error,
// or "HTTP {}" for an answer outside 200-299 that gave no rows. Rows of the pages
// before an error have been handed on already. Every call of `sink` has ended when
// this returns.
std::expected<std::uint64_t, std::string> fetch_http_pages(const HttpCallSettings& settings, HttpClient& client,
                                                           const Row& parameter_row, const HttpCallEnv& env,
                                                           const HttpPageSink& sink);

}  // namespace kx
