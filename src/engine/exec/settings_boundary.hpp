// The end of a node's settings reading. Every node body reads all its settings
// first (before any input row, connection, file or channel), returns a refusal of
// them as its start failure, and then calls `settings_read`:
//
//   if (auto end = settings_read(ctx, *spec, "kind")) return *end;
//
// It refuses a credential setting whose secret reference stayed unresolved (not set,
// or not declared where the runner allows only declared secrets), writes
// the report of the props not read and, when the node runs under the settings
// probe, hands over what was read and ends the body. Callable from any node thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/exec/node_context.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// What one node's settings reading took: the props keys with the defaults their
// readers applied, and the top-level `config` keys and `resource` keys read. A
// reading that did not reach its end (a refusal) holds what it took up to there.
struct SettingsReading {
  bool reached = false;  // the body got as far as `settings_read`
  UsedProps::Readings props;
  UsedProps::Readings config;
  UsedProps::Readings resource;
};

// "secret NAME is not set: store it in the keyring or set the environment variable
// NAME" (or "secret NAME is not declared by the artifact: ..." under a runtime
// profile's secrets.onlyDeclared) for the first secret reference a credential
// setting read so far kept unresolved; none otherwise. For readers of settings
// outside a node body too (a lane trigger, a designer probe).
std::optional<std::string> unresolved_secret_cause(const NodeSpec& spec);

// The outcome the body returns at once: the refusal "{type} {id}: " and the cause
// above for an unresolved credential, or, under the settings probe, empty
// statistics. None in a real run whose settings hold: the body goes on.
std::optional<NodeOutcome> settings_read(const NodeContext& ctx, const NodeSpec& spec, std::string_view node_type);

}  // namespace kx
