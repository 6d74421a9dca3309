/*
 * Turns one result cell into an engine Value, choosing the decoder by the column's type name. A
 * binary cell of a plain type is tried by typed_value, then as UTF-8 text, and ends as Null if
 * both fail. A binary array is first read as a Json list by array_list and, when that refuses,
 * read again from its first byte by array_text, whose failure is the error the caller sees. Cells
 * in text form take a separate path that falls back to the string as received.
 */
#include "connect/postgres/pg_column_value.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "connect/sql/bytes_text_value.hpp"
#include "connect/sql/db_time_text.hpp"
#include "connect/sql/source_db_config.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Big-endian reads over a cell; every read fails past the end.
struct BinaryReader {
  std::string_view bytes;
  std::size_t pos = 0;

  // pos never passes the size, so the subtraction cannot wrap, and a failed read leaves pos where
  // it was. The bytes are gathered in an unsigned type and cast at the end: 00 00 01 02 gives 258
  // and FF FF FF FF gives -1 as a 32-bit integer.
  template <class T>
  std::optional<T> read() {
    if (bytes.size() - pos < sizeof(T)) return std::nullopt;
    std::make_unsigned_t<T> raw = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) raw = static_cast<std::make_unsigned_t<T>>((raw << 8) | static_cast<unsigned char>(bytes[pos + i]));
    pos += sizeof(T);
    return static_cast<T>(raw);
  }
  // Taking 0 bytes succeeds with an empty view, which is how an empty array element is read.
  std::optional<std::string_view> take(std::size_t n) {
    if (bytes.size() - pos < n) return std::nullopt;
    auto out = bytes.substr(pos, n);
    pos += n;
    return out;
  }
  bool at_end() const { return pos == bytes.size(); }
};

// The cell must have exactly the width of T: an 8-byte cell for an int4 gives none and is not cut
// to its first 4 bytes.
template <class T>
std::optional<T> exact(std::string_view cell) {
  if (cell.size() != sizeof(T)) return std::nullopt;
  return BinaryReader{cell}.read<T>();
}

// Narrower integers widen to 64 bits with their sign kept. None means either an unknown name or a
// cell of the wrong width.
std::optional<std::int64_t> int_of(std::string_view name, std::string_view cell) {
  if (name == "int8" || name == "bigint" || name == "bigserial") return exact<std::int64_t>(cell);
  if (name == "int4" || name == "integer" || name == "serial") return exact<std::int32_t>(cell);
  if (name == "int2" || name == "smallint") return exact<std::int16_t>(cell);
  return std::nullopt;
}

std::optional<double> float_of(std::string_view name, std::string_view cell) {
  if (name == "float8" || name == "double precision") {
    if (auto bits = exact<std::uint64_t>(cell)) return std::bit_cast<double>(*bits);
  } else if (name == "float4" || name == "real") {
    // A plain cast would turn the float4 0.1 into 0.10000000149011612; this conversion gives 0.1.
    if (auto bits = exact<std::uint32_t>(cell)) return float32_to_float64(std::bit_cast<float>(*bits));
  }
  return std::nullopt;
}

std::optional<bool> bool_of(std::string_view cell) {
  if (cell.size() != 1) return std::nullopt;
  return cell[0] != 0;
}

bool is_text_name(std::string_view n) {
  return n == "text" || n == "char" || n == "name" || n == "bpchar" || n == "varchar" || n == "character varying";
}
bool is_int_name(std::string_view n) {
  return n == "int2" || n == "int4" || n == "int8" || n == "smallint" || n == "integer" || n == "bigint";
}
bool is_float_name(std::string_view n) {
  return n == "real" || n == "float4" || n == "float8" || n == "double precision";
}
bool is_bool_name(std::string_view n) { return n == "bool" || n == "boolean"; }

// The bytes as text when they are UTF-8 without zero bytes.
std::optional<std::string> utf8_text(std::string_view bytes) {
  // The conversion may return a different text for bytes that are not clean UTF-8, so only a
  // result equal to the input counts. std::get relies on the conversion always yielding a string.
  Value v = bytes_to_text_value(bytes);
  auto& s = std::get<std::string>(v);
  if (s.size() == bytes.size() && std::string_view(s) == bytes) return std::move(s);
  return std::nullopt;
}

