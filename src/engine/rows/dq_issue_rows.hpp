// DqRowIssue: one failed data-quality rule of one row, and its JSON form as the
// result value of the row lists it. Plain records and a pure function.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct DqRowIssue {
  std::string rule;  // the rule's id
  std::string field;
  std::string dimension;
  std::string severity;
  std::string message;
  std::string action;  // "none" when not repaired, else the rule's repair
  std::optional<Value> original;
  std::optional<Value> new_value;
  bool repaired = false;
};

// One object per issue, members in this order: "rule", "field", "dimension",
// "severity", "message", "repaired"; a repaired issue adds "action", then
// "original" and "new_value" when it holds them (values as JSON).
std::vector<Json> dq_issue_rows(std::span<const DqRowIssue> issues);

}  // namespace kx
