// Whether a lane listens for a trigger, and what its lane runner needs to serve it:
// a `dir_watcher` node in continuous watch mode, or a `source_ftp` node in
// continuous fetch mode. The mode texts are read from the node's raw `props`: only
// JSON texts count, compared exactly. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/exec/watch_trigger_filter.hpp"
#include "engine/json/json.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

struct WatchTrigger {
  std::string node_id;
  std::string directory;
  std::uint64_t debounce_ms = 300;
  bool recursive = false;
  WatchTriggerFilter filter;
};

struct FtpTrigger {
  std::string node_id;
  Json spec;  // the node's settings envelope as the plan holds it
};

// The first `dir_watcher` with "mode" "watch" and "submode" "continuo"; none when
// there is none; an error text ("dir_watcher {}: {}") when its settings are unusable.
std::expected<std::optional<WatchTrigger>, std::string> find_watch_trigger(const LanePlan& lane);

// The first `source_ftp` with "fetchMode" "continuous" whose "outputMode" is not
// "list_files"; none when there is none; an error text ("source_ftp {}: ...").
std::expected<std::optional<FtpTrigger>, std::string> find_ftp_trigger(const LanePlan& lane);

// "debounceMs": a trimmed unsigned decimal text (one optional "+"); 300 when
// missing, not a text or unreadable; at least 50.
std::uint64_t read_trigger_debounce_ms(const Json* value);

}  // namespace kx
