/*
 * Builds the settings envelope of a node and tracks which keys its readers ask for. Each lookup
 * records its key in a UsedProps, whose key table is held by shared pointer and guarded by a
 * mutex. A SpecReadingWatch uses that sharing: while it is the current watch of a thread,
 * build_node_spec hands out specs that write into the watch's own tables. At the end of a run,
 * unused_props_line compares the recorded keys with the props received.
 */
#include "engine/plan/node_spec.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

namespace kx {

UsedProps::UsedProps() : keys_(std::make_shared<Keys>()) {}

// Copies the pointer on purpose instead of moving it: record() dereferences keys_ without a null
// check, so a moved-from object has to keep a valid table.
UsedProps::UsedProps(UsedProps&& other) noexcept : keys_(other.keys_) {}

UsedProps UsedProps::sharing(const UsedProps& other) {
  return UsedProps(other.keys_);
}

void UsedProps::record(std::string_view key) const {
  std::lock_guard lock(keys_->mutex);
  auto& keys = keys_->keys;
  // A raw read adds the key with an empty list and leaves defaults recorded earlier as they are.
  if (keys.find(key) == keys.end()) keys.emplace(std::string(key), std::vector<std::string>{});
}

void UsedProps::record(std::string_view key, std::string_view default_text) const {
  std::lock_guard lock(keys_->mutex);
  auto& keys = keys_->keys;
  auto it = keys.find(key);
  if (it == keys.end()) it = keys.emplace(std::string(key), std::vector<std::string>{}).first;
  auto& defaults = it->second;
  // Each distinct default is kept once, in order of first use: "10", "10", "20" leaves "10", "20".
  if (std::find(defaults.begin(), defaults.end(), default_text) == defaults.end()) defaults.emplace_back(default_text);
}

std::set<std::string, std::less<>> UsedProps::snapshot() const {
  std::lock_guard lock(keys_->mutex);
  std::set<std::string, std::less<>> out;
  for (const auto& [key, defaults] : keys_->keys) out.insert(key);
  return out;
}

// Returns a copy made under the lock, so the caller can walk it while other tasks go on recording.
UsedProps::Readings UsedProps::readings() const {
  std::lock_guard lock(keys_->mutex);
  return keys_->keys;
}

namespace {
// The innermost watch of the current thread, or null when there is none.
thread_local const SpecReadingWatch* watching = nullptr;
}  // namespace

// Watches form a stack through outer_. They must end in reverse order on the thread that created
// them, because the destructor puts back whatever was current at construction.
SpecReadingWatch::SpecReadingWatch() : outer_(watching) {
  watching = this;
}

SpecReadingWatch::~SpecReadingWatch() {
  watching = outer_;
}

NodeSpec SpecReadingWatch::watched_spec() const {
  // The shared tables have to be passed in at construction, since UsedProps cannot be assigned
  // afterwards. Being shared, they also stay valid if the spec outlives the watch.
  // unresolved_secrets gets a table of its own and is not watched.
  return NodeSpec{.props = Json::object(),
                  .resourceId = {},
                  .config = {},
                  .resource = {},
                  .used_props = UsedProps::sharing(props_),
                  .used_config = UsedProps::sharing(config_),
                  .used_resource = UsedProps::sharing(resource_),
                  .unresolved_secrets = {}};
}

std::expected<NodeSpec, std::string> build_node_spec(const Json& spec) {
  if (spec.is_null()) return std::unexpected(std::string(kSpecMissingError));
  NodeSpec out = watching ? watching->watched_spec() : NodeSpec{};
  if (spec.is_object()) {
    // A `props` that is not an object is ignored, leaving the empty object that get_prop relies
    // on. `config` and `resource` are taken whatever their kind, which is why get_config tests for
    // an object itself.
    if (auto it = spec.find("props"); it != spec.end() && it->is_object()) out.props = *it;
    if (auto it = spec.find("config"); it != spec.end()) out.config = *it;
    if (auto it = spec.find("resource"); it != spec.end()) out.resource = *it;
    if (auto it = spec.find("resourceId"); it != spec.end() && it->is_string())
      out.resourceId = it->get_ref<const std::string&>();
  }
  return out;
}

const Json* get_prop(const NodeSpec& spec, std::string_view key) {
  // Recording comes before the search so that an absent key also counts as asked for.
  spec.used_props.record(key);
  for (const auto& [k, v] : spec.props.items()) {
    if (k == key) return &v;
  }
  return nullptr;
}

const Json* get_config(const NodeSpec& spec, std::string_view key) {
  spec.used_config.record(key);
  if (!spec.config.is_object()) return nullptr;
  for (const auto& [k, v] : spec.config.items()) {
    if (k == key) return &v;
  }
  return nullptr;
}

void note_prop_default(const NodeSpec& spec, std::string_view key, std::string_view default_text) {
  spec.used_props.record(key, default_text);
}

std::string unused_props_line(const NodeSpec& spec, std::string_view node_type, std::string_view node_id) {
  // One snapshot serves the whole comparison, so the lock is taken once and not per key.
  const auto used = spec.used_props.snapshot();
  std::vector<std::string> unused;
  for (const auto& item : spec.props.items()) {
    if (used.find(item.key()) == used.end()) unused.push_back(item.key());
  }
  // Sorting makes the line independent of the order in `props`: with b, a and c received and c
  // read, it ends in "3 props received, unused: a, b".
  std::sort(unused.begin(), unused.end());
  if (unused.empty()) {
    return fmt::format("[spec][{}] {}: {} props received, all used", node_type, node_id, spec.props.size());
  }
  return fmt::format("[spec][{}] {}: {} props received, unused: {}", node_type, node_id, spec.props.size(),
                     fmt::join(unused, ", "));
}

void report_unused_props(const NodeSpec& spec, std::string_view node_type, std::string_view node_id) {
  // The line break is joined on first so that a single fwrite carries the whole line, leaving no
  // gap between two calls for another thread's output.
  const std::string line = unused_props_line(spec, node_type, node_id) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kx
