// Configuration values: a file of value texts for an artifact's configurable
// variables, checked against the manifest's declarations, overlaid on the
// declared defaults (the applied configuration), summarised with a hash and
// applied to the plan (lane variables and `${name}` references in node
// resources). The file is {"profile": label, "values": {name: value}}, or the
// plain {name: value, ...} that the studio's profile files may be (texts, numbers,
// true/false; "profile" stays the label). Read strictly: in the first form an
// unknown key is an error. Pure functions apart from reading the file.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/variable_checks.hpp"
#include "engine/json/json.hpp"

namespace kx {

using ValueTexts = std::map<std::string, std::string, std::less<>>;

struct ConfigurationValues {
  std::optional<std::string> profile;
  ValueTexts values;
  std::filesystem::path source;
};

struct AppliedConfiguration {
  std::vector<std::string> overridden;
  std::optional<std::string> profile;
  std::optional<std::filesystem::path> source;
  ValueTexts values;
};

std::expected<std::optional<ConfigurationValues>, std::string> resolve_configuration(
    const std::optional<std::filesystem::path>& cli_path);
std::expected<ConfigurationValues, std::string> load_configuration(const std::filesystem::path& path);
std::expected<ConfigurationValues, std::string> parse_configuration(std::string_view text);
std::expected<AppliedConfiguration, std::string> check_configuration_values(
    const VariableDecls& declared, const std::optional<ConfigurationValues>& values);
std::string configuration_hash(const AppliedConfiguration& applied);
Json configuration_summary(const AppliedConfiguration& applied);
void apply_configuration(Json& plan, const AppliedConfiguration& applied);
// One pass of `${name}` substitution; unknown names stay as written.
std::string substitute_config_refs(std::string_view text, const ValueTexts& values);

}  // namespace kx
