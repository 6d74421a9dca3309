/*
 * Chooses how values are sent to the driver as statement parameters, and turns text read back into
 * a JSON scalar. Engine booleans, integers and floats keep a native form and other non-null kinds
 * become text; JSON values are tested by type in a fixed order, with marked decimals, timestamps
 * and dates getting forms of their own. A parameter owns its data, and binding uses the addresses
 * of its fields, so it must outlive the execution.
 */
#include "connect/odbc/odbc_params.hpp"

#include <charconv>
#include <limits>

#include "connect/odbc/odbc_environment.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

OdbcParam wide(std::string_view text) {
  OdbcParam p;
  p.form = OdbcParamForm::wide_text;
  p.text = utf8_to_utf16(text);
  return p;
}

OdbcParam decimal_text(const std::string& s) {
  OdbcParam p;
  p.form = OdbcParamForm::decimal_text;
  p.text = utf8_to_utf16(s);
  // Precision and scale are counted from the text. "-012.50" loses its sign and leading zero for
  // the count: two whole digits plus scale 2 give precision 4. "0" counts no digit and is raised
  // to 1. The bound text itself stays as given.
  std::string_view t = trim(s);
  while (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  const std::size_t dot = t.find('.');
  const std::string_view whole = dot == std::string_view::npos ? t : t.substr(0, dot);
  const std::size_t scale = dot == std::string_view::npos ? 0 : t.size() - dot - 1;
  std::size_t zeros = 0;
  while (zeros < whole.size() && whole[zeros] == '0') ++zeros;
  std::size_t precision = whole.size() - zeros + scale;
  p.precision = static_cast<std::uint32_t>(precision == 0 ? 1 : precision);
  p.scale = static_cast<std::int16_t>(scale);
  return p;
}

}  // namespace

std::vector<OdbcParam> values_to_odbc_params(const std::vector<Value>& values) {
  std::vector<OdbcParam> out;
  out.reserve(values.size());
  for (const Value& v : values) {
    OdbcParam p;
    switch (value_kind(v)) {
      case ValueKind::Null: break;
      case ValueKind::Bool:
        p.form = OdbcParamForm::bit;
        p.bit = std::get<bool>(v);
        break;
      case ValueKind::Int:
        p.form = OdbcParamForm::int64;
        p.i = std::get<std::int64_t>(v);
        break;
      case ValueKind::Float:
        p.form = OdbcParamForm::float64;
        p.f = std::get<double>(v);
        break;
      default: p = wide(value_to_text(v)); break;
    }
    out.push_back(std::move(p));
  }
  return out;
}

OdbcParam json_to_odbc_param(const Json& v) {
  OdbcParam p;
  if (v.is_object()) {
    // A marker counts only as the sole key with a string value; an object with a second key is
    // sent whole as JSON text.
    if (v.size() == 1) {
      auto it = v.begin();
      if (it.key() == "$kx_decimal" && it.value().is_string()) return decimal_text(it.value().get<std::string>());
      if (it.key() == "$kx_json" && it.value().is_string()) return wide(it.value().get_ref<const std::string&>());
    }
    return wide(v.dump());
  }
  if (v.is_null()) return p;
  if (v.is_boolean()) {
    p.form = OdbcParamForm::bit;
    p.bit = v.get<bool>();
    return p;
  }
  // Tested ahead of the signed case because a value above the signed maximum needs a double:
  // 18446744073709551615 is sent as 18446744073709551616.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      p.form = OdbcParamForm::int64;
      p.i = static_cast<std::int64_t>(u);
    } else {
      p.form = OdbcParamForm::float64;
      p.f = static_cast<double>(u);
    }
    return p;
  }
  if (v.is_number_integer()) {
    p.form = OdbcParamForm::int64;
    p.i = v.get<std::int64_t>();
    return p;
  }
  if (v.is_number()) {
    p.form = OdbcParamForm::float64;
    p.f = v.get<double>();
    return p;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // Trimming serves the date tests only: a string that is no date is bound with its spaces.
    const std::string_view t = trim(s);
    if (auto dt = parse_sql_datetime(t)) {
      p.form = OdbcParamForm::timestamp;
      p.when = *dt;
      return p;
    }
    if (t.size() == 10)
      if (auto d = parse_sql_date(t)) {
        p.form = OdbcParamForm::date;
        p.when = *d;
        return p;
      }
    return wide(s);
  }
  return wide(v.dump());
}

Json text_to_json_scalar(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) {
    // from_chars takes a minus but no plus, so "+007" is cut to "007" and gives 7. A value out of
    // range, such as 9223372036854775808, falls through to the string.
    std::string_view t = text.front() == '+' ? text.substr(1) : text;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && end == t.data() + t.size()) return v;
  }
  return std::string(text);
}

}  // namespace kx
