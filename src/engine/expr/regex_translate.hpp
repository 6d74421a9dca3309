// Rewrites of user patterns into the syntax the regular-expression engine reads:
// the Unicode meaning of \d, \w and \s, "(?<name>" groups, and LIKE wildcards.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// The pattern with \d, \D, \w, \W, \s and \S turned into Unicode classes (\W and
// \S keep their ASCII meaning inside a bracket class) and "(?<name>" turned into
// "(?P<name>". Everything else, escapes included, is copied unchanged.
std::string translate_unicode_pattern(std::string_view pattern);

// True when translate_unicode_pattern would change nothing.
bool pattern_needs_translation(std::string_view pattern);

// A LIKE pattern ("%" any run, "_" one character, "\" escaping "%", "_" and "\")
// as an anchored expression where the dot also matches line breaks.
std::string like_to_regex(std::string_view pattern);

}  // namespace kx
