// Settings records read from JSON text held in a node setting: the error
// handler's rules (ErrorRule) and the report generator's columns (ColumnConfig,
// each with its CellRule list). Readers are pure and callable from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct ErrorRule {
  std::string matchType;
  std::string matchValue;
  std::string action;
  friend bool operator==(const ErrorRule&, const ErrorRule&) = default;
};

struct CellRule {
  std::string condition;
  std::string value;
  std::string target;
  std::string style;
  std::optional<std::string> bgColor;
  std::optional<std::string> textColor;
  std::string icon;
  friend bool operator==(const CellRule&, const CellRule&) = default;
};

struct ColumnConfig {
  std::string field;
  std::string label;
  std::string type;
  std::optional<std::string> total;
  std::vector<CellRule> rules;
  friend bool operator==(const ColumnConfig&, const ColumnConfig&) = default;
};

// A JSON text holding a list of records, or the reading error with its position.
std::expected<std::vector<ErrorRule>, std::string> read_error_rules(std::string_view text);
std::expected<std::vector<ColumnConfig>, std::string> read_column_configs(std::string_view text);

}  // namespace kx
