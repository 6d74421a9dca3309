/*
 * Turns a JSON value or an engine value into a kind and payload that the chosen dialect can bind.
 * In `bind_json_value` the switch settles scalars by their JSON type; objects and arrays pass on
 * to the marker checks and, if no marker matches, become JSON text. `bind_source_value` makes the
 * same choice by the alternative held in the variant. The field that matches `kind` carries the
 * value, and the others keep their zero defaults.
 */
#include "connect/sql/bind_value.hpp"

#include "engine/values/decimal.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Returns a pointer into `v`, so it lives no longer than `v`. The marker must be the sole member
// and hold a string; an object with a second member is ordinary JSON.
const std::string* marker(const Json& v, const char* key) {
  if (!v.is_object() || v.size() != 1) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

BindValue text_of(std::string t) { return {BindKind::text, false, 0, 0, std::move(t)}; }

}  // namespace

BindValue bind_json_value(const Json& v, std::string_view dialect) {
  const bool lite = dialect == "sqlite";
  const bool pg = dialect == "postgresql";
  switch (v.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean:
      if (lite) return {BindKind::integer, false, v.get<bool>() ? 1 : 0, 0, {}};
      return {BindKind::boolean, v.get<bool>(), 0, 0, {}};
    case Json::value_t::number_integer: return {BindKind::integer, false, v.get<std::int64_t>(), 0, {}};
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // 9223372036854775807 still fits `i`. One more, 9223372036854775808, becomes a double for
      // SQLite and the decimal digits for the other dialects.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return {BindKind::integer, false, static_cast<std::int64_t>(u), 0, {}};
      if (lite) return {BindKind::floating, false, 0, static_cast<double>(u), {}};
      return {BindKind::decimal, false, 0, 0, std::to_string(u)};
    }
    case Json::value_t::number_float: return {BindKind::floating, false, 0, v.get<double>(), {}};
    case Json::value_t::string: return text_of(v.get<std::string>());
    default: break;
  }
  if (const std::string* d = marker(v, "$kx_decimal")) {
    if (lite || d->empty()) return text_of(*d);
    auto parsed = decimal_parse(*d);
    // Text that does not parse as a decimal is bound unchanged instead of failing the row.
    if (!parsed) return text_of(*d);
    return {BindKind::decimal, false, 0, 0, decimal_to_text(*parsed)};
  }
  if (const std::string* j = marker(v, "$kx_json")) {
    // Malformed JSON text is bound as plain text, since typed JSON must parse.
    if (pg && Json::accept(*j)) return {BindKind::json, false, 0, 0, *j};
    return text_of(*j);
  }
  if (pg) return {BindKind::json, false, 0, 0, v.dump()};
  return text_of(v.dump());
}

BindValue bind_source_value(const Value& value, std::string_view dialect) {
  const bool lite = dialect == "sqlite";
  return std::visit(
      [&](const auto& v) -> BindValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          if (lite) return {BindKind::integer, false, v ? 1 : 0, 0, {}};
          return {BindKind::boolean, v, 0, 0, {}};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return {BindKind::integer, false, v, 0, {}};
        } else if constexpr (std::is_same_v<T, double>) {
          return {BindKind::floating, false, 0, v, {}};
        } else if constexpr (std::is_same_v<T, Decimal>) {
          return {lite ? BindKind::text : BindKind::decimal, false, 0, 0, decimal_to_text(v)};
        } else if constexpr (std::is_same_v<T, Json>) {
          return {dialect == "postgresql" ? BindKind::json : BindKind::text, false, 0, 0, v.dump()};
        } else {
          // Passes the whole variant, not `v`, because this branch serves several alternatives.
          return text_of(value_to_text(value));
        }
      },
      value);
}

}  // namespace kx
