#include "nodes/row_rendering.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "engine/json/json_writer.hpp"
#include "engine/rows/csv_quote.hpp"
#include "engine/text/char_class.hpp"
#include "engine/text/char_filters.hpp"
#include "engine/text/utf8.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/decimal.hpp"
#include "engine/values/value_text.hpp"
#include "engine/text/base64.hpp"

namespace kx {
namespace {

Json field_json(const Row& row, const std::string& name) {
  const Value* v = row_get(row, name);
  return v ? value_to_json(*v) : Json(nullptr);
}

void refresh_positions(ColumnPositions& positions, const Row& row, std::span<const std::string> columns) {
  if (positions.schema == row.schema && positions.columns == columns.data() && positions.count == columns.size()) return;
  positions.positions.clear();
  for (const std::string& name : columns) positions.positions.push_back(schema_position(*row.schema, name));
  positions.schema = row.schema;
  positions.columns = columns.data();
  positions.count = columns.size();
}

char* put_bytes(char* p, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// `text` at `p` as csv_append_field writes it; the end.
char* put_field(char* p, std::string_view text, const CsvQuoting& csv) {
  if (!csv_needs_quotes(text, csv)) return put_bytes(p, text);
  const std::string_view q = csv.quote;
  p = put_bytes(p, q);
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(q, start)) != std::string_view::npos; start = at + q.size()) {
    p = put_bytes(p, text.substr(start, at - start));
    p = put_bytes(p, q);
    p = put_bytes(p, q);
  }
  p = put_bytes(p, text.substr(start));
  return put_bytes(p, q);
}

}  // namespace

std::string json_object_text(const Row& row, std::span<const std::string> columns, int indent) {
  if (columns.empty()) return "{}";
  std::string out = "{";
  if (indent <= 0) {
    bool first = true;
    for (const auto& name : columns) {
      if (!first) out += ',';
      first = false;
      json_append_string(out, name);
      out += ':';
      json_append(out, field_json(row, name));
    }
    out += '}';
    return out;
  }
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string nested_break = "\n" + pad;
  out += '\n';
  bool first = true;
  for (const auto& name : columns) {
    if (!first) out += ",\n";
    first = false;
    out += pad;
    json_append_string(out, name);
    out += ": ";
    const std::string value = json_dump_pretty(field_json(row, name), pad);
    for (char c : value) {
      if (c == '\n') out += nested_break;
      else out += c;
    }
  }
  out += "\n}";
  return out;
}

void append_csv_field(std::string& line, std::string_view field, char32_t delimiter, char32_t quote) {
  csv_append_field(line, field, csv_quoting(delimiter, quote));
}

Json row_to_json_object(const Row& row) {
  Json out = Json::object();
  for (const auto& name : sorted_column_names(row)) out[name] = field_json(row, name);
  return out;
}

std::string keep_name_chars(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    if (c.valid && (c.code == U'-' || c.code == U'_' || is_letter_or_digit(c.code)))
      out.append(text.substr(pos, c.length));
    pos += c.length;
  }
  if (out.empty() || out == "_") return "_field";
  if (out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

std::vector<std::string> sorted_column_names(const Row& row) {
  std::vector<std::string> names;
  names.reserve(row.schema->columns.size());
  for (const auto& column : row.schema->columns) names.push_back(column);
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<void, std::string> write_delimited_header(FileTarget& target, std::span<const std::string> columns,
                                                        const FileSinkSettings& settings) {
  if (!target.csv) target.csv = csv_quoting(settings.delimiter, settings.quote);
  if (target.header_done) return {};
  target.header_done = true;
  const bool header = settings.header == HeaderMode::Always ||
                      (settings.header == HeaderMode::Auto && target.header_needed);
  if (!header) return {};
  const CsvQuoting& csv = *target.csv;
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += csv.delimiter;
    csv_append_field(line, columns[i], csv);
  }
  line += settings.line_ending;
  if (auto written = write_target_text(target, line, settings.encoding); !written) return written;
  // Written only because the appended file was empty: left out should it fill meanwhile.
  if (settings.header == HeaderMode::Auto && target.mode == WriteMode::Append) target.conditional_prefix = target.bytes;
  return {};
}

void append_delimited_line_by_field(std::string& line, const Row& row, std::span<const std::string> columns,
                                    ColumnPositions& positions, const CsvQuoting& csv, std::string_view line_ending,
                                    std::string& value_text) {
  refresh_positions(positions, row, columns);
  ValueTextBuffer scratch;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += csv.delimiter;
    const auto& pos = positions.positions[i];
    if (!pos || *pos >= row.values.size()) continue;
    const Value& v = row.values[*pos];
    if (const auto text = value_text_view(v, scratch)) {
      const ValueKind kind = value_kind(v);
      if (csv.plain_numbers && (kind == ValueKind::Int || kind == ValueKind::Decimal)) {
        line.append(*text);
      } else {
        csv_append_field(line, *text, csv);
      }
    } else {
      value_text = value_to_text(v);
      csv_append_field(line, value_text, csv);
    }
  }
  line += line_ending;
}