// Declared ahead because the array text writer calls it for its elements.
Value scalar_value(std::string_view type_name, std::string_view cell);

struct ArrayHeader {
  std::int32_t dims = 0;
  bool has_nulls = false;
  std::vector<std::int32_t> sizes;
  std::vector<std::int32_t> lower_bounds;
};

// The server's limits: six dimensions, and fewer elements than fit in 1 GiB of pointers.
constexpr std::int32_t kMaxDimensions = 6;
constexpr std::uint64_t kMaxElements = (std::uint64_t{1} << 30) / 8;

// The header, with its declared element count checked against the bytes that follow
// it (each element takes at least its 4-byte length), so that nothing is built for a
// cell that cannot hold what it declares.
std::expected<ArrayHeader, std::string> array_header(BinaryReader& r) {
  ArrayHeader h;
  auto dims = r.read<std::int32_t>();
  auto flags = r.read<std::int32_t>();
  // Read to step past the element's type id; the decoder is chosen by the type name instead.
  auto elem = r.read<std::uint32_t>();
  if (!dims || !flags || !elem) return std::unexpected(std::string("array cell too short for its header"));
  if (*dims < 0 || *dims > kMaxDimensions)
    return std::unexpected(fmt::format("array cell declares {} dimensions", *dims));
  h.dims = *dims;
  h.has_nulls = *flags != 0;
  // No dimensions means an empty array, so the product starts at 0 in that case.
  std::uint64_t count = h.dims == 0 ? 0 : 1;
  for (int i = 0; i < h.dims; ++i) {
    auto size = r.read<std::int32_t>();
    auto lower = r.read<std::int32_t>();
    if (!size || !lower) return std::unexpected(std::string("array cell too short for its dimensions"));
    if (*size <= 0) return std::unexpected(fmt::format("array cell declares a dimension of {} elements", *size));
    count *= static_cast<std::uint64_t>(*size);
    // Checked inside the loop, which also keeps the product from overflowing: at most 2^27 times a
    // size below 2^31 stays far under 64 bits.
    if (count > kMaxElements) return std::unexpected(std::string("array cell declares too many elements"));
    h.sizes.push_back(*size);
    h.lower_bounds.push_back(*lower);
  }
  const std::size_t left = r.bytes.size() - r.pos;
  // A 2 by 3 array declares 6 elements, so at least 24 bytes must follow its dimensions.
  if (count * 4 > left)
    return std::unexpected(fmt::format("array cell declares {} elements but holds {} bytes for them", count, left));
  return h;
}

// A one-dimensional array without NULLs of the element type, as a JSON list.
std::optional<Json> array_list(std::string_view elem, std::string_view cell) {
  BinaryReader r{cell};
  auto h = array_header(r);
  // None is not an error here: the caller goes on to array_text, which either writes the array as
  // text or reports what is wrong. NULL elements are recognised below by their negative length,
  // not by the header's flag.
  if (!h || h->dims > 1 || (h->dims == 1 && h->lower_bounds[0] != 1)) return std::nullopt;
  Json list = Json::array();
  const std::int32_t count = h->dims == 0 ? 0 : h->sizes[0];
  for (std::int32_t i = 0; i < count; ++i) {
    auto len = r.read<std::int32_t>();
    if (!len || *len < 0) return std::nullopt;
    auto item = r.take(static_cast<std::size_t>(*len));
    if (!item) return std::nullopt;
    // Element types outside these four groups, such as numeric or uuid, end in the last branch and
    // get the text form. An empty array becomes an empty list whatever its element type, as the
    // loop does not run.
    if (is_text_name(elem)) {
      auto text = utf8_text(*item);
      if (!text) return std::nullopt;
      list.push_back(std::move(*text));
    } else if (is_int_name(elem)) {
      auto v = int_of(elem, *item);
      if (!v) return std::nullopt;
      list.push_back(*v);
    } else if (is_float_name(elem)) {
      auto v = float_of(elem, *item);
      if (!v) return std::nullopt;
      // JSON has no NaN or infinity, so such elements become null in the list.
      if (std::isfinite(*v)) list.push_back(*v); else list.push_back(nullptr);
    } else if (is_bool_name(elem)) {
      auto v = bool_of(*item);
      if (!v) return std::nullopt;
      list.push_back(*v);
    } else {
      return std::nullopt;
    }
  }
  if (!r.at_end()) return std::nullopt;
  return list;
}

