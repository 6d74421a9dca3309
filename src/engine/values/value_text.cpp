/*
 * Formats scalars into a caller's buffer or views the text a Value already holds. The owning
 * functions run the same code on a local buffer and copy the result, so both forms agree. Json
 * alone goes through the JSON writer.
 */
#include "engine/values/value_text.hpp"

#include <charconv>
#include <cmath>

#include "engine/json/json_writer.hpp"

namespace kx {
namespace {

std::string_view float_chars(double d, ValueTextBuffer& buffer) {
  // Non-finite values are answered with literals, so a NaN loses its sign.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char* const start = buffer.bytes;
  // With no precision given, to_chars writes the shortest digits that read back the same. The
  // longest result, about 343 characters, fits the buffer, so the error code is not consulted.
  const auto res = std::to_chars(start, start + sizeof buffer.bytes, d, std::chars_format::fixed);
  return std::string_view(start, static_cast<std::size_t>(res.ptr - start));
}

}  // namespace

std::string float_to_text(double d) {
  ValueTextBuffer buffer;
  return std::string(float_chars(d, buffer));
}

std::optional<std::string_view> value_text_view(const Value& v, ValueTextBuffer& buffer) {
  char* const start = buffer.bytes;
  switch (value_kind(v)) {
    case ValueKind::Null:
      // An empty view, not nullopt: a Null has the same text as an empty String.
      return std::string_view();
    case ValueKind::Bool:
      return std::get<bool>(v) ? std::string_view("true") : std::string_view("false");
    case ValueKind::Int: {
      const auto res = std::to_chars(start, start + sizeof buffer.bytes, std::get<std::int64_t>(v));
      return std::string_view(start, static_cast<std::size_t>(res.ptr - start));
    }
    case ValueKind::Float:
      return float_chars(std::get<double>(v), buffer);
    case ValueKind::Decimal:
      // decimal_to_chars returns the end of what it wrote, so the distance from `start` is the
      // length.
      return std::string_view(
          start, static_cast<std::size_t>(decimal_to_chars(std::get<Decimal>(v), start) - start));
    case ValueKind::String:
      return std::string_view(std::get<std::string>(v));
    case ValueKind::Date:
      return std::string_view(std::get<Date>(v).text);
    case ValueKind::DateTime:
      return std::string_view(std::get<DateTime>(v).text);
    case ValueKind::Json:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string value_to_text(const Value& v) {
  if (const auto* j = std::get_if<Json>(&v)) return json_dump(*j);
  ValueTextBuffer buffer;
  // The dereference holds because Json, the one kind without a view, has returned above. The copy
  // is needed because the view may point into the local buffer.
  return std::string(*value_text_view(v, buffer));
}

}  // namespace kx
