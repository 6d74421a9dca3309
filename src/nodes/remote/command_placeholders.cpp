/*
 * Both expanders share one parser for a placeholder at the start of a text and one lookup of its
 * value. The plain one walks the template itself and inserts values raw. The command one leaves
 * the walk to place_shell_placeholders, which passes the rest of the template and the quoting
 * spot, and answers with a replacement, an empty one or an error.
 */
#include "nodes/remote/command_placeholders.hpp"

#include <optional>

#include <fmt/format.h>

#include "engine/rows/row_views.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/file/shell_placeholders.hpp"

namespace kx {
namespace {

bool placeholder_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool placeholder_name_char(char c) { return placeholder_name_start(c) || (c >= '0' && c <= '9'); }

// A placeholder at the start of `text` (which starts with "$"): its length and name.
struct Placeholder {
  std::size_t length = 0;  // 0: none
  std::string_view name;
};

// Length 0 marks the "$" as ordinary text, as in "$5", a lone "$" or an unclosed "${".
Placeholder placeholder_at(std::string_view text) {
  if (text.size() < 2 || text[0] != '$') return {};
  if (text[1] == '{') {
    // For "${a b}" the brace is found at 5, giving length 6 and the name "a b".
    const std::size_t close = text.find('}', 2);
    if (close == std::string_view::npos) return {};
    return Placeholder{close + 1, text.substr(2, close - 2)};
  }
  if (!placeholder_name_start(text[1])) return {};
  // For "$ab-c" the scan stops at 3, giving length 3 and the name "ab".
  std::size_t end = 1;
  while (end < text.size() && placeholder_name_char(text[end])) ++end;
  return Placeholder{end, text.substr(1, end - 1)};
}

}  // namespace

std::string expand_placeholders(std::string_view text, const Row& row, const PlaceholderVars& vars) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Placeholder found = text[i] == '$' ? placeholder_at(text.substr(i)) : Placeholder{};
    if (found.length == 0) {
      // Moves on by a single character, so in "$$x" the first "$" is copied and "$x" is still
      // recognised.
      out += text[i++];
      continue;
    }
    if (auto value = row_text_or_var(row, found.name, vars)) out += *value;
    else out += text.substr(i, found.length);
    i += found.length;
  }
  return out;
}

std::expected<std::string, std::string> shell_command_text(std::string_view text, const Row& row,
                                                           const PlaceholderVars& vars) {
  return place_shell_placeholders(
      text, [&](std::string_view rest, const ShellSpot& spot) -> std::expected<ShellReplacement, std::string> {
        const Placeholder found = placeholder_at(rest);
        if (found.length == 0) return ShellReplacement{};
        const std::optional<std::string> value = row_text_or_var(row, found.name, vars);
        // The empty replacement has length 0, which leaves an unknown name in the command as
        // written.
        if (!value) return ShellReplacement{};
        auto placed = shell_value_at(*value, spot);
        // Quotes the placeholder as the template spells it, so its place can be found.
        if (!placed) return std::unexpected(fmt::format("the value of {} {}", rest.substr(0, found.length), placed.error()));
        return ShellReplacement{found.length, std::move(*placed)};
      });
}

PlaceholderVars placeholder_vars(const Variables& variables) {
  PlaceholderVars vars;
  for (const auto& [name, value] : variables) vars.emplace(name, value_to_text(value));
  return vars;
}

}  // namespace kx
