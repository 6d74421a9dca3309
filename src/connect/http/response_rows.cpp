#include "connect/http/response_rows.hpp"

#include <unicode/unistr.h>

#include <cstdint>
#include <span>
#include <string>

#include "connect/http/request_pieces.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/json/json_source.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/base64.hpp"
#include "engine/text/utf8.hpp"
#include "engine/values/json_scalar.hpp"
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

// The tree reading, for chosen members.
std::vector<Row> json_rows_chosen(std::string_view text, const HttpResponseInfo& meta,
                                  const HttpResponseSettings& settings, const std::vector<std::string>& custom) {
  std::vector<Row> rows;
  auto document = parse_json(text);
  if (!document) return rows;
  const Json* found = json_path_find(*document, settings.json_path);
  if (found == nullptr || found->is_null()) return rows;
  Json& selected = const_cast<Json&>(*found);  // inside our own document
  const Row prototype = meta_row(meta);
  if (selected.is_array()) {
    rows.reserve(selected.size());
    for (Json& item : selected) add_item(rows, prototype, std::move(item), custom);
  } else {
    add_item(rows, prototype, std::move(selected), custom);
  }
  return rows;
}

// The items read straight from the text into rows, without a JSON tree: the rows of
// one answer mostly share their members in one order, so after the first such row the
// others take its layout at once. Gives what the tree reading gives, also for a
// repeated key (its last value counts) and for text that turns out not to be JSON.
class ItemRowReader {
public:
  ItemRowReader(std::string_view text, const HttpResponseInfo& meta) : reader_(text), prototype_(meta_row(meta)) {}

  std::vector<Row> read(std::string_view path) {
    const std::vector<std::string> segments = json_path_segments(path);
    std::vector<Row> rows;
    if (!select(segments, 0, rows) || !reader_.finish()) rows.clear();
    return rows;
  }

private:
  // Reads the value at the path's rest into `rows` (replacing what they held); false
  // when it is not there or the text is no JSON.
  bool select(const std::vector<std::string>& segments, std::size_t at, std::vector<Row>& rows) {
    if (at == segments.size()) {
      rows.clear();
      return items(rows);
    }
    JsonType type;
    if (!reader_.peek(type)) return false;
    if (type != JsonType::Object) {
      reader_.skip_value();
      return false;
    }
    std::size_t hint = 0;
    bool found = false;
    bool more = false;
    std::string_view key;
    if (!reader_.begin_object(hint)) return false;
    while (reader_.next_key(more, key) && more) {
      if (key == segments[at]) {
        found = select(segments, at + 1, rows);  // a later entry of the key replaces an earlier one
        if (!found) rows.clear();
      } else if (!reader_.skip_value()) {
        return false;
      }
    }
    return reader_.error().message.empty() && reader_.end_object() && found;
  }

  bool items(std::vector<Row>& rows) {
    JsonType type;
    if (!reader_.peek(type)) return false;
    if (type == JsonType::Null) return reader_.take_null();
    if (type != JsonType::Array) return item(rows);
    std::size_t hint = 0;
    bool more = false;
    if (!reader_.begin_array(hint)) return false;
    while (reader_.next_element(more) && more) {
      if (!item(rows)) return false;
    }
    return reader_.error().message.empty() && reader_.end_array();
  }

  bool item(std::vector<Row>& rows) {
    JsonType type;
    if (!reader_.peek(type)) return false;
    Row row = prototype_;
    if (type != JsonType::Object) {
      Value value;
      if (!read_value(value)) return false;
      row_set(row, "value", std::move(value));
      rows.push_back(std::move(row));
      return true;
    }
    std::size_t hint = 0;
    bool more = false;
    std::string_view key;
    if (!reader_.begin_object(hint)) return false;
    std::size_t count = 0;
    bool same = layout_ != nullptr;
    while (reader_.next_key(more, key) && more) {
      if (count == keys_.size()) keys_.emplace_back();
      same = same && count < layout_keys_ && keys_[count] == key;
      keys_[count].assign(key);
      if (count == values_.size()) values_.emplace_back();
      if (!read_value(values_[count])) return false;
      ++count;
    }
    if (!reader_.error().message.empty() || !reader_.end_object()) return false;
    row.values.reserve(row.values.size() + count);
    if (same && count == layout_keys_) {
      for (std::size_t i = 0; i < count; ++i) row.values.push_back(std::move(values_[i]));
      row.schema = layout_;
    } else {
      for (std::size_t i = 0; i < count; ++i) row_set(row, keys_[i], std::move(values_[i]));
      const bool plain = row.values.size() == prototype_.values.size() + count;
      layout_ = plain ? row.schema : nullptr;  // none when a key repeated or met a response field
      layout_keys_ = plain ? count : 0;
    }
    rows.push_back(std::move(row));
    return true;
  }

  // The next value by the rules of json_to_value.
  bool read_value(Value& out) {
    JsonType type;
    if (!reader_.peek(type)) return false;
    if (is_json_scalar(type)) return take_json_scalar(reader_, type, out);
    Json tree;
    if (!reader_.take_json(tree)) return false;
    out = Value(std::move(tree));
    return true;
  }

  JsonTextReader reader_;
  const Row prototype_;
  SchemaRef layout_;              // of the last row that took every member as a new column
  std::size_t layout_keys_ = 0;   // its member count
  std::vector<std::string> keys_;  // the current item's keys, then the last one's
  std::vector<Value> values_;
};

std::vector<Row> json_rows(const HttpResponse& response, const HttpResponseInfo& meta,
                           const HttpResponseSettings& settings) {
  const std::string text = decode_body_text(response.body, meta.content_type);
  const std::vector<std::string> custom = custom_field_names(settings.custom_fields);
  if (!custom.empty()) return json_rows_chosen(text, meta, settings, custom);
  return ItemRowReader(text, meta).read(settings.json_path);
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
