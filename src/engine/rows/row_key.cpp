/*
 * Keys are written by row_key_add_part and read back by key_part_at, and the two must agree on the
 * format byte for byte. Building a key appends one part per field, either by name or through
 * remembered positions. The readers walk a key from part to part, each part giving the offset of
 * the next. For example, the text ab followed by a null gives V2:abN.
 */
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

// One part of a key from `at`: its text (none for the null tag) and where the next
// part starts; none when the key does not hold a whole part there.
struct KeyPart {
  std::optional<std::string_view> text;
  std::size_t end = 0;
};

// In V2:abN, the part at 0 has its colon at 2 and length 2, so its text starts at 3 and it ends at
// 5; the part at 5 is the null tag and ends at 6, where the next call gives none.
std::optional<KeyPart> key_part_at(std::string_view key, std::size_t at) {
  if (at >= key.size()) return std::nullopt;
  if (key[at] == kNullTag) return KeyPart{std::nullopt, at + 1};
  if (key[at] != kValueTag) return std::nullopt;
  const std::size_t colon = key.find(':', at);
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t length = 0;
  const auto [after_length, error] = std::from_chars(key.data() + at + 1, key.data() + colon, length);
  // The digits must fill the whole space before the colon. The length is compared with the bytes
  // left rather than added to an offset, so a huge number cannot overflow.
  if (error != std::errc{} || after_length != key.data() + colon || key.size() - colon - 1 < length)
    return std::nullopt;
  return KeyPart{key.substr(colon + 1, length), colon + 1 + length};
}

}  // namespace

void row_key_add_part(std::string& key, const Value* value, bool case_sensitive) {
  if (value == nullptr || is_null(*value)) {
    key.push_back(kNullTag);
    return;
  }
  // `text` is only a view, possibly into one of these two, so both must live until the append at
  // the end.
  ValueTextBuffer buffer;
  std::string owned;
  std::string_view text;
  if (auto view = value_text_view(*value, buffer)) text = *view;
  else text = owned = value_to_text(*value);
  if (!case_sensitive) text = owned = text_to_lower(text);
  // Room for the 20 digits of the largest 64-bit size. The length is taken after lower-casing,
  // which can change the number of bytes.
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

void row_key_at(std::string& key, const Row& row, std::span<const std::string> fields, KeyPositions& positions,
                bool case_sensitive) {
  // Layouts are compared by address, and of the fields only the count is checked, not the names.
  // Use one `positions` with one list of fields, or positions found for other names would be
  // reused.
  if (row.schema != positions.schema || positions.at.size() != fields.size()) {
    positions.schema = row.schema;
    positions.at.clear();
    for (const std::string& field : fields) positions.at.push_back(schema_position(*row.schema, field));
  }
  key.clear();
  for (const auto& at : positions.at)
    row_key_add_part(key, row_value_at(row, at), case_sensitive);
}

// Stops at the first place that holds no whole part, so a malformed key gives just the parts
// before it.
std::vector<std::optional<std::string>> row_key_parts(std::string_view key) {
  std::vector<std::optional<std::string>> parts;
  for (auto part = key_part_at(key, 0); part; part = key_part_at(key, part->end)) {
    if (part->text) parts.emplace_back(std::string(*part->text));
    else parts.emplace_back(std::nullopt);
  }
  return parts;
}

bool row_key_is_null(std::string_view key) {
  // A value part starts with V, so a key made only of N has no value part and needs no parsing.
  return !key.empty() && key.find_first_not_of(kNullTag) == std::string_view::npos;
}

std::optional<std::int64_t> row_key_single_int(std::string_view key) {
  const std::optional<KeyPart> part = key_part_at(key, 0);
  if (!part || !part->text || part->end != key.size()) return std::nullopt;
  const std::string_view text = *part->text;
  std::int64_t number = 0;
  const auto [after_number, number_error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (number_error != std::errc{} || after_number != text.data() + text.size()) return std::nullopt;
  ValueTextBuffer buffer;
  // Writing the number back rejects other spellings: 07 parses as 7, whose text is 7, so it does
  // not match.
  if (value_text_view(Value(number), buffer) != text) return std::nullopt;
  return number;
}

// Not reversible: a text null reads like a null part, and a | inside a text like a separator.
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
