// Pieces of one HTTP request of the web nodes: "${field}" placeholders filled from a
// parameter row, the request body by body mode, the next page of a Link header and
// the dotted JSON path reader. Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/http/http_settings.hpp"
#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// How a field's text is written where its placeholder stood.
enum class PlaceholderEscape : unsigned char {
  None,  // as it is
  Url,   // percent-encoded (every byte but letters, digits and "-._~"; "." and ".." too)
  Json,  // escaped for the inside of a JSON string, no quotes added
};

// `text` with each "${name}" (name exactly as written between the braces) replaced by
// the text of the row's field of that name, else by the variable of that name, else
// by nothing. A field's text is escaped by `escape`; a variable's is JSON-escaped in
// JSON texts and written as it is in URLs (a variable stands for a piece of the
// address, such as a base URL). A "${" without a later "}" stays as written; a text
// without "${" comes back unchanged.
std::string expand_dollar_placeholders(std::string_view text, const Row& row,
                                       PlaceholderEscape escape = PlaceholderEscape::None,
                                       const PlaceholderValues& variables = {});

struct RequestBody {
  std::string body;  // bytes
  std::optional<std::string> content_type;
};

// The body of a POST, PUT or PATCH (exact, upper case) by `inputBodyMode`; none for
// any other method, for mode "none" with an empty `body` and for an unknown mode.
// Placeholders in `body` and `inputBodyTemplate` are JSON-escaped. Fails only for
// mode "binary" with a field that is not canonical base64:
// "body binary: invalid base64 in field '{}': {}".
std::expected<std::optional<RequestBody>, std::string> build_request_body(std::string_view method,
                                                                         const HttpBodySettings& settings,
                                                                         const Row& row,
                                                                         const PlaceholderValues& variables = {});

// The URL of the first entry of a Link header value with rel="next" or rel=next
// (the text between its first "<" and the ">" after it, untrimmed), or none.
std::optional<std::string> next_link_url(std::string_view link);

// The member names of a dotted JSON path, the one path form of the HTTP nodes (the
// data path of a response, the next-cursor path) and of the designer's field detection:
// trimmed; "" and "$" are the whole document; a leading "$." or else "$" is dropped
// ("$data.items" reads as "$.data.items"); the rest split at "." with empty segments
// skipped. Every segment is a member name: there are no array indexes ("0" names a
// member "0", which an array does not have).
std::vector<std::string> json_path_segments(std::string_view path);

// A copy of the value at a dotted member path, or none when a member is missing or a
// non-object stands in the way.
std::optional<Json> json_path_value(const Json& document, std::string_view path);
// The same value in place inside `document`, or null.
const Json* json_path_find(const Json& document, std::string_view path);

}  // namespace kx
