#include "engine/values/value_text.hpp"

#include <charconv>
#include <cmath>

#include "engine/json/json_writer.hpp"

namespace kx {

std::string float_to_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation of a double needs at most 1 + 309 integer digits, or "0." plus
  // 323 zeros and 17 digits for the smallest subnormals.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string value_to_text(const Value& v) {
  struct ToText {
    std::string operator()(Null) const { return {}; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, i);
      return std::string(buf, res.ptr);
    }
    std::string operator()(double d) const { return float_to_text(d); }
    std::string operator()(const Decimal& d) const { return decimal_to_text(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Date& d) const { return d.text; }
    std::string operator()(const DateTime& d) const { return d.text; }
    std::string operator()(const Json& j) const { return json_dump(j); }
  };
  return std::visit(ToText{}, v);
}

}  // namespace kx
