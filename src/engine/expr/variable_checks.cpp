/*
 * Turns the manifest's variables object into typed declarations and tests texts against them.
 * Parsing goes through the declarations in manifest order and stops at the first error. Within one
 * declaration the constraints are read first, and the default value then goes through the same
 * check that configuration values get, so a declaration that comes out of parsing has a default
 * that satisfies it. Errors travel up as message texts in std::expected, and no state is kept
 * between calls.
 */
#include "engine/expr/variable_checks.hpp"

#include "engine/text/debug_quoted.hpp"
#include <fmt/format.h>
#include <re2/re2.h>

#include <cmath>

#include "engine/expr/conversions.hpp"
#include "engine/expr/regex_translate.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// A key outside this list makes the declaration fail, so a constraint this code does not know is
// reported rather than silently ignored.
constexpr std::string_view kKnownKeys[] = {"type", "default", "allowed", "min", "max", "pattern"};

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A bound as a plain decimal number: 1.0 as 1, never an exponent.
std::string plain_number(double d) {
  // fmt switches to exponent form for large and small magnitudes; the code below then moves the
  // decimal point by hand. 1e+20 has digits "1" and point 1 + 20 = 21, giving 1 and twenty zeros;
  // 1.5e-07 has digits "15" and point 1 - 7 = -6, giving 0.00000015.
  std::string s = fmt::format("{}", d);
  const std::size_t e = s.find_first_of("eE");
  if (e != std::string::npos) {
    const int exponent = std::stoi(s.substr(e + 1));
    std::string mantissa = s.substr(0, e);
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    int point = 0;  // digits before the decimal point
    bool seen_point = false;
    for (char c : mantissa) {
      if (c == '.') {
        seen_point = true;
        continue;
      }
      digits += c;
      if (!seen_point) ++point;
    }
    point += exponent;
    std::string plain;
    if (point <= 0) {
      plain = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      plain = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
      plain = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    s = (negative ? "-" : "") + plain;
  }
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

bool has_control_characters(std::string_view value) {
  for (std::size_t pos = 0; pos < value.size();) {
    const Utf8Char ch = utf8_next(value, pos);
    // Covers C0 (tab and line ends included), DEL and C1. Invalid UTF-8 is stepped over here, not
    // reported.
    if (ch.valid && (ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F))) return true;
    pos += ch.length;
  }
  return false;
}

std::optional<VariableType> type_named(std::string_view name) {
  if (name == "string") return VariableType::String;
  if (name == "number") return VariableType::Number;
  if (name == "boolean") return VariableType::Boolean;
  if (name == "json") return VariableType::Json;
  return std::nullopt;
}

std::expected<VariableDecl, std::string> read_declaration(const std::string& name, const Json& d) {
  if (!d.is_object()) return fail(fmt::format("variable {}: invalid declaration", name));
  for (const auto& [key, _] : d.items()) {
    bool known = false;
    for (std::string_view k : kKnownKeys) known = known || key == k;
    if (!known)
      return fail(fmt::format("variable {}: unknown constraint \"{}\" (artifact for a newer runner)", name, key));
  }
  VariableDecl decl;
  const auto type_it = d.find("type");
  if (type_it == d.end() || !type_it->is_string())
    return fail(fmt::format("variable {}: unsupported type None", name));
  const auto& type_text = type_it->get_ref<const std::string&>();
  const auto type = type_named(type_text);
  if (!type) return fail(fmt::format("variable {}: unsupported type Some({})", name, debug_quoted(type_text)));
  decl.type = *type;

  const auto default_it = d.find("default");
  if (default_it == d.end() || !default_it->is_string())
    return fail(fmt::format("variable {}: default value (text) missing", name));
  decl.default_value = default_it->get<std::string>();

  // A null constraint counts as absent. An empty list is kept, and since no text is in it, the
  // default value fails below and the declaration is refused.
  if (const auto it = d.find("allowed"); it != d.end() && !it->is_null()) {
    if (!it->is_array()) return fail(fmt::format("variable {}: \"allowed\" must be a list", name));
    std::vector<std::string> allowed;
    for (const Json& e : *it) {
      if (!e.is_string()) return fail(fmt::format("variable {}: \"allowed\" must contain texts", name));
      allowed.push_back(e.get<std::string>());
    }
    decl.allowed = std::move(allowed);
  }

  // With min 5 and max 1 no number can pass, so such a declaration is refused through its default
  // value.
  for (const char* key : {"min", "max"}) {
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) continue;
    if (!it->is_number()) return fail(fmt::format("variable {}: \"{}\" must be a number", name, key));
    (std::string_view(key) == "min" ? decl.min : decl.max) = it->get<double>();
  }
  if ((decl.min || decl.max) && decl.type != VariableType::Number)
    return fail(fmt::format("variable {}: min/max apply only to the number type", name));

  if (const auto it = d.find("pattern"); it != d.end() && !it->is_null()) {
    if (!it->is_string()) return fail(fmt::format("variable {}: \"pattern\" must be a text", name));
    if (decl.type != VariableType::String)
      return fail(fmt::format("variable {}: pattern applies only to the string type", name));
    // The group makes the anchors hold for the whole pattern: a|b becomes ^(?:a|b)$ rather than
    // ^a|b$, where ^ belongs to a alone and $ to b.
    const std::string wrapped = translate_unicode_pattern(fmt::format("^(?:{})$", it->get_ref<const std::string&>()));
    re2::RE2::Options options;
    // RE2 would otherwise also write the error to its log; here it goes into the returned message.
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(wrapped, options);
    if (!re->ok()) return fail(fmt::format("variable {}: invalid pattern: {}", name, re->error()));
    // Copies of the declaration share one compiled pattern.
    decl.pattern = std::move(re);
  }

  // Has to come last, since it checks against the bounds, list and pattern stored above.
  if (auto checked = check_variable_value(name, decl, decl.default_value); !checked)
    return fail(fmt::format("{} (default value)", checked.error()));
  return decl;
}

}  // namespace

