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
      "F",             "\tlead",    "E\xF3x",       "EOF\xE9",        ";touch Z;",  "a[$(touch X)]",
      "A\x01\x01" "B",    "A\x01\x7F",
  };
  return texts;
}

// The hostile texts that a misread spot runs as code or that a here-document line
// cuts or closes: each piece is tried with each of these.
inline const std::vector<std::string>& sharp_shell_texts() {
  static const std::vector<std::string> texts = {
      "$(touch X)", "`touch Y`", ";touch Z;", "'; touch Z; '", "\"; touch Z; \"", "a[$(touch X)]",
      "\n$(touch X)\nEOF\n", "EOF", "F", "\tlead", "E\xF3x", "EOF\xE9",
  };
  return texts;
}

// Why a value cannot stand at a piece's placeholder, after "the value of {token} ".
inline constexpr std::string_view kLineBreakInBody = "holds a line break, which cannot be placed in a here-document";
inline constexpr std::string_view kEndsBody = "would end the here-document";
inline constexpr std::string_view kTabStripped =
    "starts with a tab, which a \"<<-\" here-document strips from the start of its line";
inline constexpr std::string_view kHighByteLost =
    "puts a byte of 0x80 or above after the start of the here-document's delimiter at the start of a line, where "
    "dash drops it";
inline constexpr std::string_view kEscapeByteLost =
    "puts a byte 0x01 before a byte 0x01 or 0x7f in a here-document inside \"$( )\" that expands nothing, where "
    "bash drops it";
inline constexpr std::string_view kUnquotable =
    "stands inside \"$(( ))\", \"(( ))\", \"${ }\", an array subscript or nested \"` `\", or after a \"$'...'\" "
    "quote, where a value cannot be quoted";
inline constexpr std::string_view kNulByte = "holds a NUL byte, which a command cannot carry";

struct ShellPiece {
  std::string text;           // "@" stands for the placeholder
  std::string before, after;  // printed around its text
  bool prints = true;
  bool ends_line = false;   // must be followed by a new line
  bool here_doc = false;    // the placeholder stands in a here-document body (no line break fits)
  bool value_fits = true;   // a value written in place of the placeholder can stand there
  bool bash_only = false;   // dash reads no such text
  bool literal_body = false;  // in the body of a quoted-delimiter here-document
  // Values refused there besides those with a line break, and why.
  std::vector<std::pair<std::string, std::string_view>> refuses = {};
  bool kept = false;  // in a comment or after a backslash: kept as written, never refused

  // Why `value` cannot stand at the placeholder, or empty. With `references`, the
  // placeholder becomes a variable reference where that keeps the value out of the
  // shell's parser (the post-write command), so only unquotable spots and the bodies
  // that expand nothing refuse.
  std::string_view refusal(std::string_view value, bool references = false) const {
    if (kept) return {};
    if (value.find('\0') != std::string_view::npos) return kNulByte;
    if (!value_fits) return kUnquotable;
    if (references && !literal_body) return {};
    if (here_doc && value.find('\n') != std::string_view::npos) return kLineBreakInBody;
    for (const auto& [refused, reason] : refuses)
      if (refused == value) return reason;
    return {};
  }
};

struct ShellTemplate {
  struct Print {
    std::string before, after;
    std::size_t value = 0;  // which placeholder's text
  };
  struct Spot {
    std::size_t value = 0;
    const ShellPiece* piece = nullptr;
  };
  std::string command;
  std::vector<Print> prints;  // in order
  std::vector<Spot> spots;    // the pieces holding a placeholder, in order
  bool here_doc = false;
  bool bash_only = false;

  std::string expected(const std::vector<std::string>& values) const {
    std::string out;
    for (const Print& p : prints) out.append(p.before).append(values[p.value]).append(p.after);
    return out;
  }
  std::string expected(std::string_view text) const { return expected(std::vector<std::string>{std::string(text)}); }

  // The error of a command built with `values` for the placeholders `tokens`, or empty
  // when every value can stand where it is placed.
  std::string refusal(const std::vector<std::string>& values, const std::vector<std::string>& tokens,
                      bool references = false) const {
    for (const Spot& spot : spots) {
      const std::string_view reason = spot.piece->refusal(values[spot.value], references);
      if (!reason.empty()) return "the value of " + tokens[spot.value] + " " + std::string(reason);
    }
    return {};
  }
  std::string refusal(std::string_view value, const std::string& token, bool references = false) const {
    return refusal(std::vector<std::string>{std::string(value)}, std::vector<std::string>{token}, references);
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
      {"printf '[%s]\\n' \"$(cat <<EOF\n@|\nEOF\n)\"", "[", "|]\n", true, false, true, true, false, false,
       {{"E\xF3x", kHighByteLost}, {"EOF\xE9", kHighByteLost}}},
      {"printf '[%s]\\n' \"$(cat <<'EOF'\n@|\nEOF\n)\"", "[", "|]\n", true, false, true, true, false, true,
       {{"E\xF3x", kHighByteLost}, {"EOF\xE9", kHighByteLost}, {"A\x01\x01" "B", kEscapeByteLost},
        {"A\x01\x7F", kEscapeByteLost}}},
      {"cat <<<@", "", "\n", true, false, false, true, true},
      {"cat <<EOF\n[$(printf '%s|' \"@\")]\nEOF", "[", "|]\n", true, true, true},
      {"cat <<EOF\n[`printf '%s|' @`]\nEOF", "[", "|]\n", true, true, true},
      {"cat <<EOF\nEO\\\n@\nEOF", "EO", "\n", true, true, true, true, false, false, {{"F", kEndsBody}}},
      {"cat <<-END\n@]\nEND", "", "]\n", true, true, true, true, false, false,
       {{"\tlead", kTabStripped}, {"E\xF3x", kHighByteLost}}},
      {"cat <<'EOF'\n@\nEOF", "", "\n", true, true, true, true, false, true,
       {{"EOF", kEndsBody}, {"E\xF3x", kHighByteLost}, {"EOF\xE9", kHighByteLost}}},
      {"echo $((@ + 1))", "", "", true, false, false, false},
      {"a[@]=1", "", "", false, false, false, false, true},
  };
  return pieces;
}

