#include "engine/values/value_untagged.hpp"

#include <limits>

#include "engine/json/json_reader.hpp"

namespace kx {

namespace {

// A string is a Decimal when the decimal facility reads it, in plain notation first
// and then in scientific notation ("1e3"); the scale read is kept.
bool decimal_from_text(const std::string& s, Decimal& out) {
  if (auto d = decimal_parse(s)) {
    out = *d;
    return true;
  }
  return false;
}

}  // namespace

bool read_untagged_value(JsonSource& src, Value& out) {
  Json held;
  // Objects are held with repeated keys merged (first position, last value), as the
  // Json variant keeps them.
  if (!src.take_json(held)) return false;
  switch (held.type()) {
    case Json::value_t::null: out = Null{}; return true;
    case Json::value_t::boolean: out = held.get<bool>(); return true;
    case Json::value_t::number_integer: out = held.get<std::int64_t>(); return true;
    case Json::value_t::number_unsigned: {
      const auto u = held.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(u);
      } else {
        out = static_cast<double>(u);
      }
      return true;
    }
    case Json::value_t::number_float: out = held.get<double>(); return true;
    case Json::value_t::string: {
      auto& s = held.get_ref<std::string&>();
      Decimal d;
      if (decimal_from_text(s, d)) {
        out = d;
      } else {
        out = std::move(s);
      }
      return true;
    }
    case Json::value_t::array:
    case Json::value_t::object: out = std::move(held); return true;
    default: break;
  }
  return src.fail("data did not match any variant of untagged enum Value");
}

std::expected<Value, std::string> read_untagged_value_text(std::string_view text) {
  JsonTextReader reader(text);
  Value out;
  if (!read_untagged_value(reader, out) || !reader.finish()) return std::unexpected(reader.error().text());
  return out;
}

}  // namespace kx
