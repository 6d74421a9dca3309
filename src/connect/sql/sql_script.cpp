#include "connect/sql/sql_script.hpp"

#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

bool tag_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// End (exclusive) of the quoted or commented section starting at `i`, or `i` when none starts there.
std::size_t section_end(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  char c = t[i];
  auto until = [&](std::string_view close, std::size_t from) {
    auto p = t.find(close, from);
    return p == std::string_view::npos ? n : p + close.size();
  };
  if (c == '\'' || c == '"') {
    std::size_t j = i + 1;
    while (j < n) {
      if (t[j] == c) {
        if (j + 1 < n && t[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }
  if (c == '-' && i + 1 < n && t[i + 1] == '-') return until("\n", i + 2);
  if (c == '/' && i + 1 < n && t[i + 1] == '*') return until("*/", i + 2);
  if (c == '$') {
    std::size_t j = i + 1;
    while (j < n && tag_char(t[j])) ++j;
    bool tag_ok = j < n && t[j] == '$' && (j == i + 1 || !(t[i + 1] >= '0' && t[i + 1] <= '9'));
    if (tag_ok) return until(t.substr(i, j - i + 1), j + 1);
  }
  return i;
}

}  // namespace

std::vector<std::string> split_sql_script(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  auto push = [&](std::size_t end) {
    auto piece = trim(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
  };
  while (i < text.size()) {
    std::size_t end = section_end(text, i);
    if (end != i) {
      i = end;
      continue;
    }
    if (text[i] == ';') {
      push(i);
      start = i + 1;
    }
    ++i;
  }
  push(text.size());
  return out;
}

}  // namespace kx
