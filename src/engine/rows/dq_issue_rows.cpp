/*
 * Each failed-rule record becomes one JSON object, in input order, with cell values going through
 * value_to_json.
 */
#include "engine/rows/dq_issue_rows.hpp"

#include "engine/values/value_json.hpp"

namespace kx {

std::vector<Json> dq_issue_rows(std::span<const DqRowIssue> issues) {
  std::vector<Json> out;
  out.reserve(issues.size());
  for (const DqRowIssue& issue : issues) {
    Json object = Json::object();
    object["rule"] = issue.rule;
    object["field"] = issue.field;
    object["dimension"] = issue.dimension;
    object["severity"] = issue.severity;
    object["message"] = issue.message;
    object["repaired"] = issue.repaired;
    // An issue that was not repaired gets none of these members, even if its record holds an
    // original or a new value.
    if (issue.repaired) {
      object["action"] = issue.action;
      if (issue.original) object["original"] = value_to_json(*issue.original);
      if (issue.new_value) object["new_value"] = value_to_json(*issue.new_value);
    }
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace kx
