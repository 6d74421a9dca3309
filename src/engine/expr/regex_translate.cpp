/*
 * Rewrites pattern text in single left-to-right passes that build a new string and keep no state
 * between calls. translate_unicode_pattern tracks whether it is inside a bracket class, because a
 * shorthand such as \w must be written differently there. like_to_regex collects literal text and
 * quotes it whenever a wildcard or the end is reached.
 */
#include "engine/expr/regex_translate.hpp"

#include <re2/re2.h>

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

constexpr std::string_view kWordChars = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}";
constexpr std::string_view kSpaceChars = "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}";

// Inside an open class only the members are spliced in, so [\w-] gains no nested brackets.
// `negated` has no effect there, which is why \W and \S are handled before calling this with
// in_class set.
void append_class(std::string& out, std::string_view chars, bool negated, bool in_class) {
  if (in_class) {
    out += chars;
    return;
  }
  out += negated ? "[^" : "[";
  out += chars;
  out += ']';
}

}  // namespace

// A quick scan that may say true for a pattern that comes out the same, such as a\.b. False
// guarantees that translation would be a plain copy.
bool pattern_needs_translation(std::string_view pattern) {
  return pattern.find('\\') != std::string_view::npos || pattern.find("(?<") != std::string_view::npos;
}

std::string translate_unicode_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[++i];
      switch (e) {
        case 'd': out += "\\p{Nd}"; break;
        case 'D': out += "\\P{Nd}"; break;
        case 'w': append_class(out, kWordChars, false, in_class); break;
        case 's': append_class(out, kSpaceChars, false, in_class); break;
        case 'W':
        case 'S':
          // The complement of several classes cannot be listed as members of an open class, so the
          // escape is kept. \D needs no such case because \P{Nd} is one class.
          if (in_class) {
            out += '\\';
            out += e;
          } else {
            append_class(out, e == 'W' ? kWordChars : kSpaceChars, true, false);
          }
          break;
        case 'Q': {
          // Literal text up to \E (or the end) passes untouched.
          const std::size_t end = p.find("\\E", i + 1);
          const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
          out += "\\Q";
          out.append(p.substr(i + 1, stop - (i + 1)));
          // Stops on the last copied character, as the loop adds one. In \Qa.b\Ec, end is 5, stop
          // is 7 and i becomes 6, so reading resumes at c.
          i = stop - 1;
          break;
        }
        default:
          // Both characters are consumed together, so the d after an escaped backslash is not
          // taken for \d, and \[ or \] does not change in_class.
          out += '\\';
          out += e;
      }
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        // A POSIX class such as [:alpha:] inside brackets.
        const std::size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(p.substr(i, end + 2 - i));
          // Moves to the closing bracket of the POSIX class, so that it does not end the outer
          // class.
          i = end + 1;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // "]" right after "[" or "[^" is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    // Lookbehind openers, "(?<=" and "(?<!", are copied as they are.
    if (c == '(' && p.substr(i).starts_with("(?<") && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
      out += "(?P<";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string like_to_regex(std::string_view pattern) {
  std::string out = "(?s)^";
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out += RE2::QuoteMeta(literal);
    literal.clear();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%') {
      flush();
      out += ".*";
    } else if (c == '_') {
      flush();
      out += '.';
    } else if (c == '\\') {
      // A backslash before any other character, or at the end, is itself literal. The pattern
      // a\%b_ gives (?s)^a\%b.$ after quoting.
      const bool pair = i + 1 < pattern.size() && (pattern[i + 1] == '%' || pattern[i + 1] == '_' || pattern[i + 1] == '\\');
      literal += pair ? pattern[++i] : '\\';
    } else {
      literal += c;
    }
  }
  flush();
  out += '$';
  return out;
}

}  // namespace kx
