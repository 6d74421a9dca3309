#include "connect/http/request_pieces.hpp"

#include <fmt/format.h>

#include "engine/json/json_writer.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/base64.hpp"
#include "engine/text/percent_encoding.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

std::string field_text(const Row& row, std::string_view name) {
  const Value* value = row_get(row, name);
  return value == nullptr ? std::string() : value_to_text(*value);
}

void append_escaped(std::string& out, std::string_view text, PlaceholderEscape escape) {
  switch (escape) {
    case PlaceholderEscape::None:
      out += text;
      break;
    case PlaceholderEscape::Url:
      out += percent_encode_segment(text);
      break;
    case PlaceholderEscape::Json: {
      std::string quoted;
      json_append_string(quoted, text);
      out.append(quoted, 1, quoted.size() - 2);
      break;
    }
  }
}

}  // namespace

std::string expand_dollar_placeholders(std::string_view text, const Row& row, PlaceholderEscape escape,
                                       const PlaceholderValues& variables) {
  if (text.find("${") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      if (close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 2, close - i - 2);
        const auto variable = variables.find(name);
        if (row_get(row, name) == nullptr && variable != variables.end()) {
          append_escaped(out, variable->second,
                         escape == PlaceholderEscape::Json ? PlaceholderEscape::Json : PlaceholderEscape::None);
        } else {
          append_escaped(out, field_text(row, name), escape);
        }
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::expected<std::optional<RequestBody>, std::string> build_request_body(std::string_view method,
                                                                         const HttpBodySettings& s, const Row& row,
                                                                         const PlaceholderValues& variables) {
  if (method != "POST" && method != "PUT" && method != "PATCH") return std::nullopt;
  const std::string mode =
      !s.input_body_mode.empty() ? s.input_body_mode : (row.values.empty() ? std::string("none") : "json");
  if (mode == "raw") return RequestBody{field_text(row, s.input_raw_field), s.input_raw_content_type};
  if (mode == "none") {
    if (s.body.empty()) return std::nullopt;
    return RequestBody{expand_dollar_placeholders(s.body, row, PlaceholderEscape::Json, variables), s.content_type};
  }
  if (mode == "json") {
    std::string body = !s.input_body_template.empty()
                           ? expand_dollar_placeholders(s.input_body_template, row, PlaceholderEscape::Json, variables)
                           : json_dump(row_to_json_in_order(row));
    return RequestBody{std::move(body), std::string("application/json")};
  }
  if (mode == "binary") {
    auto bytes = base64_decode_described(trim(field_text(row, s.input_binary_field)));
    if (!bytes) {
      return std::unexpected(
          fmt::format("body binary: invalid base64 in field '{}': {}", s.input_binary_field, bytes.error()));
    }
    return RequestBody{std::string(bytes->begin(), bytes->end()), s.input_binary_content_type};
  }
  return std::nullopt;
}

std::optional<std::string> next_link_url(std::string_view link) {
  std::size_t start = 0;
  while (start <= link.size()) {
    const std::size_t comma = link.find(',', start);
    const std::string_view entry =
        link.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (entry.find("rel=\"next\"") != std::string_view::npos || entry.find("rel=next") != std::string_view::npos) {
      const std::size_t open = entry.find('<');
      const std::size_t close = entry.find('>');
      if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        return std::string(entry.substr(open + 1, close - open - 1));
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::nullopt;
}

std::vector<std::string> json_path_segments(std::string_view path) {
  std::vector<std::string> segments;
  path = trim(path);
  if (path.empty() || path == "$") return segments;
  if (path.starts_with("$.")) path.remove_prefix(2);
  else if (path.starts_with("$")) path.remove_prefix(1);
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!segment.empty()) segments.emplace_back(segment);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return segments;
}

const Json* json_path_find(const Json& document, std::string_view path) {
  const Json* current = &document;
  for (const std::string& segment : json_path_segments(path)) {
    if (!current->is_object()) return nullptr;
    auto it = current->find(segment);
    if (it == current->end()) return nullptr;
    current = &*it;
  }
  return current;
}

std::optional<Json> json_path_value(const Json& document, std::string_view path) {
  const Json* found = json_path_find(document, path);
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace kx