std::expected<VariableDecls, std::string> parse_manifest_variables(const Json& manifest) {
  VariableDecls decls;
  // A manifest that is no object, or whose variables are missing or null, gives an empty map and
  // no error.
  if (!manifest.is_object()) return decls;
  const auto it = manifest.find("variables");
  if (it == manifest.end() || it->is_null()) return decls;
  if (!it->is_object()) return fail("manifest.variables must be an object");
  for (const auto& [name, declaration] : it->items()) {
    auto decl = read_declaration(name, declaration);
    if (!decl) return fail(std::move(decl.error()));
    decls.insert_or_assign(name, std::move(*decl));
  }
  return decls;
}

std::expected<void, std::string> check_variable_value(std::string_view name, const VariableDecl& decl,
                                                      std::string_view value) {
  // This test and the next run for all types and before the type's own, so even a JSON text with
  // line breaks between its members is refused.
  if (has_control_characters(value))
    return fail(fmt::format("variable {}: the value contains control characters", name));
  if (value.find("${") != std::string_view::npos)
    return fail(fmt::format("variable {}: the value cannot contain ${{…}} references", name));
  switch (decl.type) {
    case VariableType::String: break;
    case VariableType::Number: {
      // Trimming serves the number parse alone: the allowed list below compares the untrimmed
      // text, so " 5" is a number but does not equal an allowed "5".
      const auto number = parse_f64(trim_unicode_white_space(value));
      if (!number) return fail(fmt::format("variable {}: \"{}\" is not a number", name, value));
      if (!std::isfinite(*number)) return fail(fmt::format("variable {}: \"{}\" is not a finite number", name, value));
      // Both bounds are inclusive: with min 1 and max 10, 10 passes and 10.5 fails. A missing
      // bound is shown as infinity.
      if ((decl.min && *number < *decl.min) || (decl.max && *number > *decl.max)) {
        return fail(fmt::format("variable {}: {} outside the allowed range [{}, {}]", name, value,
                                decl.min ? plain_number(*decl.min) : "-∞", decl.max ? plain_number(*decl.max) : "+∞"));
      }
      break;
    }
    case VariableType::Boolean:
      if (value != "true" && value != "false")
        return fail(fmt::format("variable {}: \"{}\" is not true/false", name, value));
      break;
    case VariableType::Json:
      // Parsed for validity alone; the parsed value is dropped.
      if (auto parsed = parse_json(value); !parsed)
        return fail(fmt::format("variable {}: invalid JSON: {}", name, parsed.error()));
      break;
  }
  if (decl.allowed) {
    bool found = false;
    for (const std::string& a : *decl.allowed) found = found || a == value;
    if (!found) {
      std::string joined;
      for (const std::string& a : *decl.allowed) joined += (joined.empty() ? "" : ", ") + a;
      return fail(fmt::format("variable {}: \"{}\" is not among the allowed values ({})", name, value, joined));
    }
  }
  // read_declaration sets a pattern for the string type alone, so for other types it is null here.
  if (decl.pattern && !re2::RE2::FullMatch(re2::StringPiece(value.data(), value.size()), *decl.pattern))
    return fail(fmt::format("variable {}: \"{}\" does not match the required format", name, value));
  return {};
}

}  // namespace kx
