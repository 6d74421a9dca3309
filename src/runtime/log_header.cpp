/*
 * Gathers what a run needs into one RunInputs value. Manifest fields are looked up tolerantly, a
 * missing or wrongly typed one becoming none or a default, and are joined with environment values.
 * The order inside matters: the artifact id feeds the generated run id, and the run id goes into
 * the plan copy before that is serialised. The helpers for environment text, host name and ids
 * turn unusable input into none or a replacement.
 */
#include "engine/text/brace_refs.hpp"
#include "runtime/log_header.hpp"

#include <cstdlib>

#include "engine/exec/run_event.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "runtime/config_values.hpp"
#include "engine/json/json_file.hpp"

namespace kx {

namespace {

const Json kNull = nullptr;

// Chained lookups need no checks, because a value that is not an object, null included, gives null
// again. The result refers into `object` or to the shared kNull, so the object must outlive it.
const Json& member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::optional<std::string> string_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Text that is not valid UTF-8 counts as unset, while a variable set to nothing gives an engaged
// empty string that callers must test for.
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !utf8_is_valid(raw)) return std::nullopt;
  return std::string(raw);
}

std::string_view build_os() { return "linux"; }

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

std::uint64_t now_ms() { return unix_millis_now(); }

std::optional<std::string> expand_env_refs(std::string_view text, const EnvNameFilter& filter) {
  // Every reference must name an allowed, non-empty variable, else nothing expands.
  bool complete = true;
  // A failed reference marks the whole text as failed, and the partial output is thrown away
  // below. With A="host" and B unset, "${A}/in" gives "host/in" and "${A}/${B}" gives none.
  std::string out = replace_brace_refs(text, [&](std::string_view name) -> std::optional<std::string> {
    std::string key(name);
    std::optional<std::string> value;
    if (!filter || filter->contains(key)) value = env_text(key.c_str());
    if (!value || value->empty()) {
      complete = false;
      return std::string();
    }
    return value;
  });
  if (!complete) return std::nullopt;
  std::string_view trimmed = trim_unicode_white_space(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> runner_host_name() {
  std::optional<std::string> found = env_text("HOSTNAME");
  if (!found) found = env_text("COMPUTERNAME");
  if (!found) {
    // The file is read only when neither variable is present; its closing line feed goes in the
    // trim below.
    auto file = read_text_file("/etc/hostname");
    if (file) found = std::move(*file);
  }
  if (!found) return std::nullopt;
  std::string_view trimmed = trim_unicode_white_space(*found);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string path_safe_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  // Works byte by byte, so "night/7" becomes "night_7" and a two-byte UTF-8 letter becomes two
  // underscores.
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    out += ok ? c : '_';
  }
  if (out.empty() || out == "." || out == "..") out = "_";
  return out;
}

RunInputs prepare_run_inputs(const Json& artifact, const AdmissionResult& admission,
                             const EnvNameFilter& secret_names) {
  const Json& manifest = member_or_null(artifact, "manifest");
  const Json& plan = member_or_null(artifact, "plan");
  RunInputs in;

  std::optional<std::string> monitor_text = string_of(member_or_null(manifest, "monitor"));
  in.plan_name = string_of(member_or_null(manifest, "planName"));
  in.artifact_id = string_of(member_or_null(plan, "run_id")).value_or("plan");
  in.log_level = string_of(member_or_null(manifest, "logLevel")).value_or("normale");
  const Json& studio = member_or_null(manifest, "studio");
  in.studio_id = string_of(member_or_null(studio, "id"));
  in.studio_label = string_of(member_or_null(studio, "label"));
  in.plan_hash = string_of(member_or_null(manifest, "planHash"));
  const Json& version = member_or_null(manifest, "planVersion");
  // An empty label counts as missing: {"label":"","id":"v3"} gives "v3".
  if (auto label = string_of(member_or_null(version, "label")); label && !label->empty())
    in.plan_version = label;
  else
    in.plan_version = string_of(member_or_null(version, "id"));
  in.runner_host = runner_host_name();

  Json header = Json::object();
  header["kind"] = "harrier-log-header";
  header["logFormat"] = 1;
  header["emittedAt"] = now_ms();
  Json runner = Json::object();
  runner["os"] = std::string(build_os());
  runner["arch"] = std::string(build_arch());
  runner["version"] = std::string(kRunnerVersion);
  runner["host"] = in.runner_host ? Json(*in.runner_host) : Json(nullptr);
  header["runner"] = std::move(runner);
  Json art = Json::object();
  // These members are copied with whatever JSON type they have, or as null, unlike the string-only
  // fields of `in`.
  art["formatVersion"] = member_or_null(artifact, "formatVersion");
  art["planName"] = member_or_null(manifest, "planName");
  art["planVersion"] = member_or_null(manifest, "planVersion");
  art["studio"] = member_or_null(manifest, "studio");
  art["studioVersion"] = member_or_null(manifest, "studioVersion");
  art["planHash"] = member_or_null(manifest, "planHash");
  art["logLevel"] = in.log_level;
  art["artifactId"] = in.artifact_id;
  art["profile"] = member_or_null(manifest, "profile");
  art["platform"] = member_or_null(manifest, "platform");
  art["createdAt"] = member_or_null(manifest, "createdAt");
  art["requiredSecrets"] = member_or_null(manifest, "requiredSecrets");
  header["artifact"] = std::move(art);
  header["configuration"] = configuration_summary(admission.configuration);
  in.header_line = json_dump(header);

  // The run id names the per-run log file: never taken unchecked from the artifact.
  if (auto env_id = env_text("KESTREL_RUN_ID"); env_id && !trim_unicode_white_space(*env_id).empty())
    in.run_id = path_safe_id(trim_unicode_white_space(*env_id));
  else
    in.run_id = path_safe_id(in.artifact_id) + "-" + std::to_string(now_ms());

  // The artifact is const, so the run id and the configuration go into a copy; a plan that is not
  // an object gets no run id.
  Json plan_copy = plan;
  if (plan_copy.is_object()) plan_copy["run_id"] = in.run_id;
  apply_configuration(plan_copy, admission.configuration);
  in.plan_json = json_dump(plan_copy);

  std::optional<std::string> operator_url;
  if (auto env_url = env_text("MONITOR_URL"); env_url && !trim_unicode_white_space(*env_url).empty())
    operator_url = env_url;
  // The manifest's address wins; the operator's is taken when the manifest has none or its
  // references do not expand.
  if (monitor_text) in.monitor_url = expand_env_refs(*monitor_text, secret_names);
  if (!in.monitor_url) in.monitor_url = operator_url;
  // True also when the manifest expands to exactly the operator's text, not just when the
  // operator's address was the fallback.
  in.monitor_token_allowed = in.monitor_url && operator_url && *in.monitor_url == *operator_url;
  return in;
}

}  // namespace kx
