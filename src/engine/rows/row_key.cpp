#include "engine/rows/row_key.hpp"

#include <charconv>

#include "engine/text/case_mapping.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// A part is either the null tag 'N', or 'V', the text's length in decimal
// digits, ':' and the text.
constexpr char kNullTag = 'N';
constexpr char kValueTag = 'V';

}  // namespace

void row_key_add_part(std::string& key, const Value* value, bool case_sensitive) {
  if (value == nullptr || is_null(*value)) {
    key.push_back(kNullTag);
    return;
  }
  std::string text = value_to_text(*value);
  if (!case_sensitive) text = text_to_lower(text);
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, text.size()).ptr;
  key.push_back(kValueTag);
  key.append(digits, end);
  key.push_back(':');
  key.append(text);
}

std::string row_key_of(const Row& row, std::span<const std::string> fields, bool case_sensitive) {
  std::string key;
  for (const std::string& field : fields) row_key_add_part(key, row_get(row, field), case_sensitive);
  return key;
}

std::vector<std::optional<std::string>> row_key_parts(std::string_view key) {
  std::vector<std::optional<std::string>> parts;
  std::size_t at = 0;
  while (at < key.size()) {
    if (key[at] == kNullTag) {
      parts.emplace_back(std::nullopt);
      ++at;
      continue;
    }
    std::size_t colon = key.find(':', at);
    std::size_t length = 0;
    std::from_chars(key.data() + at + 1, key.data() + colon, length);
    parts.emplace_back(std::string(key.substr(colon + 1, length)));
    at = colon + 1 + length;
  }
  return parts;
}

bool row_key_is_null(std::string_view key) {
  return !key.empty() && key.find_first_not_of(kNullTag) == std::string_view::npos;
}

std::string row_key_display(std::string_view key) {
  std::string out;
  bool first = true;
  for (const auto& part : row_key_parts(key)) {
    if (!first) out += '|';
    first = false;
    out += part ? *part : std::string("null");
  }
  return out;
}

}  // namespace kx
