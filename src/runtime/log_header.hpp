// What the runner prepares for a run once an artifact is admitted: the log
// header line (compact JSON, first line of the output), the plan text with the
// run id set and the configuration applied, the run id, and the manifest and
// machine values the run body adds to its output (`RunInputs`).
// Reads the environment and the clock; otherwise pure. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"
#include "runtime/admission.hpp"

namespace kx {

inline constexpr std::string_view kRunnerVersion = "0.9.0";

struct RunInputs {
  std::string header_line;
  std::string plan_json;
  std::string run_id;
  std::string log_level;
  std::string artifact_id;
  std::optional<std::string> monitor_url;
  std::optional<std::string> plan_name;
  std::optional<std::string> studio_id;
  std::optional<std::string> studio_label;
  std::optional<std::string> plan_hash;
  std::optional<std::string> plan_version;
  std::optional<std::string> runner_host;
  // Whether the operator's MONITOR_TOKEN may go to `monitor_url`: only when the
  // address is the operator's own MONITOR_URL.
  bool monitor_token_allowed = false;
  // Where refused monitor batches go; none: the fallback file in the working folder.
  std::optional<std::filesystem::path> monitor_fallback;
};

// Which environment variables a manifest text may reference; none: any.
using EnvNameFilter = std::optional<std::set<std::string, std::less<>>>;

// "${NAME}" references replaced by environment values, the result trimmed; none
// when a reference is unset, empty, not valid text or not allowed by `filter`,
// or when the result is empty.
std::optional<std::string> expand_env_refs(std::string_view text, const EnvNameFilter& filter = std::nullopt);

// HOSTNAME, else COMPUTERNAME, else /etc/hostname; the first present source wins,
// trimmed; none when blank.
std::optional<std::string> runner_host_name();

// Characters outside [A-Za-z0-9._-] become "_"; "", "." and ".." become "_".
std::string path_safe_id(std::string_view id);

std::uint64_t now_ms();

// `secret_names`: with secrets restricted to the declared ones, the names that
// a manifest monitor address may reference; none when unrestricted.
RunInputs prepare_run_inputs(const Json& artifact, const AdmissionResult& admission, const EnvNameFilter& secret_names);

}  // namespace kx