void append_delimited_line(std::string& line, const Row& row, std::span<const std::string> columns,
                           ColumnPositions& positions, const CsvQuoting& csv, std::string_view line_ending,
                           std::string& value_text) {
  refresh_positions(positions, row, columns);
  // The most bytes the line can take, so it is written in place in one step.
  std::size_t room = line_ending.size() + columns.size() * csv.delimiter.size();
  for (const auto& pos : positions.positions) {
    if (!pos || *pos >= row.values.size()) continue;
    const Value& v = row.values[*pos];
    std::string_view text;
    switch (value_kind(v)) {
      case ValueKind::String: text = std::get<std::string>(v); break;
      case ValueKind::Date: text = std::get<Date>(v).text; break;
      case ValueKind::DateTime: text = std::get<DateTime>(v).text; break;
      case ValueKind::Json:
        append_delimited_line_by_field(line, row, columns, positions, csv, line_ending, value_text);
        return;
      default: room += 2 * sizeof(ValueTextBuffer::bytes) + 2 * csv.quote.size(); continue;
    }
    // Every byte a quote to double, and the two quotes around it.
    room += 2 * text.size() + 2 * csv.quote.size();
  }
  const std::size_t start = line.size();
  line.resize_and_overwrite(start + room, [&](char* out, std::size_t) {
    char* p = out + start;
    ValueTextBuffer scratch;
    const bool one_byte = csv.delimiter.size() == 1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) p = one_byte ? (*p = csv.delimiter[0], p + 1) : put_bytes(p, csv.delimiter);
      const auto& pos = positions.positions[i];
      if (!pos || *pos >= row.values.size()) continue;
      const Value& v = row.values[*pos];
      const ValueKind kind = value_kind(v);
      if (kind == ValueKind::String) {
        p = put_field(p, std::get<std::string>(v), csv);
      } else if (csv.plain_numbers && kind == ValueKind::Int) {
        p = std::to_chars(p, p + sizeof scratch.bytes, std::get<std::int64_t>(v)).ptr;
      } else if (csv.plain_numbers && kind == ValueKind::Decimal) {
        p = decimal_to_chars(std::get<Decimal>(v), p);
      } else {
        p = put_field(p, *value_text_view(v, scratch), csv);
      }
    }
    p = put_bytes(p, line_ending);
    return static_cast<std::size_t>(p - out);
  });
}

std::expected<void, std::string> write_delimited_line(FileTarget& target, std::string_view bytes) {
  if (std::string* const in_place = target_text_buffer(target)) {
    in_place->append(bytes);
    return settle_target_text(target, bytes.size());
  }
  return write_target_bytes(target, bytes);
}

std::expected<void, std::string> write_delimited_row(FileTarget& target, const Row& row,
                                                     std::span<const std::string> columns,
                                                     ColumnPositions& positions, const FileSinkSettings& settings) {
  if (auto header = write_delimited_header(target, columns, settings); !header) return header;
  // UTF-8 files take the line straight into their write buffer; other encodings
  // convert the whole line.
  std::string* const in_place = target_text_buffer(target);
  std::string& line = in_place ? *in_place : target.line_buffer;
  if (!in_place) line.clear();
  const std::size_t start = line.size();
  append_delimited_line(line, row, columns, positions, *target.csv, settings.line_ending, target.value_buffer);
  if (in_place) return settle_target_text(target, line.size() - start);
  return write_target_text(target, line, settings.encoding);
}

std::expected<void, std::string> write_json_array_row(FileTarget& target, const Row& row,
                                                      std::span<const std::string> columns,
                                                      const FileSinkSettings& settings) {
  std::string text = target.first_json_row ? std::string() : std::string(",");
  text += settings.line_ending;
  text += json_object_text(row, columns, settings.json_indent);
  if (auto w = write_target_text(target, text, settings.encoding); !w) return w;
  target.first_json_row = false;
  return {};
}

std::expected<void, std::string> write_json_lines_row(FileTarget& target, const Row& row,
                                                      std::span<const std::string> columns,
                                                      const FileSinkSettings& settings) {
  std::string text = json_object_text(row, columns, 0);
  text += settings.line_ending;
  return write_target_text(target, text, settings.encoding);
}

std::expected<void, std::string> write_raw_row(FileTarget& target, const Row& row, const FileSinkSettings& settings) {
  const Value* v = row_get(row, settings.raw_field);
  const std::string text = v ? value_to_text(*v) : std::string();
  if (!settings.base64) {
    if (auto w = write_target_text(target, text, settings.encoding); !w) return w;
    return write_target_text(target, settings.line_ending, settings.encoding);
  }
  if (!v) return {};
  const auto bytes = base64_decode(strip_whitespace(text));
  if (!bytes)
    return std::unexpected(fmt::format("field '{}' is not valid base64 (row {}): {}", settings.raw_field,
                                       target.rows + 1,
                                       "a character outside the alphabet, or a wrong length or padding"));
  return write_target_bytes(
      target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace kx