inline const std::vector<ShellPiece>& shell_filler_pieces() {
  static const std::vector<ShellPiece> pieces = {
      {"# say \"hi @", "", "", false, true, false, true, false, false, {}, true},
      {"# it's", "", "", false, true},
      {": 'a # b' # ) @", "", "", false, true, false, true, false, false, {}, true},
      {"cat >/dev/null <<'EOF'\nit's \"@ $(\nEOF", "", "", false, true, true, true, false, true},
      {"cat >/dev/null <<EOF\nit's \"odd ( @\nEOF", "", "", false, true, true},
      {"case q in x) echo no;; esac", "", "", false},
      {": \"$(echo ')')\"", "", "", false},
      {": $(# ) it's\ntrue)", "", "", false},
      {": ${KX_NONE#*#} \\# \"x\" \\@", "", "", false, false, false, true, false, false, {}, true},
      {"cat <<<x >/dev/null", "", "", false, false, false, true, true},
      {"cat >/dev/null <<EOF\n$(: \"\n@\")\nEOF", "", "", false, true, true},
  };
  return pieces;
}

// Every printing piece, then every other one.
inline std::vector<const ShellPiece*> all_shell_pieces() {
  std::vector<const ShellPiece*> pieces;
  for (const auto* list : {&shell_printer_pieces(), &shell_filler_pieces()})
    for (const ShellPiece& piece : *list) pieces.push_back(&piece);
  return pieces;
}

// One to five pieces joined by new lines, ";" or "&&", the first one printing (or
// `first`, when given); each "@" in a piece replaced by one of `tokens`. With
// `values_only`, only pieces where a value can stand.
inline ShellTemplate generate_shell_template(std::mt19937& random, const std::vector<std::string>& tokens,
                                             bool values_only, const ShellPiece* first = nullptr) {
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
    const ShellPiece& piece = k == 0 && first ? *first : pick(print ? shell_printer_pieces() : shell_filler_pieces());
    const std::size_t value = tokens.size() == 1 ? 0 : random() % tokens.size();
    // "&&" only before a command: a comment after it would leave it without one.
    if (!t.command.empty()) t.command += line_open ? "\n" : joiners[random() % (piece.prints ? 3 : 2)];
    for (char c : piece.text) {
      if (c == '@') t.command += tokens[value];
      else t.command += c;
    }
    if (piece.prints) t.prints.push_back({piece.before, piece.after, value});
    if (piece.text.find('@') != std::string::npos) t.spots.push_back({value, &piece});
    t.here_doc = t.here_doc || piece.here_doc;
    t.bash_only = t.bash_only || piece.bash_only;
    line_open = piece.ends_line;
  }
  return t;
}

inline ShellTemplate generate_shell_template(std::mt19937& random, std::string_view token, bool values_only,
                                             const ShellPiece* first = nullptr) {
  return generate_shell_template(random, std::vector<std::string>{std::string(token)}, values_only, first);
}

// Round `round` of a generated-template test: while `firsts` times the sharp texts
// last, each of `firsts` first in turn with each sharp text; then random templates
// over all hostile texts.
struct GeneratedCase {
  std::string value;
  ShellTemplate generated;
};
inline std::size_t fixed_rounds(const std::vector<const ShellPiece*>& firsts) {
  return firsts.size() * sharp_shell_texts().size();
}
inline GeneratedCase generated_case(std::mt19937& random, std::size_t round, const std::vector<const ShellPiece*>& firsts,
                                    std::string_view token, bool values_only) {
  const auto& sharp = sharp_shell_texts();
  const bool fixed = round < fixed_rounds(firsts);
  const auto& values = fixed ? sharp : hostile_shell_texts();
  GeneratedCase c{values[round % values.size()], {}};
  c.generated = generate_shell_template(random, token, values_only, fixed ? firsts[round / sharp.size()] : nullptr);
  return c;
}

}  // namespace kx::test