// The white space of the server's array reader.
bool is_array_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An element as the server writes it: in double quotes when empty, when it reads as
// NULL in any case, or when it holds a brace, the delimiter, a quote, a backslash or
// white space; quotes and backslashes escaped inside.
std::string quote_array_item(std::string text) {
  bool quote = text.empty() || (ascii_iequals(text, "null"));
  for (char c : text) {
    if (c == '{' || c == '}' || c == ',' || c == '"' || c == '\\' || is_array_space(c)) quote = true;
  }
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Writes one dimension and calls itself for the next. All levels share one reader, because the
// cell stores its elements in reading order with the last dimension running fastest: sizes 2 and 3
// give {{1,2,3},{4,5,6}}. At least one dimension is required, which array_text ensures. After an
// error, out holds a partial text that must be dropped.
std::expected<void, std::string> array_items_text(BinaryReader& r, std::string_view elem, const ArrayHeader& h,
                                                   std::size_t dim, std::string& out) {
  out += '{';
  for (std::int32_t i = 0; i < h.sizes[dim]; ++i) {
    if (i > 0) out += ',';
    if (dim + 1 < h.sizes.size()) {
      if (auto inner = array_items_text(r, elem, h, dim + 1, out); !inner) return inner;
      continue;
    }
    auto len = r.read<std::int32_t>();
    if (!len) return std::unexpected(std::string("array cell ends inside its elements"));
    // A negative length marks a NULL, written without quotes. A text element that reads NULL gets
    // quotes, so the two stay distinct.
    if (*len < 0) {
      out += "NULL";
      continue;
    }
    auto item = r.take(static_cast<std::size_t>(*len));
    if (!item) return std::unexpected(std::string("array cell ends inside its elements"));
    Value v = scalar_value(elem, *item);
    // scalar_value returns Null for bytes it cannot decode; writing that as NULL would pass a
    // broken element off as a missing one. The number counts from 1 within the innermost
    // dimension.
    if (is_null(v)) return std::unexpected(fmt::format("array element {} is not a valid {}", i + 1, elem));
    out += quote_array_item(value_to_text(v));
  }
  out += '}';
  return {};
}

// PostgreSQL's text form of an array the list read refused (NULLs, several dimensions,
// lower bounds other than 1, which the text names as the server does: "[0:1]={...}").
std::expected<std::string, std::string> array_text(std::string_view elem, std::string_view cell) {
  BinaryReader r{cell};
  auto h = array_header(r);
  if (!h) return std::unexpected(h.error());
  if (h->dims == 0) return r.at_end() ? std::expected<std::string, std::string>("{}")
                                      : std::unexpected(std::string("empty array cell holds more bytes"));
  std::string out;
  bool bounds = false;
  for (std::int32_t lower : h->lower_bounds) bounds = bounds || lower != 1;
  if (bounds) {
    // One lower bound other than 1 makes all dimensions show theirs. Lower bound 0 with 2 elements
    // gives [0:1]; the upper bound is computed in 64 bits because the sum can pass the 32-bit
    // range.
    for (std::size_t d = 0; d < h->sizes.size(); ++d)
      out += fmt::format("[{}:{}]", h->lower_bounds[d],
                         static_cast<std::int64_t>(h->lower_bounds[d]) + h->sizes[d] - 1);
    out += '=';
  }
  if (auto items = array_items_text(r, elem, *h, 0, out); !items) return std::unexpected(items.error());
  if (!r.at_end()) return std::unexpected(std::string("array cell holds more bytes than its elements"));
  return out;
}

// Strips all bracket pairs, so "int4[][]" gives "int4"; the real number of dimensions comes from
// the cell's header.
std::string_view element_name(std::string_view name) {
  while (name.ends_with("[]")) name.remove_suffix(2);
  return name;
}

// A Decimal is used only when it prints back as exactly the same text. Otherwise the text itself
// is kept, so no digit is lost.
Value exact_numeric(const std::string& text) {
  auto d = decimal_parse_plain(text);
  if (d && decimal_to_text(*d) == text) return Value(*d);
  return Value(text);
}

// None means that the name has no decoder here or that the cell does not fit it; scalar_value then
// tries the bytes as text.
std::optional<Value> typed_value(std::string_view name, std::string_view cell) {
  if (is_int_name(name) || name == "serial" || name == "bigserial") {
    if (auto v = int_of(name, cell)) return Value(*v);
  } else if (name == "bool") {
    if (auto v = bool_of(cell)) return Value(*v);
  } else if (name == "json" || name == "jsonb") {
    std::string_view text = cell;
    if (name == "jsonb") {
      // Binary jsonb is a version byte, 1, followed by the JSON text. Another version is not
      // parsed.
      if (text.empty() || text[0] != 1) return std::nullopt;
      text.remove_prefix(1);
    }
    // With exceptions turned off, invalid JSON comes back as a discarded document and falls
    // through to the text attempt.
    Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_discarded()) return Value(std::move(doc));
  } else if (name == "float4" || name == "float8") {
    if (auto v = float_of(name, cell)) return Value(*v);
  } else if (name == "numeric" || name == "decimal") {
    auto text = pg_numeric_text(cell);
    // Returns Null directly, so that malformed packed digits are not tried as text.
    if (!text) return Value(Null{});
    return exact_numeric(*text);
  } else if (name == "time") {
    // Microseconds since midnight. The upper bound is included because the server allows 24:00:00.
    if (auto v = exact<std::int64_t>(cell); v && *v >= 0 && *v <= 86'400'000'000) return Value(db_time_from_micros(*v));
  } else if (name == "uuid") {
    if (cell.size() == 16) {
      std::string hex;
      for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 hex
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
        hex += fmt::format("{:02x}", static_cast<unsigned char>(cell[i]));
      }
      return Value(std::move(hex));
    }
  } else if (name == "date") {
    auto v = exact<std::int32_t>(cell);
    // The two extremes are the server's infinity and -infinity, not day counts. They skip the
    // conversion and end as Null, since their bytes are not UTF-8 text.
    if (v && *v != std::numeric_limits<std::int32_t>::max() && *v != std::numeric_limits<std::int32_t>::min())
      return Value(Date{db_date_from_days(*v)});
  } else if (name == "bytea") {
    return bytes_to_text_value(cell);
  } else if (name == "timestamp" || name == "timestamptz") {
    auto v = exact<std::int64_t>(cell);
    // The extremes mean infinity here too. The name decides between a time without a zone and one
    // in UTC.
    if (v && *v != std::numeric_limits<std::int64_t>::max() && *v != std::numeric_limits<std::int64_t>::min())
      return Value(DateTime{name == "timestamp" ? db_naive_from_micros(*v) : db_utc_from_micros(*v)});
  }
  return std::nullopt;
}

}  // namespace

