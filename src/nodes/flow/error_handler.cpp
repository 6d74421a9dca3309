/*
 * Turns each row from the catch channel into an action and carries it out in a fixed order: log,
 * forward, abort the lane. The rules are parsed once before the loop, the first match decides, and
 * flags on the row can then override its choice. The loop ends when the channel yields no row or a
 * send is cancelled; only after that is a cancelled run told apart from a completed one.
 */
#include "nodes/flow/error_handler.hpp"

#include <fmt/format.h>

#include "engine/exec/settings_boundary.hpp"
#include "engine/json/json_reader.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

struct ErrorRule {
  std::string match_type;
  std::string match_value;
  std::string action;
};

// A text member, or empty when absent or null; false for any other kind.
bool rule_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // Leaves `out` untouched, so the empty result relies on the caller passing a fresh string.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The rule list of the `rules` setting; empty when it cannot be read as one.
std::vector<ErrorRule> read_rules(const NodeSpec& spec) {
  auto parsed = parse_json(get_prop_str(spec, "rules", "[]"));
  if (!parsed || !parsed->is_array()) return {};
  std::vector<ErrorRule> rules;
  for (const Json& element : *parsed) {
    // One malformed element discards the whole list: a valid rule followed by the number 5 gives
    // no rules at all, not one.
    if (!element.is_object()) return {};
    ErrorRule rule;
    if (!rule_text(element, "matchType", rule.match_type) || !rule_text(element, "matchValue", rule.match_value) ||
        !rule_text(element, "action", rule.action)) {
      return {};
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

// A missing field and a value that is not text both read as empty, so callers can compare without
// a null check.
std::string text_field(const Row& row, std::string_view name) {
  const Value* value = row_get(row, name);
  if (value == nullptr) return {};
  const auto* text = std::get_if<std::string>(value);
  return text ? *text : std::string();
}

// Only the exact text "true" sets a flag; other spellings and values held as another type read as
// false.
bool flag_field(const Row& row, std::string_view name) {
  const Value* value = row_get(row, name);
  const auto* text = value ? std::get_if<std::string>(value) : nullptr;
  return text != nullptr && *text == "true";
}

// An empty or unknown action falls back to "emit", so the error is still logged and forwarded.
std::string rule_action(const ErrorRule& rule) {
  const std::string_view action = trim_unicode_white_space(rule.action);
  if (action == "stop" || action == "ignore" || action == "log_only") return std::string(action);
  return "emit";
}

// "always" ignores the match value. "node_type" needs a value that is non-empty after trimming,
// otherwise a blank rule would match rows that carry no node type.
bool rule_matches(const ErrorRule& rule, const std::string& node_type) {
  const std::string_view type = trim_unicode_white_space(rule.match_type);
  if (type == "always") return true;
  if (type != "node_type") return false;
  const std::string_view value = trim_unicode_white_space(rule.match_value);
  return !value.empty() && value == node_type;
}

}  // namespace

NodeOutcome run_error_handler(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs) {
  const auto start = ArmClock::now();
  // An envelope that cannot be built gives no rules.
  const NodeSpec spec = build_node_spec(ctx.spec).value_or(NodeSpec{});
  const std::vector<ErrorRule> rules = read_rules(spec);
  if (auto end = settings_read(ctx, spec, "error_handler")) return *end;
  std::optional<RowReceiver> catch_in;
  if (auto it = inputs.find("catch"); it != inputs.end()) catch_in = std::move(it->second);
  std::optional<RowSender> error_out;
  if (auto it = outputs.find("error_out"); it != outputs.end()) error_out = std::move(it->second);
  // The two wanted ends must be moved out before this, since clearing destroys whatever the maps
  // still hold.
  inputs.clear();
  outputs.clear();

  if (!rules.empty()) {
    emit_node_log(ctx.node, ctx.node.label, "info", 0, fmt::format("{} active rule(s)", rules.size()), "panel");
  }

  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  // Once false it stays false, but the loop keeps receiving, so later errors are still logged and
  // can still abort the lane.
  bool out_open = error_out.has_value();
  auto log = [&](std::string_view level, std::string message) {
    emit_node_log(ctx.node, ctx.node.label, level, rows_in, std::move(message), "panel");
  };

  while (catch_in) {
    auto row = catch_in->recv(ctx.cancel);
    if (!row) break;
    ++rows_in;
    // Copied out before the row is moved into a send, because the log lines and the abort reason
    // need them afterwards.
    const std::string node_id = text_field(*row, "_error_node_id");
    const std::string message = text_field(*row, "_error_message");

    // Such a row skips the rules, the flags and the abort below; it is logged as a warning and
    // forwarded while the output is open.
    if (text_field(*row, "_error_source") == "stop") {
      log("warn", fmt::format("Deliberate shutdown by {}: {}", node_id, message));
      if (out_open) {
        const SendStatus status = error_out->send(std::move(*row), ctx.cancel);
        if (status == SendStatus::Cancelled) break;
        if (status == SendStatus::Sent) {
          ++rows_out;
        } else {
          out_open = false;
        }
      }
      continue;
    }

    std::string action = "emit";
    std::optional<std::size_t> rule_number;
    const std::string node_type = text_field(*row, "_error_node_type");
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rule_matches(rules[i], node_type)) {
        action = rule_action(rules[i]);
        // Counted from 1 for the log line: `rules[0]` is shown as rule #1.
        rule_number = i + 1;
        break;
      }
    }
    const bool critical = flag_field(*row, "_error_critical");
    // The order of these two lines matters. A row that is both excluded and critical goes from
    // "emit" to "ignore" to "log_only": it is logged, not forwarded, and still aborts the lane. A
    // "stop" rule outranks the exclusion.
    if (flag_field(*row, "_error_excluded") && action != "stop") action = "ignore";
    if (critical && action == "ignore") action = "log_only";

    if (action != "ignore") {
      log("error", rule_number ? fmt::format("{}: {} [rule #{} \u2192 {}]", node_id, message, *rule_number, action)
                               : fmt::format("{}: {}", node_id, message));
    }
    if ((action == "emit" || action == "stop") && out_open) {
      const SendStatus status = error_out->send(std::move(*row), ctx.cancel);
      if (status == SendStatus::Cancelled) break;
      if (status == SendStatus::Sent) {
        ++rows_out;
      } else {
        // Clearing the flag also limits the warning below to one per run.
        out_open = false;
        log("warn", "Downstream pipeline of error_out closed: subsequent errors stay in the panel");
      }
    }
    // Comes after the log line and the send, so the error is reported and passed on before the
    // lane is interrupted. The critical flag aborts whatever the action is.
    if (critical || action == "stop") {
      const std::string reason =
          critical ? fmt::format("critical error on {}", node_id) : fmt::format("'stop' rule on {}", node_id);
      const auto stopped = ctx.lane_abort_state ? ctx.lane_abort_state->lane_abort(reason) : std::vector<std::string>{};
      if (!stopped.empty()) {
        log("error", fmt::format("{} on {}: interrupted {} nodes still running",
                                 critical ? "CRITICAL error" : "'Stop' rule", node_id, stopped.size()));
      }
    }
  }
  if (ctx.cancel.stop_requested()) {
    return std::unexpected(fmt::format("error_handler {}: cancelled", ctx.node.node_id));
  }

  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
