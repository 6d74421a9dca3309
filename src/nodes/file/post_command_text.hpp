// The file sink's post-write command text as the shell receives it: every "${file}"
// becomes a reference to the KX_FILE variable, written for the quoting context where
// the token stands, so that the text of a path never reaches the shell's parser.
// The contexts are those of shell_placeholders.hpp.
// Pure function; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kx {

// Unquoted: "${KX_FILE}" in double quotes; in double quotes and in the body of an
// expanding here-document: ${KX_FILE}; in single quotes: the quotes closed around
// "${KX_FILE}"; in the body of a quoted-delimiter here-document, which expands
// nothing: `path` itself, as written. Within a comment or after a backslash the
// token is kept as written. Errors, as the command nodes refuse a value: the token
// where no quoting holds ("the value of ${file} stands inside ..."), a path with a
// line break in a quoted-delimiter body, a body line that would end its
// here-document.
std::expected<std::string, std::string> post_command_text(std::string_view command, std::string_view path);

}  // namespace kx
