#include "connect/mysql/mysql_column_value.hpp"

#include <limits>

#include "connect/sql/bytes_text_value.hpp"
#include "connect/sql/db_time_text.hpp"
#include "connect/sql/source_db_config.hpp"
#include "engine/values/decimal.hpp"

namespace kx {
namespace {

constexpr unsigned kBinaryCharset = 63;

bool is_integer_code(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG ||
         t == MYSQL_TYPE_INT24;
}

bool is_string_code(enum_field_types t) {
  return t == MYSQL_TYPE_VARCHAR || t == MYSQL_TYPE_ENUM || t == MYSQL_TYPE_TINY_BLOB ||
         t == MYSQL_TYPE_MEDIUM_BLOB || t == MYSQL_TYPE_LONG_BLOB || t == MYSQL_TYPE_BLOB ||
         t == MYSQL_TYPE_VAR_STRING || t == MYSQL_TYPE_STRING || t == MYSQL_TYPE_SET;
}

bool is_unsigned(const MysqlColumnInfo& c) { return (c.flags & UNSIGNED_FLAG) != 0; }

std::string blob_name(const MysqlColumnInfo& c) {
  const bool binary = c.charset == kBinaryCharset;
  unsigned long chars = c.length;
  if (!binary) {
    if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(c.charset); cs && cs->char_maxlen > 1) {
      chars /= cs->char_maxlen;
    }
  }
  const char* size = chars <= 255 ? "TINY" : chars <= 65535 ? "" : chars <= 16777215 ? "MEDIUM" : "LONG";
  return std::string(size) + (binary ? "BLOB" : "TEXT");
}

std::string base_name(const MysqlColumnInfo& c) {
  switch (c.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_TINY: return "TINYINT";
    case MYSQL_TYPE_SHORT: return "SMALLINT";
    case MYSQL_TYPE_LONG: return "INT";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_LONGLONG: return "BIGINT";
    case MYSQL_TYPE_INT24: return "MEDIUMINT";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return c.charset == kBinaryCharset ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (c.flags & ENUM_FLAG) return "ENUM";
      if (c.flags & SET_FLAG) return "SET";
      return c.charset == kBinaryCharset ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return blob_name(c);
    default: return "NULL";
  }
}

Value exact_decimal(std::string_view text) {
  auto d = decimal_parse_plain(text);
  if (d && decimal_to_text(*d) == text) return Value(*d);
  return Value(std::string(text));  // beyond the engine's decimal: kept as its text
}

std::uint32_t nanos_of(const MYSQL_TIME& t) { return static_cast<std::uint32_t>(t.second_part) * 1000; }

std::string date_of(const MYSQL_TIME& t) {
  return db_date_text(static_cast<int>(t.year), t.month, t.day);
}

// Generic reads: text for non-binary string columns, then the bytes.
Value generic_value(const MysqlColumnInfo& c, const MysqlCell& cell) {
  const bool byte_codes = is_string_code(c.type) || c.type == MYSQL_TYPE_JSON || c.type == MYSQL_TYPE_BIT ||
                          c.type == MYSQL_TYPE_GEOMETRY || c.type == MYSQL_TYPE_NULL;
  if (cell.kind != MysqlCell::Kind::bytes || !byte_codes) return Value(Null{});
  return bytes_to_text_value(cell.bytes);
}

}  // namespace

MysqlColumnInfo mysql_column_info(const MYSQL_FIELD& field) {
  MysqlColumnInfo c{field.type, field.flags, field.charsetnr, field.length, false};
  MARIADB_CONST_STRING format{};
  if (mariadb_field_attr(&format, &field, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.length == 4 &&
      std::string_view(format.str, format.length) == "json") {
    c.json_format = true;
  }
  return c;
}

std::string mysql_type_name(const MysqlColumnInfo& c) {
  if (c.json_format) return "JSON";
  std::string name = base_name(c);
  if (is_integer_code(c.type) && is_unsigned(c)) name += " UNSIGNED";
  return name;
}

Value mysql_column_value(std::string_view name, const MysqlColumnInfo& c, const MysqlCell& cell) {
  using K = MysqlCell::Kind;
  if (cell.kind == K::null) return Value(Null{});
  const bool integer_cell = cell.kind == K::integer;
  if (name.ends_with("UNSIGNED")) {
    if (integer_cell && is_unsigned(c) && (is_integer_code(c.type) || c.type == MYSQL_TYPE_YEAR)) {
      const auto u = static_cast<std::uint64_t>(cell.integer);
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value(decimal_from_parts(u, 0, false));
      }
      return Value(static_cast<std::int64_t>(u));
    }
    return generic_value(c, cell);
  }
  if (name == "INT" || name == "TINYINT" || name == "SMALLINT" || name == "MEDIUMINT" || name == "INTEGER" ||
      name == "BIGINT") {
    if (integer_cell && is_integer_code(c.type) && !is_unsigned(c)) return Value(cell.integer);
  } else if (name == "YEAR") {
    if (integer_cell) return Value(cell.integer);
  } else if (name == "BOOL" || name == "BOOLEAN") {
    if (integer_cell) return Value(cell.integer != 0);
  } else if (name == "FLOAT") {
    if (cell.kind == K::real32) return Value(float32_to_float64(cell.real32));
    if (cell.kind == K::real64) return Value(cell.real64);
  } else if (name == "REAL" || name == "DOUBLE") {
    if (cell.kind == K::real64) return Value(cell.real64);
    if (cell.kind == K::real32) return Value(static_cast<double>(cell.real32));
  } else if (name == "DECIMAL" || name == "NUMERIC") {
    if (cell.kind == K::bytes && (c.type == MYSQL_TYPE_DECIMAL || c.type == MYSQL_TYPE_NEWDECIMAL)) {
      return exact_decimal(cell.bytes);
    }
  } else if (name == "DATE") {
    if (cell.kind == K::time && c.type == MYSQL_TYPE_DATE) return Value(Date{date_of(cell.time)});
  } else if (name == "TIME") {
    if (cell.kind == K::time && c.type == MYSQL_TYPE_TIME && !cell.time.neg && cell.time.day == 0 &&
        cell.time.hour < 24) {
      return Value(db_time_text(cell.time.hour, cell.time.minute, cell.time.second, nanos_of(cell.time)));
    }
  } else if (name == "DATETIME" || name == "TIMESTAMP") {
    if (cell.kind == K::time && (c.type == MYSQL_TYPE_DATETIME || c.type == MYSQL_TYPE_TIMESTAMP)) {
      return Value(DateTime{date_of(cell.time) + " " +
                            db_time_text(cell.time.hour, cell.time.minute, cell.time.second, nanos_of(cell.time))});
    }
  } else if (name == "JSON") {
    if (cell.kind == K::bytes && (c.type == MYSQL_TYPE_JSON || is_string_code(c.type))) {
      Json doc = Json::parse(cell.bytes, nullptr, false);
      if (!doc.is_discarded()) return Value(std::move(doc));
    }
  }
  return generic_value(c, cell);
}

}  // namespace kx
