// The per-machine runtime profile ("runtime.json"): which node types a plan may
// hold (allow and deny lists) and whether runs read only the secrets their
// manifest declares. Read strictly: an unknown key is an error. Without a file
// the open profile applies. Pure functions apart from reading the file.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx {

inline constexpr std::array<std::string_view, 48> kKnownNodeTypes = {
    "source_file",   "source_db",     "source_ftp",     "dir_watcher",      "source_mqtt",       "webhook_receiver",
    "watchdog",      "webhook_responder", "source_activemq", "sink_activemq", "source_kafka",   "sink_kafka",
    "mail_sink",     "shell_exec",    "ssh_exec",       "ldap_source",      "github_source",     "ldap_auth",
    "source_http",   "http_request",  "sink_file",      "sink_ftp",         "sink_mqtt",         "sink_http",
    "sink_db",       "bridge_out",    "bridge_in",      "tmap",             "log",               "join",
    "transform",     "transform_fields", "aggregate",   "report_generator", "explode",           "materialize",
    "json_serializer", "json_parser", "filter",         "xml_serializer",   "xml_parser",        "pivot",
    "data_quality",  "window",        "union",          "script",           "error_handler",     "stop"};

using NodeTypeSet = std::set<std::string, std::less<>>;

struct RuntimePolicy {
  std::optional<NodeTypeSet> allowed_node_types;
  NodeTypeSet denied_node_types;
};

struct RuntimeProfile {
  std::optional<std::string> description;
  RuntimePolicy policy;
  bool only_declared = false;
  std::optional<std::filesystem::path> source;
};

std::expected<RuntimeProfile, std::string> resolve_runtime_profile(const std::optional<std::filesystem::path>& cli_path);
std::filesystem::path default_runtime_profile_path();
std::expected<RuntimeProfile, std::string> load_runtime_profile(const std::filesystem::path& path, bool required);
std::expected<RuntimeProfile, std::string> parse_runtime_profile(std::string_view text);
std::expected<RuntimePolicy, std::string> parse_runtime_policy(const Json& value);
std::expected<NodeTypeSet, std::string> parse_node_type_list(const Json& value, std::string_view key);
bool node_type_allowed(const RuntimePolicy& policy, std::string_view node_type);

// An environment variable holding valid UTF-8, trimmed; none when unset, not
// valid text or blank.
std::optional<std::string> trimmed_env(const char* name);

}  // namespace kx
