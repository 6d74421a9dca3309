#include "nodes/file/json_document_path.hpp"

#include <cstdint>
#include <limits>
#include <optional>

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

std::expected<std::vector<JsonPathStep>, std::string> parse_json_document_path(std::string_view path) {
  const std::string shown(path);
  std::string_view rest = trim_unicode_white_space(path);
  if (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
  std::vector<JsonPathStep> steps;
  while (true) {
    const std::size_t dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    if (!segment.empty()) {
      const std::size_t bracket = segment.find('[');
      const std::string_view name = segment.substr(0, bracket);
      if (!name.empty()) steps.push_back(JsonPathStep{std::string(name), 0, false});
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
        steps.push_back(JsonPathStep{"", *index, true});
      }
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return steps;
}

std::string json_document_path_error(std::string_view path, const std::vector<JsonPathStep>& steps,
                                     std::size_t missed_step) {
  const JsonPathStep& step = steps[missed_step];
  if (step.is_index) return "JSON path '" + std::string(path) + "': index " + std::to_string(step.index) + " out of range";
  return "JSON path '" + std::string(path) + "': no '" + step.member + "' key";
}

std::expected<const Json*, std::string> select_json_document_path(const Json& document, std::string_view path) {
  auto steps = parse_json_document_path(path);
  if (!steps) return std::unexpected(steps.error());
  const Json* current = &document;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const JsonPathStep& step = (*steps)[i];
    if (step.is_index) {
      if (!current->is_array() || current->size() <= step.index) {
        return std::unexpected(json_document_path_error(path, *steps, i));
      }
      current = &(*current)[static_cast<std::size_t>(step.index)];
      continue;
    }
    auto found = current->is_object() ? current->find(step.member) : current->end();
    if (!current->is_object() || found == current->end()) {
      return std::unexpected(json_document_path_error(path, *steps, i));
    }
    current = &*found;
  }
  return current;
}

}  // namespace kx
