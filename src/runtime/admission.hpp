// Admission: whether this machine runs a signed artifact, and with which
// configuration. Chains the artifact checks, the runtime profile's node-type
// policy and the configuration check; the first refusal is the answer.
// Pure functions, thread-safe.
#pragma once

#include <expected>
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

std::expected<AdmissionResult, std::string> admit_artifact(const Json& artifact, std::string_view runner_version,
                                                           const LoadedTrustStore& trust,
                                                           const RuntimeProfile& profile,
                                                           const std::optional<ConfigurationValues>& values);
Json admission_summary_json(const AdmissionResult& result);

}  // namespace kx
