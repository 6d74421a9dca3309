/*
 * Picks a node's preview role from its type text, reading the node's settings where the type alone
 * does not decide. The HTTP request kinds and the folder watcher are settled first from their
 * spec; other types are looked up in a fixed table, and a type found nowhere gets Runs. The phrase
 * that goes with a role says what the node does; it is empty for Runs.
 */
#include "nodes/preview_roles.hpp"

#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "connect/http/http_settings.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/settings_getters.hpp"

namespace kx {
namespace {

// The phrase views a string literal, so it stays valid for the whole program; node_preview_role
// copies it into its result.
struct RoleEntry {
  PreviewRoleKind kind;
  std::string_view doing;
};

// Built once on the first call and only read afterwards, so threads can share it. A new kind with
// outside effects needs an entry here or a branch in node_preview_role, since an unlisted type
// would run for real in a preview.
const std::unordered_map<std::string_view, RoleEntry>& preview_role_table() {
  static const std::unordered_map<std::string_view, RoleEntry> table = {
      {"source_mqtt", {PreviewRoleKind::Listens, "receives MQTT messages"}},
      {"source_activemq", {PreviewRoleKind::Listens, "receives ActiveMQ messages"}},
      {"source_kafka", {PreviewRoleKind::Listens, "reads a Kafka topic and commits its place"}},
      {"webhook_receiver", {PreviewRoleKind::Listens, "receives HTTP requests"}},
      {"watchdog", {PreviewRoleKind::Listens, "waits for a service's answer"}},
      {"source_ftp", {PreviewRoleKind::Listens, "fetches files from the server and records them as read"}},
      {"error_handler", {PreviewRoleKind::ErrorFlow, "receives the lane's errors"}},
      {"sink_db", {PreviewRoleKind::Writes, "writes to the database"}},
      {"sink_file", {PreviewRoleKind::Writes, "writes files"}},
      {"sink_ftp", {PreviewRoleKind::Writes, "uploads files"}},
      {"sink_mqtt", {PreviewRoleKind::Writes, "publishes MQTT messages"}},
      {"sink_activemq", {PreviewRoleKind::Writes, "publishes ActiveMQ messages"}},
      {"sink_kafka", {PreviewRoleKind::Writes, "publishes Kafka messages"}},
      {"sink_http", {PreviewRoleKind::Writes, "sends HTTP requests"}},
      {"mail_sink", {PreviewRoleKind::Writes, "sends mail"}},
      {"shell_exec", {PreviewRoleKind::Writes, "runs shell commands"}},
      {"ssh_exec", {PreviewRoleKind::Writes, "runs commands over SSH"}},
      {"webhook_responder", {PreviewRoleKind::Shows, "answers webhook requests"}},
      {"bridge_out", {PreviewRoleKind::Shows, "sends its rows to another lane"}},
      {"stop", {PreviewRoleKind::Shows, "stops the lane"}},
  };
  return table;
}

// The comparison is case-sensitive, and whatever is not one of these two counts as a write.
bool http_reads_only(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

}  // namespace

PreviewRole node_preview_role(const NodePlan& node) {
  const std::string_view type = node.node_type;
  if (type == "source_http" || type == "http_request") {
    // A spec that cannot be built becomes an empty one, so the method is then read as if no
    // setting were given.
    const NodeSpec spec = build_node_spec(node.spec).value_or(NodeSpec{});
    const std::string method = http_method_setting(spec);
    if (http_reads_only(method)) return {PreviewRoleKind::Runs, {}};
    return {PreviewRoleKind::Writes, fmt::format("sends {} requests", method)};
  }
  if (type == "dir_watcher") {
    const NodeSpec spec = build_node_spec(node.spec).value_or(NodeSpec{});
    // A missing mode reads as "scan"; only the exact text "watch" listens.
    if (get_prop_str(spec, "mode", "scan") == "watch")
      return {PreviewRoleKind::Listens, "watches a folder for new files"};
    return {PreviewRoleKind::Runs, {}};
  }
  if (auto it = preview_role_table().find(type); it != preview_role_table().end())
    return {it->second.kind, std::string(it->second.doing)};
  return {PreviewRoleKind::Runs, {}};
}

}  // namespace kx
