/*
 * Reads a Value's text as a date-time by handing it to the date_parse readers, and measures the
 * gap between two such readings; a value that does not read becomes none or Null.
 */
#include "engine/expr/date_conversions.hpp"

#include <string>

#include "engine/expr/time_zones.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

std::optional<std::string_view> date_text(const Value* v) {
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* d = std::get_if<Date>(v)) return d->text;
  if (const auto* dt = std::get_if<DateTime>(v)) return dt->text;
  return std::nullopt;
}

std::optional<LocalDateTime> arg_datetime(const Value* v) {
  auto text = date_text(v);
  if (!text) return std::nullopt;
  return parse_datetime_lenient(*text);
}

std::optional<OffsetDateTime> datetime_from_text_in_zone(const Value* v, const date::time_zone* zone) {
  auto text = date_text(v);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*text);
  // RFC 3339 goes first because the lenient reader also accepts it but keeps only the wall time,
  // which would then be placed in `zone`.
  if (auto rfc = parse_rfc3339(trimmed)) return rfc;
  auto local = parse_datetime_lenient(trimmed);
  if (!local) return std::nullopt;
  return place_in_zone(*local, zone);
}

Value whole_units_between(const Value* first, const Value* second, std::int64_t seconds_per_unit) {
  auto a = arg_datetime(first);
  auto b = arg_datetime(second);
  if (!a || !b || seconds_per_unit <= 0) return Null{};
  // 128 bits are needed: nanoseconds in 64 bits span only about 292 years either side of the
  // epoch.
  auto nanos_of = [](const LocalDateTime& t) {
    return (static_cast<__int128>(t.days) * 86400 + t.seconds) * 1000000000 + t.nanos;
  };
  // Truncation happens twice: 86399.5 seconds become 86399, then 0 days.
  const __int128 whole_seconds = (nanos_of(*b) - nanos_of(*a)) / 1000000000;
  return static_cast<std::int64_t>(whole_seconds / seconds_per_unit);
}

}  // namespace kx
