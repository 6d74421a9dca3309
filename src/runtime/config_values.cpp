/*
 * Brings configuration values from a file to a plan. The path comes from the caller or else the
 * environment, the file is parsed into value texts, and the check lays those over the declared
 * defaults. Hash, summary and plan changes all start from the result of that check, so they see
 * only values that passed it or are defaults. Values stay texts from parsing onwards, so the hash,
 * the lane variables and the resource references use the same strings.
 */
#include "engine/text/brace_refs.hpp"
#include "runtime/config_values.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/text/white_space_trim.hpp"
#include "runtime/runtime_profile.hpp"
#include "signing/canonical.hpp"
#include "engine/json/json_file.hpp"

namespace kx {

namespace {

std::optional<std::string> value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // is_number_integer() is also true for unsigned values, so these are taken first;
  // 18446744073709551615 read as a signed number would come out as -1.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) return canonical_json(value);
  return std::nullopt;
}

// The plain form, as the studio's profile files may be written: names with their
// values (texts, numbers, true/false) and no "values" member; "profile" stays the label.
bool is_plain_value_map(const Json& doc) {
  // {"A": 1} is plain. {} and {"profile": "x"} are not, as they name no variable, yet the strict
  // form accepts both with no values. One null, array or object among the values makes the whole
  // file non-plain, so its names are then reported as unknown keys.
  if (doc.contains("values")) return false;
  bool named = false;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "profile") continue;
    if (!value_text(it.value())) return false;
    named = true;
  }
  return named;
}

}  // namespace

std::expected<std::optional<ConfigurationValues>, std::string> resolve_configuration(
    const std::optional<std::filesystem::path>& cli_path) {
  std::optional<std::filesystem::path> path = cli_path;
  // The caller's path wins, and the variable is read only without one. With neither, the empty
  // optional is a success that means defaults only; a path that was given but cannot be loaded is
  // an error, with no fallback.
  if (!path) {
    if (auto env = trimmed_env("KESTREL_CONFIG")) path = *env;
  }
  if (!path) return std::optional<ConfigurationValues>{};
  auto loaded = load_configuration(*path);
  if (!loaded) return std::unexpected(loaded.error());
  return std::optional<ConfigurationValues>{std::move(*loaded)};
}

std::expected<ConfigurationValues, std::string> load_configuration(const std::filesystem::path& path) {
  std::error_code ec;
  // A failed lookup, such as a folder that may not be searched, is reported as missing too.
  if (!std::filesystem::exists(path, ec) || ec)
    return std::unexpected(fmt::format("configuration missing ({})", path.string()));
  auto text = read_text_file(path);
  if (!text) return std::unexpected(fmt::format("configuration unreadable ({}): {}", path.string(), text.error()));
  auto parsed = parse_configuration(*text);
  if (!parsed) return std::unexpected(fmt::format("invalid configuration ({}): {}", path.string(), parsed.error()));
  // The parser sees only the text, so the path is added here.
  parsed->source = path;
  return parsed;
}

std::expected<ConfigurationValues, std::string> parse_configuration(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(fmt::format("invalid JSON: {}", parsed.error()));
  const Json& doc = *parsed;
  if (!doc.is_object()) return std::unexpected(std::string("must be a JSON object"));
  const bool plain = is_plain_value_map(doc);
  if (!plain) {
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (it.key() != "profile" && it.key() != "values")
        return std::unexpected(fmt::format("unknown key \"{}\"", it.key()));
  }
  ConfigurationValues out;
  // Both forms pass through here, as the plain test skips "profile" without looking at its type.
  // Null counts as no label.
  if (auto p = doc.find("profile"); p != doc.end() && !p->is_null()) {
    if (!p->is_string()) return std::unexpected(std::string("\"profile\" must be a text"));
    out.profile = p->get<std::string>();
  }
  if (plain) {
    // The dereference relies on is_plain_value_map having converted each of these values already.
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (it.key() != "profile") out.values[it.key()] = *value_text(it.value());
  } else if (auto v = doc.find("values"); v != doc.end()) {
    if (!v->is_object()) return std::unexpected(std::string("\"values\" must be an object"));
    for (auto it = v->begin(); it != v->end(); ++it) {
      auto converted = value_text(it.value());
      if (!converted)
        return std::unexpected(fmt::format("value of {}: use a text, a number or true/false", it.key()));
      out.values[it.key()] = std::move(*converted);
    }
  }
  return out;
}