// The number is stored in groups of four decimal digits, and weight is the power of 10000 of the
// first group. 12345.67 has groups 1, 2345 and 6700, weight 1 and scale 2: the whole part is "1"
// then "2345", and the fraction "6700" is cut to "67".
std::optional<std::string> pg_numeric_text(std::string_view packed) {
  BinaryReader r{packed};
  if (packed.size() < 8) return std::nullopt;
  // The size check above covers these four 16-bit fields, so the reads cannot come back empty.
  const auto count = *r.read<std::uint16_t>();
  const auto weight = *r.read<std::int16_t>();
  const auto sign = *r.read<std::uint16_t>();
  const auto scale = *r.read<std::uint16_t>();
  // The special values are settled by the sign field alone, before any digits are read.
  if (sign == 0xC000) return "NaN";
  if (sign == 0xD000) return "Infinity";
  if (sign == 0xF000) return "-Infinity";
  if (sign != 0x0000 && sign != 0x4000) return std::nullopt;
  if (count & 0x8000) return std::nullopt;
  std::vector<std::uint16_t> digits;
  for (unsigned i = 0; i < count; ++i) {
    auto d = r.read<std::uint16_t>();
    // A group of 10000 or more would print five digits and shift the places after it.
    if (!d || *d >= 10000) return std::nullopt;
    digits.push_back(*d);
  }
  // Groups outside the stored ones count as zero, because the server leaves out zero groups at
  // both ends: 10000 is the single group 1 with weight 1, printed as "1" and "0000".
  auto digit = [&](long i) -> unsigned { return i >= 0 && i < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(i)] : 0; };
  std::string out;
  if (weight < 0) {
    out = "0";
  } else {
    // The first group has no leading zeros; the later ones are padded to four places.
    out = std::to_string(digit(0));
    for (long i = 1; i <= weight; ++i) out += fmt::format("{:04}", digit(i));
  }
  if (scale > 0) {
    std::string fraction;
    // Starts right after the units group, at a negative index for small numbers. 0.00005 is group
    // 5000 with weight -2 and scale 5: index -1 gives "0000", index 0 gives "5000", and the cut
    // leaves "00005".
    for (long i = weight + 1; fraction.size() < scale; ++i) fraction += fmt::format("{:04}", digit(i));
    fraction.resize(scale);
    out += "." + fraction;
  }
  if (sign == 0x4000) out.insert(out.begin(), '-');
  return out;
}

