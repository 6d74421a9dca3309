// RowSchema: the shared column layout of rows. A layout is built once and never
// changes afterwards (its names and name index are read without locks); its only
// mutable part is the cache of its one-column extensions, guarded by its own
// reader-writer lock. Layouts are held through SchemaRef (atomic reference count)
// and may be used from any number of threads at once. Layouts are compared by
// identity (pointer) wherever a position or a plan is cached per layout.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kx {

inline constexpr std::size_t SCHEMA_INDEX_MIN_COLUMNS = 12;
inline constexpr std::size_t SCHEMA_TRANSITIONS_MAX = 256;

struct RowSchema;
using SchemaRef = std::shared_ptr<const RowSchema>;

// Hash and equality that let a std::string key be found by a std::string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

struct RowSchema {
  std::vector<std::string> columns;
  // Present exactly when there are SCHEMA_INDEX_MIN_COLUMNS or more columns.
  std::optional<std::unordered_map<std::string, std::size_t, NameHash, NameEqual>> index;

  // Extensions of this layout by one name; only grows, at most SCHEMA_TRANSITIONS_MAX entries.
  mutable std::shared_mutex transitions_lock;
  mutable std::unordered_map<std::string, SchemaRef, NameHash, NameEqual> transitions;
  // Set when an insertion failed midway; the cache is then neither read nor filled.
  mutable bool transitions_unusable = false;
};

// The process-wide layout with no columns; built once, never released, and held
// without a reference count (copies of it count nothing).
const SchemaRef& empty_schema();

// A new layout over `columns` (names are expected to be distinct) with an empty cache.
SchemaRef schema_new(std::vector<std::string> columns);

// The position of `name` (exact byte comparison), or none.
std::optional<std::size_t> schema_position(const RowSchema& schema, std::string_view name);

// The layout `schema` + `name`, shared through the layout's transition cache while
// the cache has room. The caller has checked that `name` is not a column of `schema`.
SchemaRef schema_with_column(const SchemaRef& schema, std::string_view name);

// The same layout (equal by identity) under a reference count of its own, which
// lives apart from the layout. A thread that stamps its layout on many rows counts
// on its own cache line, and readers of the layout are not slowed by the count. Made
// from an own count, the new count stands beside it rather than on top of it.
SchemaRef schema_own_count(const SchemaRef& schema);

}  // namespace kx
