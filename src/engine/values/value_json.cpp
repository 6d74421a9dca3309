/*
 * Maps each Value variant to a JSON type and back. The plain pair loses the variant of Decimal,
 * Date and DateTime, which come back as Float or String. The tagged pair handles the decimal
 * marker itself and leaves everything else to the plain pair, so only a Decimal at the top level
 * is tagged, not one inside a tree.
 */
#include "engine/values/value_json.hpp"

#include <cmath>
#include <limits>

namespace kx {

Value clone_value(const Value& v) { return v; }

Value json_to_value(Json json) {
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return Null{};
    case Json::value_t::boolean:
      return json.get<bool>();
    case Json::value_t::number_integer:
      return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      // Compared as unsigned, before the cast, so that 9223372036854775807 stays an Int while
      // 9223372036854775808 becomes a Float.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      return json.get<double>();
    case Json::value_t::string:
      return std::move(json.get_ref<std::string&>());
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      break;
  }
  // Names the Json alternative outright, so the tree is not converted to another one; binary
  // values end here too.
  return Value(std::in_place_type<Json>, std::move(json));
}

Json value_to_json(const Value& v) {
  struct ToJson {
    Json operator()(Null) const { return nullptr; }
    Json operator()(bool b) const { return b; }
    Json operator()(std::int64_t i) const {
      if (i >= 0) return static_cast<std::uint64_t>(i);
      return i;
    }
    Json operator()(double d) const {
      // JSON has no number for NaN or the infinities.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    Json operator()(const Decimal& d) const { return decimal_to_double(d); }
    Json operator()(const std::string& s) const { return s; }
    Json operator()(const Date& d) const { return d.text; }
    Json operator()(const DateTime& d) const { return d.text; }
    Json operator()(const Json& j) const { return j; }
  };
  return std::visit(ToJson{}, v);
}

Json value_to_json_tagged(const Value& v) {
  if (const auto* d = std::get_if<Decimal>(&v)) {
    Json marker = Json::object();
    marker[std::string(kDecimalMarker)] = decimal_to_text(*d);
    return marker;
  }
  return value_to_json(v);
}

Value json_to_value_tagged(Json json) {
  if (json.is_object() && json.size() == 1) {
    const auto it = json.begin();
    if (it.key() == kDecimalMarker && it.value().is_string()) {
      // Text that does not parse falls through, and the whole object is kept as Json. The iterator
      // points into `json`, which is moved from only after this block.
      if (auto d = decimal_parse_plain(it.value().get_ref<const std::string&>())) return *d;
    }
  }
  return json_to_value(std::move(json));
}

Variables variables_from_json(Json object) {
  Variables vars;
  if (!object.is_object()) return vars;
  for (auto& [name, member] : object.items()) {
    // Moves each member out of the by-value `object`, so subtrees are not copied when the caller
    // passed an rvalue.
    vars.insert_or_assign(name, json_to_value(std::move(member)));
  }
  return vars;
}

}  // namespace kx
