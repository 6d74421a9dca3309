/*
 * Turns runtime.json into a RuntimeProfile and answers whether a node type may be used under its
 * policy. A file is chosen by resolve_runtime_profile, read by load_runtime_profile and checked
 * from the outside in by the three parse functions, each handling one level of the JSON. The first
 * problem ends the parse, and its text travels up as the error, with the path added at the load
 * step. No state is kept between calls, so node_type_allowed works purely on the policy passed to
 * it.
 */
#include "runtime/runtime_profile.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/json/json_file.hpp"
#include "platform/atomic_file.hpp"

namespace kx {

std::optional<std::string> trimmed_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !utf8_is_valid(raw)) return std::nullopt;
  // The view points into the environment's own storage, so the return below copies it; a later
  // change of the variable can't alter the result.
  std::string_view trimmed = trim_unicode_white_space(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::filesystem::path default_runtime_profile_path() {
  std::filesystem::path home = home_folder().value_or("");
  return home / ".kestrel" / "runtime.json";
}

// The command line path wins over KESTREL_RUNTIME_PROFILE, which wins over the default path. A
// file named explicitly must exist, while a missing default file gives the open profile. A blank
// variable counts as unset and falls through to the default.
std::expected<RuntimeProfile, std::string> resolve_runtime_profile(
    const std::optional<std::filesystem::path>& cli_path) {
  if (cli_path) return load_runtime_profile(*cli_path, true);
  if (auto env = trimmed_env("KESTREL_RUNTIME_PROFILE")) return load_runtime_profile(*env, true);
  return load_runtime_profile(default_runtime_profile_path(), false);
}

std::expected<RuntimeProfile, std::string> load_runtime_profile(const std::filesystem::path& path, bool required) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) {
    if (required) return std::unexpected(fmt::format("runtime profile missing ({})", path.string()));
    return RuntimeProfile{};
  }
  auto text = read_text_file(path);
  if (!text) return std::unexpected(fmt::format("runtime profile unreadable ({}): {}", path.string(), text.error()));
  auto profile = parse_runtime_profile(*text);
  if (!profile)
    return std::unexpected(fmt::format("runtime profile not valid ({}): {}", path.string(), profile.error()));
  // Set only after a successful load, so an empty source means that the built-in open profile is
  // in force.
  profile->source = path;
  return profile;
}

std::expected<RuntimeProfile, std::string> parse_runtime_profile(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(fmt::format("invalid JSON: {}", parsed.error()));
  const Json& doc = *parsed;
  if (!doc.is_object()) return std::unexpected(std::string("must be a JSON object"));
  // Unknown keys must fail here: a misspelt "polcy" that was skipped would leave the policy empty,
  // and an empty policy allows every node type.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& key = it.key();
    if (key != "formatVersion" && key != "description" && key != "policy" && key != "secrets")
      return std::unexpected(
          fmt::format("unknown key \"{}\": the profile is for a newer runner or contains a typo", key));
  }
  // Only a non-negative integer gets past this test, which keeps the unsigned read below from
  // wrapping. -1, 1.0 and "1" are reported as missing, while 2 passes and is then refused as
  // unsupported.
  auto version = doc.find("formatVersion");
  if (version == doc.end() || !(version->is_number_unsigned() ||
                                (version->is_number_integer() && version->get<std::int64_t>() >= 0)))
    return std::unexpected(std::string("\"formatVersion\": 1 is missing"));
  std::uint64_t v = version->get<std::uint64_t>();
  if (v != 1)
    return std::unexpected(fmt::format("formatVersion {} not supported (this runner reads {}): update the runner", v, 1));

  RuntimeProfile profile;
  if (auto d = doc.find("description"); d != doc.end() && !d->is_null()) {
    if (!d->is_string()) return std::unexpected(std::string("\"description\" must be a text"));
    profile.description = d->get<std::string>();
  }
  // A null value is treated like an absent key here and for the other optional keys, so the
  // default stays in place.
  if (auto p = doc.find("policy"); p != doc.end() && !p->is_null()) {
    auto policy = parse_runtime_policy(*p);
    if (!policy) return std::unexpected(policy.error());
    profile.policy = std::move(*policy);
  }
  if (auto s = doc.find("secrets"); s != doc.end() && !s->is_null()) {
    if (!s->is_object()) return std::unexpected(std::string("\"secrets\" must be an object"));
    for (auto it = s->begin(); it != s->end(); ++it)
      if (it.key() != "onlyDeclared") return std::unexpected(fmt::format("unknown key \"secrets.{}\"", it.key()));
    if (auto o = s->find("onlyDeclared"); o != s->end() && !o->is_null()) {
      if (!o->is_boolean()) return std::unexpected(std::string("\"secrets.onlyDeclared\" must be true or false"));
      profile.only_declared = o->get<bool>();
    }
  }
  return profile;
}

std::expected<RuntimePolicy, std::string> parse_runtime_policy(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("\"policy\" must be an object"));
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it.key() != "deniedNodeTypes" && it.key() != "allowedNodeTypes")
      return std::unexpected(fmt::format("unknown key \"policy.{}\"", it.key()));
  RuntimePolicy policy;
  if (auto d = value.find("deniedNodeTypes"); d != value.end() && !d->is_null()) {
    auto list = parse_node_type_list(*d, "deniedNodeTypes");
    if (!list) return std::unexpected(list.error());
    policy.denied_node_types = std::move(*list);
  }
  // An absent list and an empty one differ: without the key the optional stays unset and sets no
  // limit, while [] stores an empty set that allows nothing.
  if (auto a = value.find("allowedNodeTypes"); a != value.end() && !a->is_null()) {
    auto list = parse_node_type_list(*a, "allowedNodeTypes");
    if (!list) return std::unexpected(list.error());
    policy.allowed_node_types = std::move(*list);
  }
  return policy;
}

std::expected<NodeTypeSet, std::string> parse_node_type_list(const Json& value, std::string_view key) {
  if (!value.is_array()) return std::unexpected(fmt::format("\"policy.{}\" must be a list", key));
  NodeTypeSet out;
  for (const auto& element : value) {
    // Entries that aren't strings become an empty view, so one test below refuses both them and
    // blank strings. The view refers to the element's own text and is copied only on insertion,
    // where duplicates collapse in the set.
    std::string_view name = element.is_string() ? trim_unicode_white_space(element.get_ref<const std::string&>())
                                                : std::string_view{};
    if (name.empty()) return std::unexpected(fmt::format("\"policy.{}\": each entry must be a node type", key));
    // The comparison is exact and case-sensitive, so "Log" is refused although "log" is known. A
    // new node type has to be added to kKnownNodeTypes before a profile can name it.
    if (std::find(kKnownNodeTypes.begin(), kKnownNodeTypes.end(), name) == kKnownNodeTypes.end())
      return std::unexpected(fmt::format("\"policy.{}\": unknown node type \"{}\"", key, name));
    out.emplace(name);
  }
  return out;
}

// Denial is tested first and so beats permission. With denied {shell_exec} and allowed
// {shell_exec, log}, shell_exec is refused, log passes, and join is refused because it isn't
// listed.
bool node_type_allowed(const RuntimePolicy& policy, std::string_view node_type) {
  if (policy.denied_node_types.contains(node_type)) return false;
  if (!policy.allowed_node_types) return true;
  return policy.allowed_node_types->contains(node_type);
}

}  // namespace kx
