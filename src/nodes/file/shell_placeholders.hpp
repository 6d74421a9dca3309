// Placeholders in a shell command text, each replaced by a text written for the
// quoting context where it stands, so that the shell reads exactly what was meant
// whatever the template's own quotes around it. The contexts follow the shell's
// own reading: quotes, backslashes, "$( )", "` `", "$(( ))" and "${ }", comments
// (a "#" that starts a word runs to the end of the line), here-documents (their
// bodies start after the line of their operator; bash's here-string "<<<" has
// none) and the patterns of `case`,
// whose ")" closes no command substitution. Within a comment or after a
// backslash a placeholder is kept as written.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kx {

enum class ShellQuote : unsigned char { None, Single, Double, HereDoc };

// Where a placeholder stands, as the shell will read the text around it.
struct ShellSpot {
  ShellQuote quote = ShellQuote::None;
  bool here_doc_expands = true;  // in a here-document body: "$", "`" and "\" are special
  bool in_backquotes = false;    // within one "` `" (its text loses a level of backslashes)
  // Within "$(( ))", "(( ))", "${ }", an array subscript ("name[") or nested "` `",
  // or after a "$'...'" quote, where no quoting keeps a value one literal text in
  // every shell (bash evaluates subscripts and arithmetic again).
  bool unquotable = false;
  // Within a here-document body at any depth (inside "$( )" or "` `" too): the
  // shells find the body's lines before they read anything inside them.
  bool in_here_doc = false;
  // After a here-document line that bash takes for the end of its body and dash
  // does not: the two read what follows differently.
  bool shells_disagree = false;
};

// A placeholder found at the start of a text: its length (0: none there) and its replacement.
struct ShellReplacement {
  std::size_t length = 0;
  std::string text;
};

// Called at every "$" outside comments and backslashes with the text from there on.
using ShellPlaceholderFn =
    std::function<std::expected<ShellReplacement, std::string>(std::string_view rest, const ShellSpot& spot)>;

// `command` with its placeholders replaced. Fails with the callback's error, or with
// "the value of {placeholder} ..." when a body line holding a replaced placeholder
// reads as the closing delimiter of a here-document it stands in (a line joined by
// backslash-newline as bash joins it), when a "<<-" body would strip the value's
// leading tab, or when a byte of 0x80 or above of the line follows the start of the
// delimiter at the start of the line (dash drops that byte).
std::expected<std::string, std::string> place_shell_placeholders(std::string_view command,
                                                                 const ShellPlaceholderFn& replace);

// `value` written for `spot` so that the shell receives exactly its bytes: single
// quotes where the text is unquoted, the template's quotes closed around them inside
// single or double quotes, backslashes before "\", "$" and "`" in an expanding
// here-document body, one more level of backslashes inside "` `". Errors (the reason,
// to follow the placeholder's name): a NUL byte, an unquotable spot, a spot after a
// line the shells end a body at differently, a line break anywhere in a
// here-document body.
std::expected<std::string, std::string> shell_value_at(std::string_view value, const ShellSpot& spot);

}  // namespace kx
