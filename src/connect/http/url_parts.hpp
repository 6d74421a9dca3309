// Pieces of request URLs: query pairs appended to a URL, and a URL's origin.
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// `url` with the pairs form-urlencoded after any query it already carries (before a
// "#" fragment); `url` unchanged when there are none.
std::string append_query(std::string_view url, const QueryPairs& pairs);

// The pairs form-urlencoded and joined by "&" (a form body).
std::string form_encode(const QueryPairs& pairs);

// Scheme, host and port of an absolute URL, lower-cased, the port filled in from the
// scheme when the URL names none: "https://api.example.com:443". None for a text
// that is no absolute URL.
std::optional<std::string> url_origin(std::string_view url);

// `url` when it is absolute (a scheme followed by "://") or `base` is empty; otherwise
// `url` joined to `base` with one "/" between them ("https://h/v1" and "/items" give
// "https://h/v1/items"), or directly when `url` starts with "?" or is empty.
std::string join_base_url(std::string_view base, std::string_view url);

// The lower-case scheme of an absolute URL of any scheme, or the URL parser's text
// of why the text is none.
std::expected<std::string, std::string> url_scheme(std::string_view url);

}  // namespace kx
