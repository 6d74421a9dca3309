/*
 * An order-by text is cut at commas, and each piece loses its outer white space, then a direction
 * word, then its quotes. Because the quotes go last, a quoted name keeps its inner blanks, and a
 * "desc" inside the quotes is not read as a direction.
 */
#include "engine/rows/sort_key.hpp"

#include "engine/text/white_space_trim.hpp"

namespace kx {

namespace {

bool ends_with_word(std::string_view text, std::string_view lower_word) {
  // The extra character guarantees that text[start - 1] exists and keeps a bare "desc" as a field
  // name.
  if (text.size() < lower_word.size() + 1) return false;
  const std::size_t start = text.size() - lower_word.size();
  const char before = text[start - 1];
  if (before != ' ' && before != '\t') return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    char c = text[start + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool equals_desc(std::string_view text) {
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "desc"[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<SortKey> parse_sort_item(std::string_view item, bool default_descending) {
  std::string_view text = trim_unicode_white_space(item);
  if (text.empty()) return std::nullopt;

  bool descending = default_descending;
  // At most one direction word is removed: "a desc asc" gives the field "a desc", ascending. An
  // explicit "asc" also overrides a descending default.
  if (text.size() > 4 && ends_with_word(text, "desc")) {
    descending = true;
    text.remove_suffix(4);
  } else if (text.size() >= 4 && ends_with_word(text, "asc")) {
    descending = false;
    text.remove_suffix(3);
  }
  // Removing the word leaves the blank before it, which would hide a closing quote from the check
  // below.
  text = trim_unicode_white_space(text);

  if (text.size() >= 2) {
    const char first = text.front();
    if ((first == '"' || first == '`' || first == '\'') && text.back() == first) text = text.substr(1, text.size() - 2);
  }
  if (text.empty()) return std::nullopt;
  return SortKey{std::string(text), descending};
}

std::vector<SortKey> parse_order_by(std::string_view order_by, std::string_view direction) {
  const bool default_descending = equals_desc(trim_unicode_white_space(direction));
  std::vector<SortKey> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = order_by.find(',', start);
    const std::string_view piece =
        order_by.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto key = parse_sort_item(piece, default_descending)) keys.push_back(std::move(*key));
    if (comma == std::string_view::npos) break;
    // After a trailing comma `start` equals the text's size, where substr still gives an empty
    // piece, which is then skipped.
    start = comma + 1;
  }
  return keys;
}

}  // namespace kx
