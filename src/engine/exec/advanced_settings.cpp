#include "engine/exec/advanced_settings.hpp"

#include <charconv>
#include <limits>

#include "engine/exec/run_event.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

const Json* member(const Json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A text trimmed; any other JSON value as its compact JSON text.
std::string text_form(const Json* value) {
  if (!value) return {};
  if (value->is_string()) return std::string(trim(value->get_ref<const std::string&>()));
  return json_dump(*value);
}

template <class T>
T unsigned_setting(const Json* advanced, const char* key) {
  std::string text = text_form(member(advanced, key));
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  T value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

bool true_text(const Json* advanced, const char* key) {
  const Json* v = member(advanced, key);
  return v && v->is_string() && trim(v->get_ref<const std::string&>()) == "true";
}

// The error row's fields, in the order every error row carries them.
struct ErrorRowTexts {
  std::string message;
  std::string node_id;
  std::string node_type;
  std::string lane_id;
  std::string source;
  bool critical = false;
  bool excluded = false;
};

std::string flag(bool b) { return b ? "true" : "false"; }

Row error_row(ErrorRowTexts t) {
  Row row = row_new();
  row_insert(row, "_error_message", Value(std::move(t.message)));
  row_insert(row, "_error_node_id", Value(std::move(t.node_id)));
  row_insert(row, "_error_node_type", Value(std::move(t.node_type)));
  row_insert(row, "_error_lane_id", Value(std::move(t.lane_id)));
  row_insert(row, "_error_at", Value(std::to_string(unix_millis_now())));
  row_insert(row, "_error_source", Value(std::move(t.source)));
  row_insert(row, "_error_critical", Value(flag(t.critical)));
  row_insert(row, "_error_excluded", Value(flag(t.excluded)));
  return row;
}


}  // namespace

const Json* find_advanced(const Json& config, const Json& spec) {
  if (const Json* in_spec = member(member(&spec, "config"), "advanced")) return in_spec;
  return member(&config, "advanced");
}

const std::vector<std::string_view>& advanced_setting_keys() {
  static const std::vector<std::string_view> keys = {"onError", "retryCount", "retryDelaySec", "maxRunSec",
                                                     "critical", "excludeFromErrorLog"};
  return keys;
}

NodeAdvanced node_advanced(const Json& config, const Json& spec) {
  const Json* advanced = find_advanced(config, spec);
  NodeAdvanced out;
  if (!advanced) return out;
  std::string on_error = text_form(member(advanced, "onError"));
  out.retry_count = unsigned_setting<std::uint32_t>(advanced, "retryCount");
  out.retry_delay_sec = unsigned_setting<std::uint64_t>(advanced, "retryDelaySec");
  out.max_run_sec = unsigned_setting<std::uint64_t>(advanced, "maxRunSec");
  out.retry_enabled = (on_error == "retry_handler" || on_error == "retry_catch") && out.retry_count >= 1;
  out.catch_errors = on_error == "catch" || on_error == "retry_catch";
  return out;
}

bool node_is_critical(const Json& config, const Json& spec) {
  return true_text(find_advanced(config, spec), "critical");
}

bool node_excluded_from_error_log(const Json& config, const Json& spec) {
  return true_text(find_advanced(config, spec), "excludeFromErrorLog");
}

bool node_on_error(const Json& config, const Json& spec) {
  const Json* v = member(find_advanced(config, spec), "onError");
  if (!v || !v->is_string()) return true;
  const auto& s = v->get_ref<const std::string&>();
  return s != "retry_catch" && s != "catch";
}

Row node_error_row(std::string_view node_id, std::string_view node_type, std::string_view message, ErrorRowFlags flags,
                   std::string_view lane_id) {
  return error_row({std::string(message), std::string(node_id), std::string(node_type), std::string(lane_id), "node",
                    flags.critical, flags.excluded});
}

Row stop_error_row(std::string_view node_id, std::string_view message, std::string_view lane_id) {
  return error_row({std::string(message), std::string(node_id), "stop", std::string(lane_id), "stop", false, false});
}

}  // namespace kx
