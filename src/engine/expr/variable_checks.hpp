// Declarations of a sealed plan's configurable variables (the manifest's
// "variables" object) and the check of one configuration value against its
// declaration. Both are pure: they return a result or one message text, and may be
// called from any thread.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace re2 {
class RE2;
}

namespace kx {

enum class VariableType { String, Number, Boolean, Json };

struct VariableDecl {
  VariableType type = VariableType::String;
  std::string default_value;
  std::optional<std::vector<std::string>> allowed;
  std::optional<double> min;
  std::optional<double> max;
  std::shared_ptr<const re2::RE2> pattern;  // anchored at both ends; null: none
};

using VariableDecls = std::map<std::string, VariableDecl, std::less<>>;

std::expected<VariableDecls, std::string> parse_manifest_variables(const Json& manifest);

std::expected<void, std::string> check_variable_value(std::string_view name, const VariableDecl& decl,
                                                      std::string_view value);

}  // namespace kx
