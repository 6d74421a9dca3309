// Keys of the window and pivot nodes' partitions and groups: one part per field,
// its value's text, where a missing field and a Null count as the empty text.
// Parts are length-prefixed, so "a|b" + "c" and "a" + "b|c" stay apart.
// Pure functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

// Replaces `key` by the key of `row` over `fields`.
void text_partition_key(std::string& key, const Row& row, std::span<const std::string> fields);

// The rows' positions by partition, partitions in the order of their first row.
std::vector<std::vector<std::size_t>> text_partitions(std::span<const Row> rows, std::span<const std::string> fields);

}  // namespace kx
