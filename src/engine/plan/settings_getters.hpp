// Getters of a node's panel values (`props`) and of its lane resource
// (`resource`): each takes a key and a default, accepts the loose forms the
// designer writes (numbers as digit text, flags as words), falls back to the
// default for a value it cannot use, and expands secret references where due.
// Callable from any thread; they change nothing but the settings envelope's set of keys read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// Text of a scalar: a string as it is, "true"/"false", a number in its JSON
// form; none for null, arrays and objects.
std::optional<std::string> prop_value_text(const Json& value);

// A whole number 0..2^64-1 given as an unsigned JSON integer or as digit text
// (trimmed, one optional "+"); none for anything else.
std::optional<std::uint64_t> parse_lenient_u64(const Json& value);

// For the secret-valued keys, `text` with its "${NAME}" references expanded, the
// names of references that stay unresolved recorded in `spec`; for any other key,
// `text` itself.
std::string resolve_secret_prop(const NodeSpec& spec, std::string_view key, std::string_view text);
bool is_secret_prop_key(std::string_view key);

std::string get_prop_str(const NodeSpec& spec, std::string_view key, std::string_view default_text);
std::expected<std::string, std::string> require_prop_str(const NodeSpec& spec, std::string_view key);
std::uint64_t get_prop_u64(const NodeSpec& spec, std::string_view key, std::uint64_t default_value);
bool get_prop_bool(const NodeSpec& spec, std::string_view key, bool default_value);

// Resource keys are not listed in the unused report, and their texts are always
// expanded; a reference a credential key (the secret-valued names) keeps
// unresolved is recorded in `spec`.
std::string get_resource_str(const NodeSpec& spec, std::string_view key, std::string_view default_text);
std::uint64_t get_resource_u64(const NodeSpec& spec, std::string_view key, std::uint64_t default_value);

}  // namespace kx
