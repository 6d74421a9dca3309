// Checks that decide whether an artifact file may run at all: signed format,
// engine version range, designer version, authorised key, manifest signature and
// plan hash, in that order; the first failing check gives the refusal text.
// Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace kx {

using VersionTriple = std::array<std::uint64_t, 3>;

struct ArtifactSigner {
  std::string key_id;
  std::string owner;  // empty when the entry has none
};

std::optional<VersionTriple> parse_version_triple(std::string_view text);
bool version_satisfies_range(std::string_view range, std::string_view version);
std::expected<ArtifactSigner, std::string> verify_artifact(const Json& artifact, std::string_view runner_version,
                                                           const std::vector<Json>& trusted_entries);

}  // namespace kx
