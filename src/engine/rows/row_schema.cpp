#include "engine/rows/row_schema.hpp"

#include <mutex>
#include <utility>

namespace kx {

const SchemaRef& empty_schema() {
  // Never released, so held without a count: copying it (every new row does) touches
  // no memory shared between threads.
  static const RowSchema* layout = new RowSchema();
  static const SchemaRef empty(SchemaRef(), layout);
  return empty;
}

SchemaRef schema_new(std::vector<std::string> columns) {
  auto schema = std::make_shared<RowSchema>();
  if (columns.size() >= SCHEMA_INDEX_MIN_COLUMNS) {
    auto& index = schema->index.emplace();
    index.reserve(columns.size());
    // From the last column to the first, so that a repeated name keeps its first position.
    for (std::size_t i = columns.size(); i-- > 0;) index.insert_or_assign(columns[i], i);
  }
  schema->columns = std::move(columns);
  return schema;
}

std::optional<std::size_t> schema_position(const RowSchema& schema, std::string_view name) {
  if (schema.index) {
    auto it = schema.index->find(name);
    if (it == schema.index->end()) return std::nullopt;
    return it->second;
  }
  const auto& columns = schema.columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& c = columns[i];
    if (c.size() == name.size() && std::string_view(c) == name) return i;
  }
  return std::nullopt;
}

SchemaRef schema_with_column(const SchemaRef& schema, std::string_view name) {
  {
    std::shared_lock lock(schema->transitions_lock);
    if (!schema->transitions_unusable && !schema->transitions.empty()) {
      auto it = schema->transitions.find(name);
      if (it != schema->transitions.end()) return it->second;
    }
  }

  // Built without any lock held; two tasks may both build, only one is cached.
  std::vector<std::string> columns;
  columns.reserve(schema->columns.size() + 1);
  columns.assign(schema->columns.begin(), schema->columns.end());
  columns.emplace_back(name);
  SchemaRef built = schema_new(std::move(columns));

  std::unique_lock lock(schema->transitions_lock);
  if (schema->transitions_unusable || schema->transitions.size() >= SCHEMA_TRANSITIONS_MAX) return built;
  auto it = schema->transitions.find(name);
  if (it != schema->transitions.end()) return it->second;
  try {
    schema->transitions.emplace(std::string(name), built);
  } catch (...) {
    // A half-done insertion leaves the cache untrusted; extensions stay uncached from now on.
    schema->transitions_unusable = true;
  }
  return built;
}

namespace {

// The count block of schema_own_count: it holds the counted reference it was made
// from, and lets it go once its own count ends.
struct OwnCount {
  SchemaRef counted;
  void operator()(const RowSchema*) noexcept { counted.reset(); }
};

}  // namespace

SchemaRef schema_own_count(const SchemaRef& schema) {
  if (schema.use_count() == 0) return schema;  // none, or held without a count
  // An own count is made from the reference under it, so counts made anew never chain.
  const OwnCount* own = std::get_deleter<OwnCount>(schema);
  return SchemaRef(schema.get(), OwnCount{own ? own->counted : schema});
}

}  // namespace kx
