#include "nodes/file/post_command_text.hpp"

#include "nodes/file/shell_placeholders.hpp"

namespace kx {
namespace {

constexpr std::string_view kFileToken = "${file}";
constexpr std::string_view kVariable = "${KX_FILE}";
constexpr std::string_view kReference = "\"${KX_FILE}\"";

std::expected<ShellReplacement, std::string> file_reference(std::string_view rest, const ShellSpot& spot) {
  if (!rest.starts_with(kFileToken)) return ShellReplacement{};
  switch (spot.quote) {
    case ShellQuote::Single: return ShellReplacement{kFileToken.size(), "'" + std::string(kReference) + "'"};
    case ShellQuote::Double:
    case ShellQuote::HereDoc: return ShellReplacement{kFileToken.size(), std::string(kVariable)};
    case ShellQuote::None: break;
  }
  return ShellReplacement{kFileToken.size(), std::string(kReference)};
}

}  // namespace

// Fails only when a replaced here-document line reads as its delimiter; the text is
// then kept as written, which holds no path either.
std::string post_command_text(std::string_view command) {
  return place_shell_placeholders(command, file_reference).value_or(std::string(command));
}

}  // namespace kx
