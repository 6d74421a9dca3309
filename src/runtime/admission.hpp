// Admission: whether this machine runs a signed artifact, and with which
// configuration. Chains the artifact checks, the runtime profile's node-type
// policy, the configuration check and the secrets the manifest requires; the first
// refusal is the answer. Thread-safe; `secret_held` is the only outside lookup.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "runtime/config_values.hpp"
#include "runtime/runtime_profile.hpp"
#include "runtime/trust_store.hpp"

namespace kx {

struct AdmissionResult {
  std::string key_id;
  std::string owner;
  std::string plan_hash;
  AppliedConfiguration configuration;
  std::optional<std::string> plan_name;
  std::vector<std::string> node_types;  // distinct, byte order
};

// Whether this machine holds a secret (the environment or the keyring).
using SecretHeld = std::function<bool(std::string_view name)>;

std::expected<AdmissionResult, std::string> admit_artifact(const Json& artifact, std::string_view runner_version,
                                                           const LoadedTrustStore& trust,
                                                           const RuntimeProfile& profile,
                                                           const std::optional<ConfigurationValues>& values,
                                                           const SecretHeld& secret_held);
Json admission_summary_json(const AdmissionResult& result);

}  // namespace kx
