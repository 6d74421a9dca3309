/*
 * Decides step by step whether a signed artifact may run here and gives the first refusal as text.
 * The signature and plan hash are checked first, so the later steps read a manifest and plan that
 * the signature covers. Those steps hold the node types against the profile's policy, the given
 * values against the declared variables, and the required secrets against what the machine holds.
 * Only an artifact that passes them all yields a result, which can then be turned into a JSON
 * summary.
 */
#include "runtime/admission.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/expr/variable_checks.hpp"
#include "engine/secrets/secret_store.hpp"
#include "runtime/artifact_checks.hpp"

namespace kx {

namespace {

using TypeLabels = std::map<std::string, std::vector<std::string>>;

TypeLabels collect_node_types(const Json& plan) {
  TypeLabels out;
  if (!plan.is_object()) return out;
  auto lanes = plan.find("lanes");
  if (lanes == plan.end() || !lanes->is_array()) return out;
  for (const auto& lane : *lanes) {
    if (!lane.is_object()) continue;
    auto nodes = lane.find("nodes");
    if (nodes == lane.end() || !nodes->is_array()) continue;
    for (const auto& node : *nodes) {
      std::string type;
      std::string label = "?";
      if (node.is_object()) {
        if (auto t = node.find("node_type"); t != node.end() && t->is_string()) type = t->get<std::string>();
        auto l = node.find("label");
        auto id = node.find("node_id");
        // An empty label counts as none: the node's id stands in for it, and "?" when there is no
        // id text either.
        if (l != node.end() && l->is_string() && !l->get_ref<const std::string&>().empty())
          label = l->get<std::string>();
        else if (id != node.end() && id->is_string())
          label = id->get<std::string>();
      }
      // A node without a type text is filed under the empty type instead of being dropped, so the
      // policy judges it too.
      out[type].push_back(std::move(label));
    }
  }
  return out;
}

// The names of the manifest's "requiredSecrets" that this machine does not hold, in
// manifest order, each once.
std::vector<std::string> missing_required_secrets(const Json& manifest, const SecretHeld& secret_held) {
  std::vector<std::string> missing;
  for (std::string& name : declared_secret_names(manifest)) {
    // The list is searched before the lookup, so a name already found missing is not looked up
    // again.
    if (std::find(missing.begin(), missing.end(), name) != missing.end() || secret_held(name)) continue;
    missing.push_back(std::move(name));
  }
  return missing;
}

}  // namespace

std::expected<AdmissionResult, std::string> admit_artifact(const Json& artifact, std::string_view runner_version,
                                                           const LoadedTrustStore& trust,
                                                           const RuntimeProfile& profile,
                                                           const std::optional<ConfigurationValues>& values,
                                                           const SecretHeld& secret_held) {
  auto signer = verify_artifact(artifact, runner_version, trust.entries);
  if (!signer) return std::unexpected(signer.error());
  // at() throws on a missing member; verify_artifact has succeeded only if both "manifest" and
  // "plan" exist, so it has to run before these two lines.
  const Json& manifest = artifact.at("manifest");
  const Json& plan = artifact.at("plan");

  TypeLabels types = collect_node_types(plan);
  // Every refused type is gathered before the answer, each with its nodes: type "a" on nodes x and
  // y and type "b" on z give "a (x, y); b (z)".
  std::string refused;
  for (const auto& [type, labels] : types) {
    if (node_type_allowed(profile.policy, type)) continue;
    if (!refused.empty()) refused += "; ";
    std::string joined;
    for (const auto& label : labels) {
      if (!joined.empty()) joined += ", ";
      joined += label;
    }
    refused += fmt::format("{} ({})", type, joined);
  }
  if (!refused.empty())
    return std::unexpected(fmt::format("runtime policy: node types not allowed on this machine — {} [{}]", refused,
                                       profile.source ? profile.source->string() : std::string()));

  auto declared = parse_manifest_variables(manifest);
  if (!declared) return std::unexpected(declared.error());
  auto applied = check_configuration_values(*declared, values);
  if (!applied) return std::unexpected(applied.error());
  // A file made for another profile is most likely the wrong file.
  if (values && values->profile && manifest.is_object()) {
    // Compared only when both sides name a profile; a manifest without a profile text accepts a
    // file for any profile.
    auto compiled = manifest.find("profile");
    if (compiled != manifest.end() && compiled->is_string() && compiled->get<std::string>() != *values->profile)
      return std::unexpected(fmt::format("configuration: the file is for profile '{}', the artifact was compiled with "
                                         "profile '{}'",
                                         *values->profile, compiled->get<std::string>()));
  }

  const std::vector<std::string> missing = missing_required_secrets(manifest, secret_held);
  if (missing.size() == 1)
    return std::unexpected(fmt::format(
        "required secret {} is not set: store it in the keyring or set the environment variable {}", missing[0],
        missing[0]));
  if (!missing.empty())
    return std::unexpected(fmt::format(
        "required secrets {} are not set: store them in the keyring or set the environment variables {}",
        fmt::join(missing, ", "), fmt::join(missing, ", ")));

  AdmissionResult result;
  result.key_id = signer->key_id;
  result.owner = signer->owner;
  if (manifest.is_object()) {
    if (auto h = manifest.find("planHash"); h != manifest.end() && h->is_string()) result.plan_hash = h->get<std::string>();
    if (auto n = manifest.find("planName"); n != manifest.end() && n->is_string()) result.plan_name = n->get<std::string>();
  }
  result.configuration = std::move(*applied);
  // The map's keys are already distinct and in byte order, which is what node_types promises.
  for (const auto& [type, labels] : types) result.node_types.push_back(type);
  return result;
}

// "admitted" is fixed at true because a result exists only for an accepted artifact. An absent
// plan name becomes null, while an absent plan hash stays an empty text. The configuration part
// has names and a hash, not the value texts.
Json admission_summary_json(const AdmissionResult& result) {
  Json out = Json::object();
  out["admitted"] = true;
  out["keyId"] = result.key_id;
  out["owner"] = result.owner;
  out["planHash"] = result.plan_hash;
  out["planName"] = result.plan_name ? Json(*result.plan_name) : Json(nullptr);
  out["nodeTypes"] = Json::array();
  for (const auto& type : result.node_types) out["nodeTypes"].push_back(type);
  out["configuration"] = configuration_summary(result.configuration);
  return out;
}

}  // namespace kx
