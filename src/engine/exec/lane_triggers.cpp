/*
 * Searches a lane's nodes in plan order for the one that makes it a listening lane, and gathers
 * the settings its listener needs. Each finder picks the node by its raw props texts first and
 * builds the node spec only then, so broken settings of a node in another mode raise no error
 * here. The first match settles the search: if it fails, its error is returned and later nodes are
 * not tried.
 */
#include "engine/exec/lane_triggers.hpp"

#include <charconv>

#include <fmt/format.h>

#include "engine/exec/watch_directory.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

namespace {

constexpr std::string_view kFlowRefused =
    "in continuous listening the directory cannot come from the incoming flow: use a static path or a lane variable";

// The raw value of a props key, or null.
const Json* raw_prop(const NodePlan& node, std::string_view key) {
  if (!node.spec.is_object()) return nullptr;
  auto props = node.spec.find("props");
  if (props == node.spec.end() || !props->is_object()) return nullptr;
  auto value = props->find(std::string(key));
  // Points into the node's own spec, so the result must not outlive the plan node.
  return value == props->end() ? nullptr : &*value;
}

// The raw value of a props key when it is a JSON text.
const std::string* raw_prop_text(const NodePlan& node, std::string_view key) {
  const Json* value = raw_prop(node, key);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

bool raw_prop_is(const NodePlan& node, std::string_view key, std::string_view wanted) {
  const std::string* text = raw_prop_text(node, key);
  return text != nullptr && *text == wanted;
}

}  // namespace

// Trims, drops one plus sign, then needs the whole rest to be digits: " +120 " gives 120 and "20"
// is raised to 50, while "+", "1.5", "300ms" and a number too large for 64 bits all give 300.
std::uint64_t read_trigger_debounce_ms(const Json* value) {
  constexpr std::uint64_t kDefault = 300;
  constexpr std::uint64_t kLeast = 50;
  if (value == nullptr || !value->is_string()) return kDefault;
  std::string_view text = trim_unicode_white_space(value->get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefault;
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  return ms < kLeast ? kLeast : ms;
}

std::expected<std::optional<WatchTrigger>, std::string> find_watch_trigger(const LanePlan& lane) {
  for (const auto& node : lane.nodes) {
    if (node.node_type != "dir_watcher" || !raw_prop_is(node, "mode", "watch") ||
        !raw_prop_is(node, "submode", "continuo")) {
      continue;
    }
    auto fail = [&](std::string_view why) {
      return std::unexpected(fmt::format("dir_watcher {}: {}", node.node_id, why));
    };
    // Tested before the spec is built, so this refusal wins over any other settings error of the
    // node.
    if (raw_prop_is(node, "pathSource", "flow")) return fail(kFlowRefused);
    auto spec = build_node_spec(node.spec);
    if (!spec) return fail(spec.error());
    auto directory = resolve_watch_directory(*spec, lane.variables, nullptr);
    if (!directory) return fail(directory.error());
    WatchTrigger trigger;
    trigger.node_id = node.node_id;
    trigger.directory = std::move(*directory);
    trigger.debounce_ms = read_trigger_debounce_ms(raw_prop(node, "debounceMs"));
    // Needs the text "true"; a JSON boolean true leaves the trigger non-recursive.
    trigger.recursive = raw_prop_is(node, "recursive", "true");
    trigger.filter = read_dir_watcher_dedup(*spec);
    return trigger;
  }
  return std::nullopt;
}

std::expected<std::optional<FtpTrigger>, std::string> find_ftp_trigger(const LanePlan& lane) {
  for (const auto& node : lane.nodes) {
    if (node.node_type != "source_ftp" || !raw_prop_is(node, "fetchMode", "continuous") ||
        raw_prop_is(node, "outputMode", "list_files")) {
      continue;
    }
    auto spec = build_node_spec(node.spec);
    if (!spec) return std::unexpected(fmt::format("source_ftp {}: {}", node.node_id, spec.error()));
    if (!spec->resource.is_object()) {
      return std::unexpected(fmt::format(
          "source_ftp {}: no FTP resource configured (select a connection in the node panel)", node.node_id));
    }
    // The built spec served only as a check; the trigger carries the raw envelope.
    return FtpTrigger{node.node_id, node.spec};
  }
  return std::nullopt;
}

}  // namespace kx
