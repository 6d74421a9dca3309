#include "connect/http/response_rows.hpp"

#include <unicode/unistr.h>

#include <cstdint>
#include <span>
#include <string>

#include "connect/http/request_pieces.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/base64.hpp"
#include "engine/text/utf8.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace {

std::string charset_of(std::string_view content_type) {
  const std::string lower = ascii_lower(content_type);
  std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return std::string();
  std::string_view value = std::string_view(content_type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::vector<std::string> custom_field_names(std::string_view text) {
  std::vector<std::string> names;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return names;
  for (const Json& element : *parsed) {
    if (!element.is_object()) continue;
    auto name = element.find("name");
    if (name != element.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

Row meta_row(const HttpResponseInfo& meta) {
  Row row = row_new();
  http_response_row(meta, row);
  return row;
}

void add_item(std::vector<Row>& rows, const Row& prototype, Json item, const std::vector<std::string>& custom) {
  Row row = prototype;
  if (!item.is_object()) {
    row_set(row, "value", json_to_value(std::move(item)));
  } else if (!custom.empty()) {
    for (const std::string& name : custom) {
      auto it = item.find(name);
      row_set(row, name, it == item.end() ? Value(Null{}) : json_to_value(std::move(*it)));
    }
  } else {
    for (auto& [name, value] : item.items()) row_set(row, name, json_to_value(std::move(value)));
  }
  rows.push_back(std::move(row));
}

std::vector<Row> json_rows(const HttpResponse& response, const HttpResponseInfo& meta,
                           const HttpResponseSettings& settings) {
  std::vector<Row> rows;
  auto document = parse_json(decode_body_text(response.body, meta.content_type));
  if (!document) return rows;
  const Json* found = json_path_find(*document, settings.json_path);
  if (found == nullptr || found->is_null()) return rows;
  Json& selected = const_cast<Json&>(*found);  // inside our own document
  const std::vector<std::string> custom = custom_field_names(settings.custom_fields);
  const Row prototype = meta_row(meta);
  if (selected.is_array()) {
    rows.reserve(selected.size());
    for (Json& item : selected) add_item(rows, prototype, std::move(item), custom);
  } else {
    add_item(rows, prototype, std::move(selected), custom);
  }
  return rows;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || ascii_iequals(charset, "utf-8") || ascii_iequals(charset, "utf8")) return utf8_lossy(body);
  const icu::UnicodeString text(body.data(), static_cast<std::int32_t>(body.size()), charset.c_str());
  if (text.isBogus()) return utf8_lossy(body);
  std::string out;
  text.toUTF8String(out);
  return out;
}

HttpResponseInfo http_response_meta(const HttpResponse& response) {
  HttpResponseInfo meta;
  meta.status_code = response.status;
  meta.latency_ms = response.latency_ms;
  for (const HttpHeader& header : response.headers) {
    const bool plain = is_visible_ascii(header.value);
    meta.headers[header.name] = plain ? header.value : std::string();
  }
  if (auto type = find_header(response.headers, "content-type"); type && is_visible_ascii(*type)) {
    meta.content_type = std::string(*type);
  }
  return meta;
}

std::vector<Row> response_to_rows(const HttpResponse& response, const HttpResponseInfo& meta,
                                  const HttpResponseSettings& settings) {
  const std::string& type = settings.response_type;
  if (type == "json") return json_rows(response, meta, settings);
  Row row = meta_row(meta);
  if (type == "binary" || type == "pdf") {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(response.body.data());
    row_set(row, "content", Value(base64_encode(std::span(bytes, response.body.size()))));
    row_set(row, "content_length", Value(static_cast<std::int64_t>(response.body.size())));
  } else {
    std::string text = decode_body_text(response.body, meta.content_type);
    if (type == "json_raw") {
      auto parsed = parse_json(text);
      row_set(row, "body", Value(std::move(text)));
      row_set(row, "body_parsed", parsed ? json_to_value(std::move(*parsed)) : Value(Null{}));
    } else {
      row_set(row, "body", Value(std::move(text)));
    }
  }
  std::vector<Row> rows;
  rows.push_back(std::move(row));
  return rows;
}

}  // namespace kx
