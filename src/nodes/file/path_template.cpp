/*
 * Copies a path from left to right, replacing each closed "${...}" by the text of its variable.
 * `pos` marks the first byte not yet handled and moves past every reference, so inserted text is
 * not read again. The first reference that cannot be filled in ends the expansion with an error,
 * and no partial path is returned.
 */
#include "nodes/file/path_template.hpp"

#include <algorithm>

#include "engine/text/white_space_trim.hpp"
#include "engine/text/utf8.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Works on code points, not bytes: the range 0x7F to 0x9F also occurs as continuation bytes of
// ordinary UTF-8 letters.
bool has_control_char(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char ch = utf8_next(text, pos);
    pos += ch.length;
    if (ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F)) return true;
  }
  return false;
}

// "${", the name and "}" as the messages show the reference.
std::string reference_text(std::string_view name) { return "${" + std::string(name) + "}"; }

}  // namespace

std::expected<std::string, std::string> expand_path_vars(std::string_view path, const Variables& variables,
                                                         std::span<const std::string> reserved) {
  if (path.find("${") == std::string_view::npos) return std::string(path);
  std::string out;
  out.reserve(path.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = path.find("${", pos);
    if (open == std::string_view::npos) {
      out.append(path.substr(pos));
      break;
    }
    out.append(path.substr(pos, open - pos));
    const std::size_t close = path.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.append(path.substr(open));
      break;
    }
    const std::string_view name = trim_unicode_white_space(path.substr(open + 2, close - open - 2));
    pos = close + 1;
    // Tested before the lookup, so a variable of the same name cannot replace a reserved
    // reference. The copy includes any spaces inside the braces.
    if (std::find(reserved.begin(), reserved.end(), name) != reserved.end()) {
      out.append(path.substr(open, pos - open));
      continue;
    }
    const auto found = variables.find(name);
    // A null value counts as not set.
    if (found == variables.end() || is_null(found->second)) {
      return std::unexpected("the path '" + std::string(path) + "' uses " + reference_text(name) +
                             ", but no variable with that name is set (lane variables, shared variables of the "
                             "project, or the active profile)");
    }
    const std::string text = value_to_text(found->second);
    // A text of white space alone is refused as empty; any other text is inserted untrimmed.
    if (trim_unicode_white_space(text).empty()) {
      return std::unexpected("the path '" + std::string(path) + "' uses " + reference_text(name) +
                             ", but the variable is empty");
    }
    if (has_control_char(text)) {
      return std::unexpected("the variable " + std::string(name) + " contains control characters: not allowed in a path");
    }
    out.append(text);
  }
  return out;
}

}  // namespace kx