namespace {

// A cell of any type but an array; Null when its bytes are not what the type writes.
Value scalar_value(std::string_view type_name, std::string_view cell) {
  if (auto v = typed_value(type_name, cell)) return std::move(*v);
  if (auto text = utf8_text(cell)) return Value(std::move(*text));
  return Value(Null{});
}

}  // namespace

std::expected<Value, std::string> pg_column_value(std::string_view type_name, std::optional<std::string_view> cell) {
  if (!cell) return Value(Null{});
  if (!type_name.ends_with("[]")) return scalar_value(type_name, *cell);
  const std::string_view elem = element_name(type_name);
  if (auto list = array_list(elem, *cell)) return json_to_value(std::move(*list));
  auto text = array_text(elem, *cell);
  if (!text) return std::unexpected(std::move(text.error()));
  return Value(std::move(*text));
}

// Arrays are judged by their element type. Names here without a branch in typed_value, such as
// text or citext, rely on the UTF-8 fallback, so a type whose binary form is not plain text needs
// a decoder there before it is added.
bool pg_binary_decodable(std::string_view name) {
  name = element_name(name);
  static constexpr std::string_view kNames[] = {"int2",  "int4",  "int8",    "bool",      "json",        "jsonb",
                                                "float4", "float8", "numeric", "time",      "uuid",        "date",
                                                "bytea", "timestamp", "timestamptz", "text", "varchar", "bpchar",
                                                "name",  "char",  "citext",  "unknown"};
  for (auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

Value pg_text_column_value(std::string_view name, std::optional<std::string_view> cell) {
  if (!cell) return Value(Null{});
  std::string_view text = *cell;
  if (is_int_name(name)) {
    std::int64_t i = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), i);
    // The whole text must be used up: "12a" or a number beyond 64 bits stays a string.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(i);
  } else if (name == "bool") {
    return Value(text == "t");
  } else if (name == "float4" || name == "float8") {
    if (text == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
    if (text == "Infinity") return Value(std::numeric_limits<double>::infinity());
    if (text == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(d);
  } else if (name == "numeric") {
    // The same round-trip rule as for binary cells, so both forms of a numeric give the same kind
    // of value.
    return exact_numeric(std::string(text));
  } else if (name == "json" || name == "jsonb") {
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_discarded()) return Value(std::move(j));
  } else if (name == "date") {
    return Value(Date{std::string(text)});
  } else if (name == "timestamp") {
    // Hex form, two digits a byte after the two-character prefix, hence the even length: \x4869
    // gives the bytes of "Hi".
    return Value(DateTime{std::string(text)});
  } else if (name == "bytea" && text.starts_with("\\x") && text.size() % 2 == 0) {
    std::string bytes;
    for (std::size_t i = 2; i < text.size(); i += 2) {
      unsigned byte = 0;
      auto r = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
      // One bad pair returns the cell as received, not a half-decoded value.
      if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return Value(std::string(text));
      bytes += static_cast<char>(byte);
    }
    return bytes_to_text_value(bytes);
  }
  // Also reached by names without a branch above, such as uuid, time, timestamptz and arrays.
  return Value(std::string(text));
}

}  // namespace kx
