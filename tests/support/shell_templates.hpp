// Shell command templates put together from pieces that each print a placeholder's
// text in one quoting context, between pieces that print nothing but carry
// comments, quotes, here-documents and parentheses that a wrong reading would take
// for real ones; and texts the shell would split, glob, unquote or run if they
// reached its parser. Shared by the tests of the placeholder quoting and its fuzz
// target. Header only.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx::test {

// Texts holding "$(touch X)", "`touch Y`" or "touch Z" as shell code would create
// X, Y or Z in the working folder.
inline const std::vector<std::string>& hostile_shell_texts() {
  static const std::vector<std::string> texts = {
      "/data/a b.csv", "*",         "/in/it's.csv", "say \"hi\" now", "$(touch X)", "`touch Y`",
      "x;touch Z;y",   "back\\slash", "-n",         "tab\there",      "new\nline",  "${HOME}",
      "#hash ')' \"(\"", "a_b*?[c]",  "EOF",        "}",              "esac)",      "'\"'\"'",
      "'$(touch X)'",  "\"$(touch X)\"", "'; touch Z; '", "\"; touch Z; \"", "x\\", "\\`touch Y\\`",
      "$((1+1))",      "\n$(touch X)\nEOF\n", "'",  "\"",             "",           "\\\\'\\\"",
  };
  return texts;
}

struct ShellPiece {
  std::string text;           // "@" stands for the placeholder
  std::string before, after;  // printed around its text
  bool prints = true;
  bool ends_line = false;   // must be followed by a new line
  bool here_doc = false;    // the placeholder stands in a here-document body
  bool value_fits = true;   // a value written in place of the placeholder can stand there
};

struct ShellTemplate {
  std::string command;
  std::vector<std::pair<std::string, std::string>> prints;  // around each printed text, in order
  bool here_doc = false;

  std::string expected(std::string_view text) const {
    std::string out;
    for (const auto& [before, after] : prints) out.append(before).append(text).append(after);
    return out;
  }
};

inline const std::vector<ShellPiece>& shell_printer_pieces() {
  static const std::vector<ShellPiece> pieces = {
      {"printf '[%s]\\n' @", "[", "]\n"},
      {"printf '[%s]\\n' \"@\"", "[", "]\n"},
      {"printf '[%s]\\n' '@'", "[", "]\n"},
      {"printf '[%s]\\n' \"at @_x\"", "[at ", "_x]\n"},
      {"printf '[%s]\\n' 'in @ it'", "[in ", " it]\n"},
      {"printf '[%s]\\n' pre@post", "[pre", "post]\n"},
      {"printf '[%s]\\n' \"$(printf '%s|' @)\"", "[", "|]\n"},
      {"printf '[%s]\\n' \"$(printf '%s|' \"@\")\"", "[", "|]\n"},
      {"printf '[%s]\\n' \"`printf '%s|' @`\"", "[", "|]\n"},
      {"printf '[%s]\\n' \"`printf '%s|' \"@\"`\"", "[", "|]\n"},
      {"printf '[%s]\\n' \"$(case x in x) printf '%s|' \"@\";; esac)\"", "[", "|]\n"},
      {"case y in (x) ;; y) printf '[%s]\\n' @;; esac", "[", "]\n"},
      {"cat <<EOF\n[@]\nEOF", "[", "]\n", true, true, true},
      {"cat <<-END\n\t[@]\n\tEND", "[", "]\n", true, true, true},
      {"printf '[%s]\\n' @ # it's \"@", "[", "]\n", true, true},
      {"x=$((1 << 2)); printf '[%s]\\n' \"$x@\"", "[4", "]\n"},
      {"printf '[%s]\\n' \"${KX_NONE:-@}\"", "[", "]\n", true, false, false, false},
      {"printf '[%s]\\n' ${KX_NONE:-@}", "[", "]\n", true, false, false, false},
      {"printf '[%s]\\n' \"$(cat <<EOF\n@|\nEOF\n)\"", "[", "|]\n", true, false, true},
  };
  return pieces;
}

inline const std::vector<ShellPiece>& shell_filler_pieces() {
  static const std::vector<ShellPiece> pieces = {
      {"# say \"hi @", "", "", false, true},
      {"# it's", "", "", false, true},
      {": 'a # b' # ) @", "", "", false, true},
      {"cat >/dev/null <<'EOF'\nit's \"@ $(\nEOF", "", "", false, true, true},
      {"cat >/dev/null <<EOF\nit's \"odd ( @\nEOF", "", "", false, true, true},
      {"case q in x) echo no;; esac", "", "", false},
      {": \"$(echo ')')\"", "", "", false},
      {": $(# ) it's\ntrue)", "", "", false},
      {": ${KX_NONE#*#} \\# \"x\" \\@", "", "", false},
  };
  return pieces;
}

// One to five pieces joined by new lines, ";" or "&&", the first one printing;
// "@" in the pieces replaced by `token`. With `values_only`, only pieces where a
// value can stand.
inline ShellTemplate generate_shell_template(std::mt19937& random, std::string_view token, bool values_only) {
  auto pick = [&](const std::vector<ShellPiece>& list) -> const ShellPiece& {
    for (;;) {
      const ShellPiece& piece = list[random() % list.size()];
      if (piece.value_fits || !values_only) return piece;
    }
  };
  static const std::string joiners[] = {"\n", "; ", " && "};
  ShellTemplate t;
  const int count = 1 + static_cast<int>(random() % 5);
  bool line_open = false;
  for (int k = 0; k < count; ++k) {
    const bool print = k == 0 || random() % 3 != 0;
    const ShellPiece& piece = pick(print ? shell_printer_pieces() : shell_filler_pieces());
    // "&&" only before a command: a comment after it would leave it without one.
    if (!t.command.empty()) t.command += line_open ? "\n" : joiners[random() % (print ? 3 : 2)];
    for (char c : piece.text) {
      if (c == '@') t.command += token;
      else t.command += c;
    }
    if (piece.prints) t.prints.emplace_back(piece.before, piece.after);
    t.here_doc = t.here_doc || piece.here_doc;
    line_open = piece.ends_line;
  }
  return t;
}

}  // namespace kx::test
