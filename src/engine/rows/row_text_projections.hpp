// Projections of one row over a list of field names, one text per name in name
// order. Missing fields and Null give an empty text (or the null marker for group
// keys); nothing fails. Pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

// U+0001 followed by "null": stands for a missing or Null field in a group key.
inline constexpr std::string_view NULL_MARKER = "\x01null";

// value_to_text of each field; empty for Null or missing.
std::vector<std::string> row_texts(const Row& row, std::span<const std::string> names);

// As row_texts, with white space removed at both ends of each text.
std::vector<std::string> row_texts_trimmed(const Row& row, std::span<const std::string> names);

// value_to_text untrimmed; NULL_MARKER for Null or missing.
std::vector<std::string> row_group_key_parts(const Row& row, std::span<const std::string> names);

// As row_texts, each text passed through csv_quote with the given characters.
std::vector<std::string> row_csv_cells(const Row& row, std::span<const std::string> names, char32_t delimiter,
                                       char32_t quote);

}  // namespace kx
