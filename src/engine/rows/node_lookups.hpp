// Small lookups of the node kinds: the row held for a serializer handle, the
// counting of failed type conversions and the most frequent name. Pure functions
// over data owned by one task.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/rows/row.hpp"
#include "engine/rows/row_schema.hpp"

namespace kx {

using HandleRows = std::unordered_map<std::string, Row, NameHash, NameEqual>;
using ReceivedRows = std::unordered_map<std::string, std::vector<Row>, NameHash, NameEqual>;
// (field name, target type name) -> number of values that failed to convert.
using ConversionFailureCounts = std::map<std::pair<std::string, std::string>, std::uint64_t>;

// A copy of the row held for `handle`; else of the first row received on it;
// none when neither has one.
std::optional<Row> find_handle_row(const HandleRows& held, const ReceivedRows& received, std::string_view handle);

// Counts one failed conversion of `field` to `target_type`; gives `value` back unchanged.
Value note_type_conversion(ConversionFailureCounts& counts, std::string_view field, Value value,
                           std::string_view target_type);

// The entry with the highest count; among tied entries the first name in byte
// order. None for an empty map.
std::optional<std::pair<std::string, std::uint64_t>> max_count_entry(
    std::unordered_map<std::string, std::uint64_t> counts);

}  // namespace kx
