// DqConfig: the data_quality node's rules, dimension weights and score
// thresholds; DQResult and DQIssue: the result value that the node writes into
// each row, as the report generator reads it back.
// Plain records; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/dq_rule.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct Weights {
  double completeness = 0.3;
  double conformity = 0.3;
  double consistency = 0.2;
  double accuracy = 0.2;
};

struct Thresholds {
  double valid = 0.8;
  double warning = 0.6;
};

struct DqConfig {
  std::vector<Rule> rules;
  Weights weights;
  Thresholds thresholds;
  std::string output_field = "_dq";
  bool show_original = false;
  bool score_before_repair = false;
};

struct DQIssue {
  std::string field;
  std::string severity;
  std::string message;
  bool repaired = false;
  std::optional<std::string> action;
  std::optional<Json> original;
};

struct DQResult {
  double score = 0;
  bool valid = false;
  std::string level;
  bool repaired = false;
  std::vector<DQIssue> issues;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<Weights>);
const RecordDecl& json_record(Tag<Thresholds>);
const RecordDecl& json_record(Tag<DqConfig>);
const RecordDecl& json_record(Tag<DQIssue>);
const RecordDecl& json_record(Tag<DQResult>);

std::expected<Weights, std::string> read_weights(Json value);
std::expected<Thresholds, std::string> read_thresholds(Json value);
std::expected<DqConfig, std::string> read_dq_config(Json value);
std::expected<DQIssue, std::string> read_dq_issue(Json value);
std::expected<DQResult, std::string> read_dq_result(Json value);

// The weight of a scored dimension ("completeness", "conformity", "consistency",
// "accuracy"); none for any other text.
std::optional<double> dimension_weight(const Weights& weights, const std::string& dimension);

}  // namespace kx
