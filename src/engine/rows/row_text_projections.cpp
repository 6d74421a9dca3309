/*
 * Four projections share one loop that looks up each name, picks the field's text or a given text
 * for an absent one, and passes it through a finishing step, so out[i] belongs to names[i].
 */
#include "engine/rows/row_text_projections.hpp"

#include "engine/rows/csv_quote.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

// value_to_text of the field, or `absent` for a missing or Null field.
template <class Finish>
std::vector<std::string> project(const Row& row, std::span<const std::string> names, std::string_view absent,
                                 Finish finish) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    const Value* v = row_get(row, name);
    // `finish` also receives the absent text, so csv_quote is called with an empty string for a
    // Null field.
    out.push_back(finish(v && !is_null(*v) ? value_to_text(*v) : std::string(absent)));
  }
  return out;
}

}  // namespace

std::vector<std::string> row_texts(const Row& row, std::span<const std::string> names) {
  return project(row, names, "", [](std::string t) { return t; });
}

std::vector<std::string> row_texts_trimmed(const Row& row, std::span<const std::string> names) {
  // The trimmed text may be a view into `t`, which ends with this call, so it is copied into a
  // string of its own.
  return project(row, names, "", [](std::string t) { return std::string(trim_unicode_white_space(t)); });
}

std::vector<std::string> row_group_key_parts(const Row& row, std::span<const std::string> names) {
  return project(row, names, NULL_MARKER, [](std::string t) { return t; });
}

std::vector<std::string> row_csv_cells(const Row& row, std::span<const std::string> names, char32_t delimiter,
                                       char32_t quote) {
  return project(row, names, "", [&](std::string t) { return csv_quote(t, delimiter, quote); });
}

}  // namespace kx
