#include "nodes/file/json_document_path.hpp"

#include <cstdint>
#include <limits>

#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

// A decimal number with an optional "+" that fits 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::expected<const Json*, std::string> select_json_document_path(const Json& document, std::string_view path) {
  const std::string shown(path);
  std::string_view rest = trim_unicode_white_space(path);
  if (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
  const Json* current = &document;
  while (true) {
    const std::size_t dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    if (!segment.empty()) {
      const std::size_t bracket = segment.find('[');
      const std::string_view name = segment.substr(0, bracket);
      if (!name.empty()) {
        if (!current->is_object()) return std::unexpected("JSON path '" + shown + "': no '" + std::string(name) + "' key");
        auto found = current->find(std::string(name));
        if (found == current->end()) {
          return std::unexpected("JSON path '" + shown + "': no '" + std::string(name) + "' key");
        }
        current = &*found;
      }
      std::string_view indexes = bracket == std::string_view::npos ? std::string_view() : segment.substr(bracket);
      while (!indexes.empty()) {
        indexes.remove_prefix(1);  // the "["
        const std::size_t next = indexes.find('[');
        std::string_view text = indexes.substr(0, next);
        indexes = next == std::string_view::npos ? std::string_view() : indexes.substr(next);
        if (text.empty()) continue;
        while (!text.empty() && text.back() == ']') text.remove_suffix(1);
        const std::string_view trimmed = trim_unicode_white_space(text);
        const auto index = parse_index(trimmed);
        if (!index) return std::unexpected("JSON path '" + shown + "': bad index '[" + std::string(trimmed) + "'");
        if (!current->is_array() || current->size() <= *index) {
          return std::unexpected("JSON path '" + shown + "': index " + std::to_string(*index) + " out of range");
        }
        current = &(*current)[static_cast<std::size_t>(*index)];
      }
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return current;
}

}  // namespace kx
