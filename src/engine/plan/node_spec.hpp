// NodeSpec: the settings envelope of one run of one node, built from the `spec`
// value of its plan entry. `props`, `config`, `resource` and `resourceId` never
// change after the build; the only mutable part is the set of keys read so far,
// guarded by its own lock, so one NodeSpec may be read by several tasks at once.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace kx {

// Keys asked for, each with the defaults its readers applied (a raw read adds
// none); only grows. A moved-from record shares the keys of the one moved to.
class UsedProps {
public:
  using Readings = std::map<std::string, std::vector<std::string>, std::less<>>;

  UsedProps();
  UsedProps(UsedProps&& other) noexcept;
  UsedProps& operator=(UsedProps&&) = delete;

  void record(std::string_view key) const;
  void record(std::string_view key, std::string_view default_text) const;
  std::set<std::string, std::less<>> snapshot() const;
  // Every key read, with its distinct defaults in the order first applied.
  Readings readings() const;
  // A record that keeps its keys together with `other`'s.
  static UsedProps sharing(const UsedProps& other);

private:
  struct Keys {
    std::mutex mutex;
    Readings keys;
  };
  explicit UsedProps(std::shared_ptr<Keys> keys) : keys_(std::move(keys)) {}
  std::shared_ptr<Keys> keys_;
};

struct NodeSpec {
  Json props = Json::object();  // always an object
  std::string resourceId;
  Json config;                  // null when absent
  Json resource;                // null when absent
  UsedProps used_props;
  UsedProps used_config;        // top-level keys of `config` read through `get_config`
  UsedProps used_resource;      // keys of `resource` read through the resource getters
  UsedProps unresolved_secrets; // names of secret references a credential setting read kept as written
};

// While one lives on a thread, every NodeSpec built on that thread records its reads
// here too, from whichever thread it is read: what a settings reading took before it
// ended, also when it ended in a refusal. For the settings probe; of two on one
// thread, the later one watches until it ends.
class SpecReadingWatch {
public:
  SpecReadingWatch();
  ~SpecReadingWatch();
  SpecReadingWatch(const SpecReadingWatch&) = delete;
  SpecReadingWatch& operator=(const SpecReadingWatch&) = delete;

  // The reads of every spec built while it watched, together.
  UsedProps::Readings props() const { return props_.readings(); }
  UsedProps::Readings config() const { return config_.readings(); }
  UsedProps::Readings resource() const { return resource_.readings(); }
  // An empty spec whose reads are recorded here.
  NodeSpec watched_spec() const;

private:
  UsedProps props_;
  UsedProps config_;
  UsedProps resource_;
  const SpecReadingWatch* outer_;
};

inline constexpr std::string_view kSpecMissingError =
    "spec missing in the plan: the studio must emit the spec envelope for every node "
    "(see docs/node-spec.md \xC2\xA7" "2)";

// Fails only for a null spec; any other value builds (a non-object gives empty parts).
std::expected<NodeSpec, std::string> build_node_spec(const Json& spec);

// The value `props` holds under `key`, or null when absent; records the key either way.
const Json* get_prop(const NodeSpec& spec, std::string_view key);

// The value `config` holds under the top-level `key`, or null when absent or
// `config` is not an object; records the key either way.
const Json* get_config(const NodeSpec& spec, std::string_view key);

// For a node that reads a key raw (`get_prop`) and applies a default of its own:
// records that default, as the typed getters record theirs.
void note_prop_default(const NodeSpec& spec, std::string_view key, std::string_view default_text);

// The report line without a line break: the `props` keys not read so far.
std::string unused_props_line(const NodeSpec& spec, std::string_view node_type, std::string_view node_id);
// Writes `unused_props_line` to standard error as one line.
void report_unused_props(const NodeSpec& spec, std::string_view node_type, std::string_view node_id);

}  // namespace kx
