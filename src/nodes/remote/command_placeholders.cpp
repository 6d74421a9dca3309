#include "nodes/remote/command_placeholders.hpp"

#include "engine/rows/row_views.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/file/shell_process.hpp"

namespace kx {
namespace {

bool placeholder_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool placeholder_name_char(char c) { return placeholder_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string expand_placeholders(std::string_view text, const Row& row, const PlaceholderVars& vars,
                                PlaceholderQuoting quoting) {
  std::string out;
  out.reserve(text.size());
  auto put = [&](std::string_view name, std::string_view as_written) {
    if (auto value = row_text_or_var(row, name, vars)) {
      out += quoting == PlaceholderQuoting::Shell ? shell_single_quote(*value) : *value;
    } else {
      out += as_written;
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '$' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    if (text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += c;
        ++i;
        continue;
      }
      put(text.substr(i + 2, close - i - 2), text.substr(i, close - i + 1));
      i = close + 1;
    } else if (placeholder_name_start(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < text.size() && placeholder_name_char(text[end])) ++end;
      put(text.substr(i + 1, end - i - 1), text.substr(i, end - i));
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

PlaceholderVars placeholder_vars(const Variables& variables) {
  PlaceholderVars vars;
  for (const auto& [name, value] : variables) vars.emplace(name, value_to_text(value));
  return vars;
}

}  // namespace kx
