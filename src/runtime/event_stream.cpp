/*
 * Decides which engine events reach the run's output and renders those that do as JSON text. The
 * filter looks only at the event; rendering takes the bus record with its timestamp. Events other
 * than RunStarted are written straight into the line, while RunStarted is parsed back so that run
 * values can be added.
 */
#include "runtime/event_stream.hpp"

#include "engine/json/json_writer.hpp"

namespace kx {

bool event_passes_log_level(const EngineEvent& event, std::string_view level) {
  const bool diagnostic = level == "diagnostico";
  const bool essential = level == "essenziale";
  if (diagnostic) return true;
  if (std::holds_alternative<MemorySample>(event)) return false;
  if (std::holds_alternative<NodeProgress>(event)) return !essential;
  // Logs whose target contains "window" show only at "diagnostico"; at "essenziale" an "info" log
  // is dropped and an "error" log kept.
  if (const auto* log = std::get_if<NodeLog>(&event)) {
    if (log->target.find("window") != std::string::npos) return false;
    if (essential) return log->level == "warn" || log->level == "error";
  }
  return true;
}

std::string event_line(const BusRecord& record, const RunInputs& inputs) {
  std::string line = "{\"timestamp\":" + std::to_string(record.timestamp) + ",\"event\":";
  if (!std::holds_alternative<RunStarted>(record.event)) {
    event_to_json(record.event, line);
    line += '}';
    return line;
  }
  // Parsing reports failure as a discarded value instead of throwing, so text that does not parse
  // ends up as a null event.
  Json event = Json::parse(event_to_json(record.event), nullptr, false);
  if (event.is_object() && event.contains("payload") && event["payload"].is_object()) {
    Json& payload = event["payload"];
    auto add = [&](const char* key, const std::optional<std::string>& value) {
      if (value) payload[key] = *value;
    };
    add("plan_name", inputs.plan_name);
    add("studio_id", inputs.studio_id);
    add("studio_label", inputs.studio_label);
    add("plan_hash", inputs.plan_hash);
    add("plan_version", inputs.plan_version);
    add("runner_host", inputs.runner_host);
    payload["log_level"] = inputs.log_level;
    payload["artifact_id"] = inputs.artifact_id;
  }
  line += event.is_discarded() ? std::string("null") : json_dump(event);
  line += '}';
  return line;
}

}  // namespace kx