std::expected<AppliedConfiguration, std::string> check_configuration_values(
    const VariableDecls& declared, const std::optional<ConfigurationValues>& values) {
  AppliedConfiguration applied;
  // The defaults go in first, so every declared variable has a value even when the file names only
  // some or there is no file.
  for (const auto& [name, decl] : declared) applied.values[name] = decl.default_value;
  if (!values) return applied;
  applied.profile = values->profile;
  applied.source = values->source;
  // All undeclared names are collected before any value is checked, so one refusal lists them all.
  // This also guarantees that the find() in the loop below hits an entry.
  std::vector<std::string> undeclared;
  for (const auto& [name, text] : values->values)
    if (!declared.contains(name)) undeclared.push_back(name);
  if (!undeclared.empty()) {
    if (!declared.empty())
      return std::unexpected(
          fmt::format("configuration: variables not configurable in this artifact: {}", fmt::join(undeclared, ", ")));
    return std::unexpected(fmt::format(
        "configuration: the artifact declares no configurable variables, values not allowed: {}", fmt::join(undeclared, ", ")));
  }
  for (const auto& [name, text] : values->values) {
    auto ok = check_variable_value(name, declared.find(name)->second, text);
    if (!ok) return std::unexpected(ok.error());
    applied.values[name] = text;
    // A name counts as overridden because it was given, even if its text equals the default.
    applied.overridden.push_back(name);
  }
  return applied;
}

// Hashes one canonical object such as {"A":"1","B":"x"}. The map keeps the names in byte order, so
// their order in the file does not matter. Profile and source stay out: two files that lead to the
// same values have the same hash.
std::string configuration_hash(const AppliedConfiguration& applied) {
  std::string text = "{";
  bool first = true;
  for (const auto& [name, value] : applied.values) {
    if (!first) text += ',';
    first = false;
    write_canonical_json(Json(name), text);
    text += ':';
    write_canonical_json(Json(value), text);
  }
  text += '}';
  return "sha256:" + lower_hex(sha256(text));
}

Json configuration_summary(const AppliedConfiguration& applied) {
  Json out = Json::object();
  out["source"] = applied.source ? Json(applied.source->string()) : Json(nullptr);
  out["profile"] = applied.profile ? Json(*applied.profile) : Json(nullptr);
  out["hash"] = configuration_hash(applied);
  out["overridden"] = Json::array();
  for (const auto& name : applied.overridden) out["overridden"].push_back(name);
  return out;
}

std::string substitute_config_refs(std::string_view text, const ValueTexts& values) {
  return replace_brace_refs(text, [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

// Works on the plan in place, which can change its hash, so the check against the manifest's
// planHash has to come first. Without applied values the plan stays untouched.
void apply_configuration(Json& plan, const AppliedConfiguration& applied) {
  if (applied.values.empty() || !plan.is_object()) return;
  auto lanes = plan.find("lanes");
  if (lanes == plan.end() || !lanes->is_array()) return;
  for (auto& lane : *lanes) {
    if (!lane.is_object()) continue;
    // Only lanes that already have a "variables" object receive the values; each name is added or
    // overwritten there, as a text.
    if (auto vars = lane.find("variables"); vars != lane.end() && vars->is_object())
      for (const auto& [name, value] : applied.values) (*vars)[name] = value;
    auto nodes = lane.find("nodes");
    if (nodes == lane.end() || !nodes->is_array()) continue;
    for (auto& node : *nodes) {
      if (!node.is_object()) continue;
      auto spec = node.find("spec");
      if (spec == node.end() || !spec->is_object()) continue;
      auto resource = spec->find("resource");
      if (resource == spec->end() || !resource->is_object()) continue;
      // Only texts directly in "resource" are substituted; nested objects and arrays are left as
      // they are.
      for (auto it = resource->begin(); it != resource->end(); ++it) {
        Json& value = it.value();
        // The new text is complete before it is assigned, so reading from the value that is being
        // replaced does no harm.
        if (value.is_string() && value.get_ref<const std::string&>().find("${") != std::string::npos)
          value = substitute_config_refs(value.get_ref<const std::string&>(), applied.values);
      }
    }
  }
}

}  // namespace kx
