/*
 * Looks up a node's panel or resource value by key, converts it leniently and falls back to the
 * caller's default when it is absent or unusable. Text getters trim first, treat blank as absent,
 * and then expand secret references; the default itself is returned unexpanded. Getters that take
 * a default record it with the key before the lookup, so the record is made whichever value wins.
 * The spec is passed as const, yet its records of keys used and of unresolved secrets are written
 * to along the way.
 */
#include "engine/plan/settings_getters.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "engine/json/json_writer.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/secrets/secret_store.hpp"

namespace kx {

namespace {

// Matched exactly, case included. A key listed here gets its unresolved references recorded; a
// panel key left out is not expanded at all by resolve_secret_prop.
constexpr std::array<std::string_view, 10> kSecretKeys = {
    "token",       "password",    "smtpPass",      "authValue",         "hmacSecret",
    "bearerToken", "apiKeyValue", "keyPassphrase", "oauth2AccessToken", "oauth2ClientSecret"};

// The result points into `object`, so it is valid only while that object lives unchanged. Anything
// but an object counts as lacking the key.
const Json* find_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& [k, v] : object.items()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The trimmed, non-blank text of a scalar value; none otherwise.
std::optional<std::string> usable_text(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto text = prop_value_text(*value);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // Copied because the trimmed view points into the local `text`.
  return std::string(trimmed);
}

std::optional<std::uint64_t> parse_digits_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Checking each byte first rules out signs, spaces and fractions, so from_chars is left to
  // detect overflow: 18446744073709551615 is read, one more gives none.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> prop_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return std::string(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return json_dump(value);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> parse_lenient_u64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    // A Json built from a signed integer has this type even when it is not negative, so 5 is
    // accepted here and -5 is refused.
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    case Json::value_t::string: {
      std::string_view text = trim_unicode_white_space(value.get_ref<const std::string&>());
      // The sign goes after trimming and only once: " +42 " gives 42, while "+ 42" and "++42" fail
      // the digit check.
      if (!text.empty() && text.front() == '+') text.remove_prefix(1);
      return parse_digits_u64(text);
    }
    default:
      return std::nullopt;
  }
}

bool is_secret_prop_key(std::string_view key) {
  for (auto k : kSecretKeys) {
    if (k == key) return true;
  }
  return false;
}

std::string resolve_secret_prop(const NodeSpec& spec, std::string_view key, std::string_view text) {
  if (!is_secret_prop_key(key)) return std::string(text);
  std::vector<std::string> unresolved;
  std::string out = expand_secret_refs(text, unresolved);
  // What is recorded is the name of the reference, not the text around it.
  for (const std::string& name : unresolved) spec.unresolved_secrets.record(name);
  return out;
}

std::string get_prop_str(const NodeSpec& spec, std::string_view key, std::string_view default_text) {
  note_prop_default(spec, key, default_text);
  auto text = usable_text(get_prop(spec, key));
  if (!text) return std::string(default_text);
  return resolve_secret_prop(spec, key, *text);
}

// Records no default, since there is none: a missing, null, structured or blank value gives the
// error.
std::expected<std::string, std::string> require_prop_str(const NodeSpec& spec, std::string_view key) {
  auto text = usable_text(get_prop(spec, key));
  if (!text) return std::unexpected(fmt::format("required field '{}' missing or empty", key));
  return resolve_secret_prop(spec, key, *text);
}

std::uint64_t get_prop_u64(const NodeSpec& spec, std::string_view key, std::uint64_t default_value) {
  // The default is recorded as text, the same form the other getters use.
  note_prop_default(spec, key, std::to_string(default_value));
  const Json* value = get_prop(spec, key);
  if (value == nullptr) return default_value;
  return parse_lenient_u64(*value).value_or(default_value);
}

bool get_prop_bool(const NodeSpec& spec, std::string_view key, bool default_value) {
  note_prop_default(spec, key, default_value ? "true" : "false");
  const Json* value = get_prop(spec, key);
  if (value == nullptr) return default_value;
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: {
      const auto v = value->get<std::uint64_t>();
      // Numbers beyond the signed 64-bit range are treated as unusable rather than as true.
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return default_value;
      return v != 0;
    }
    case Json::value_t::string: {
      std::string word(trim_unicode_white_space(value->get_ref<const std::string&>()));
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // A blank text means false even when the default is true; only an unknown word such as
      // "maybe" gives the default. " Yes " is trimmed and lowered to "yes", so it reads as true.
      if (word.empty() || word == "0" || word == "false" || word == "no" || word == "off") return false;
      if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
      return default_value;
    }
    // Floats land here too, so 1.0 gives the default, not true.
    default:
      return default_value;
  }
}

std::string get_resource_str(const NodeSpec& spec, std::string_view key, std::string_view default_text) {
  spec.used_resource.record(key, default_text);
  auto text = usable_text(find_key(spec.resource, key));
  if (!text) return std::string(default_text);
  // Unlike a panel value, a resource text under an ordinary key is expanded as well, but without
  // recording what stays unresolved.
  if (!is_secret_prop_key(key)) return expand_secret_refs(*text);
  return resolve_secret_prop(spec, key, *text);
}

std::uint64_t get_resource_u64(const NodeSpec& spec, std::string_view key, std::uint64_t default_value) {
  spec.used_resource.record(key, std::to_string(default_value));
  const Json* value = find_key(spec.resource, key);
  if (value == nullptr) return default_value;
  return parse_lenient_u64(*value).value_or(default_value);
}

}  // namespace kx
