/*
 * Supplies the callback that place_shell_placeholders runs at each "$" it offers for replacement.
 * The callback recognises the file token and picks a text for the quoting state it is given; the
 * scan and the quoting state belong to the caller.
 */
#include "nodes/file/post_command_text.hpp"

#include <fmt/format.h>

#include "nodes/file/shell_placeholders.hpp"

namespace kx {
namespace {

constexpr std::string_view kFileToken = "${file}";
constexpr std::string_view kVariable = "${KX_FILE}";
constexpr std::string_view kReference = "\"${KX_FILE}\"";

std::expected<ShellReplacement, std::string> file_reference(std::string_view rest, const ShellSpot& spot,
                                                            std::string_view path) {
  // A length of 0 tells the scanner that no placeholder starts here, so other "$" text is read as
  // ordinary shell.
  if (!rest.starts_with(kFileToken)) return ShellReplacement{};
  const bool literal_body = spot.quote == ShellQuote::HereDoc && !spot.here_doc_expands;
  if (spot.unquotable || spot.shells_disagree || literal_body) {
    // Where a reference is no safer than the path itself, or is not expanded.
    auto placed = shell_value_at(path, spot);
    // shell_value_at names only the reason, such as "holds a line break, ..."; the token is put in
    // front of it here.
    if (!placed) return std::unexpected(fmt::format("the value of {} {}", kFileToken, placed.error()));
    return ShellReplacement{kFileToken.size(), std::move(*placed)};
  }
  switch (spot.quote) {
    // 'a ${file} b' becomes 'a '"${KX_FILE}"' b', which the shell joins into one word.
    case ShellQuote::Single: return ShellReplacement{kFileToken.size(), "'" + std::string(kReference) + "'"};
    case ShellQuote::Double:
    // No quotes are added: inside double quotes they would end the string, and in a here-document
    // they would appear as text.
    case ShellQuote::HereDoc: return ShellReplacement{kFileToken.size(), std::string(kVariable)};
    case ShellQuote::None: break;
  }
  return ShellReplacement{kFileToken.size(), std::string(kReference)};
}

}  // namespace

std::expected<std::string, std::string> post_command_text(std::string_view command, std::string_view path) {
  return place_shell_placeholders(
      command, [&](std::string_view rest, const ShellSpot& spot) { return file_reference(rest, spot, path); });
}

}  // namespace kx
