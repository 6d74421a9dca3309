// Canonical JSON: one exact byte sequence per JSON value (no white space, members
// sorted by name bytes, shortest round-trip doubles, minimal string escapes), and
// the digests built on it: the plan hash ("sha256:" + 64 hex) and the key id of an
// Ed25519 public key ("ed25519:" + 64 hex). Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx {

// Appends the canonical text of `value` to `out`.
void write_canonical_json(const Json& value, std::string& out);
std::string canonical_json(const Json& value);
// Canonical text of a plan without its top-level "run_id" member.
std::string canonical_plan_json(const Json& plan);
std::string compute_plan_hash(const Json& plan);
std::string public_key_id(std::span<const std::uint8_t, 32> public_key);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace kx
