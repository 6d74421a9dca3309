#include "nodes/file/post_command_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "nodes/file/shell_process.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace post_command_text_test {

// Paths the shell would split, glob, unquote or run if their text reached its parser.
const std::vector<std::string> kHostilePaths = {
    "/data/a b.csv",     "*",          "/in/it's.csv", "say \"hi\" now", "$(touch X)", "`touch Y`",
    "x;touch Z;y",       "back\\slash", "-n",          "tab\there",      "new\nline",  "${HOME}",
    "#hash ')' \"(\"",   "a_b*?[c]",    "EOF",         "}",              "esac)",      "'\"'\"'",
};

struct Ran {
  std::string syntax_errors;  // what "sh -n" said
  std::string out;
  std::string err;
};

// The command for `path`: "sh -n" over the text, then the text run in `folder`.
Ran run(const test::TempFolder& folder, const std::string& template_text, const std::string& path) {
  const std::string text = post_command_text(template_text);
  const std::string script = folder.file("command.sh");
  std::ofstream(script, std::ios::binary) << text;
  Ran ran;
  auto checked = run_shell_command("sh -n " + shell_single_quote(script), {});
  EXPECT_TRUE(checked.has_value());
  if (checked && (checked->end != ShellEnd::Exited || checked->code != 0)) ran.syntax_errors = checked->err + "!";
  ShellOptions options;
  options.env.emplace_back("KX_FILE", path);
  options.cwd = folder.path.string();
  auto result = run_shell_command(text, options);
  EXPECT_TRUE(result.has_value());
  if (result) {
    ran.out = result->out;
    ran.err = result->err;
  }
  return ran;
}

TEST(PostCommandText, CommentsHereDocumentsAndCasePatternsKeepTheQuoting) {
  test::TempFolder folder;
  std::ofstream(folder.file("decoy.csv")) << "";
  const std::string path = "/in/it's a \"*\".csv";
  struct Case {
    std::string command;
    std::string out;
  };
  const Case cases[] = {
      {"# say \"hi\nprintf '[%s]' ${file}", "[" + path + "]"},
      {"# it's\nprintf '[%s]' ${file}", "[" + path + "]"},
      {"printf '[%s]' ${file} # it's ${file}", "[" + path + "]"},
      {"echo $(case x in x) printf '[%s]' \"${file}\";; esac)", "[" + path + "]\n"},
      {"echo \"$(case x in (x) printf '[%s]' ${file};; esac)\"", "[" + path + "]\n"},
      {"cat <<EOF\n[${file}] it's\nEOF\nprintf '%s' ${file}", "[" + path + "] it's\n" + path},
      {"cat <<-'END' | wc -l\n\tit's \"${file}\n\tEND\nprintf '%s' ${file}", "1\n" + path},
      {"printf '%s' \"${file}_x\"", path + "_x"},
      {"printf '%s' \"$((1 << 2))${KX_NONE:-${file}}\"", "4" + path},
      {"printf '%s' ${KX_NONE#*#}${file}", path},
      {"printf '%s' \"`printf '[%s]' ${file} # ) it's`\"", "[" + path + "]"},
  };
  for (const Case& c : cases) {
    const Ran ran = run(folder, c.command, path);
    EXPECT_EQ(ran.syntax_errors, "") << c.command;
    EXPECT_EQ(ran.out, c.out) << c.command << "\nran: " << post_command_text(c.command) << "\n" << ran.err;
  }
  // A quoted here-document is not expanded: its body names the variable.
  EXPECT_EQ(post_command_text("cat <<'E'\n${file}\nE"), "cat <<'E'\n${KX_FILE}\nE");
}

// Templates put together from pieces that each print the path in one quoting
// context, between pieces that print nothing but carry comments, quotes and
// parentheses that a wrong reading would take for real ones.
TEST(PostCommandText, GeneratedTemplatesPassTheExactPathInEveryContext) {
  struct Piece {
    std::string text;
    std::string before, after;  // printed around the path; no path printed when `prints` is false
    bool prints = true;
    bool ends_line = false;  // must be followed by a new line
  };
  const std::vector<Piece> printers = {
      {"printf '[%s]\\n' ${file}", "[", "]\n"},
      {"printf '[%s]\\n' \"${file}\"", "[", "]\n"},
      {"printf '[%s]\\n' '${file}'", "[", "]\n"},
      {"printf '[%s]\\n' \"at ${file}_x\"", "[at ", "_x]\n"},
      {"printf '[%s]\\n' pre${file}post", "[pre", "post]\n"},
      {"printf '[%s]\\n' \"$(printf '%s' ${file})\"", "[", "]\n"},
      {"printf '[%s]\\n' \"`printf '%s' ${file}`\"", "[", "]\n"},
      {"printf '[%s]\\n' \"$(case x in x) printf '%s' \"${file}\";; esac)\"", "[", "]\n"},
      {"case y in (x) ;; y) printf '[%s]\\n' ${file};; esac", "[", "]\n"},
      {"cat <<EOF\n[${file}]\nEOF", "[", "]\n", true, true},
      {"cat <<-END\n\t[${file}]\n\tEND", "[", "]\n", true, true},
      {"printf '[%s]\\n' ${file} # it's \"${file}", "[", "]\n", true, true},
      {"x=$((1 << 2)); printf '[%s]\\n' \"$x${file}\"", "[4", "]\n"},
      {"printf '[%s]\\n' \"${KX_NONE:-${file}}\"", "[", "]\n"},
      {"printf '[%s]\\n' \"$(cat <<EOF\n${file}\nEOF\n)\"", "[", "]\n"},
  };
  const std::vector<Piece> fillers = {
      {"# say \"hi", "", "", false, true},
      {"# it's", "", "", false, true},
      {": 'a # b' # )", "", "", false, true},
      {"cat >/dev/null <<'EOF'\nit's \"${file} $(\nEOF", "", "", false, true},
      {"cat >/dev/null <<EOF\nit's \"odd ( ${file}\nEOF", "", "", false, true},
      {"case q in x) echo no;; esac", "", "", false},
      {": \"$(echo ')')\"", "", "", false},
      {": $(# ) it's\ntrue)", "", "", false},
      {": ${KX_NONE#*#} \\# \"x\"", "", "", false},
  };
  const std::string joiners[] = {"\n", "; ", " && "};
  test::TempFolder folder;
  for (const char* decoy : {"a", "b c", "EOF"}) std::ofstream(folder.file(decoy)) << "";
  std::mt19937 random(7);
  for (int round = 0; round < 120; ++round) {
    std::string command;
    std::string expected;
    const std::string& path = kHostilePaths[static_cast<std::size_t>(round) % kHostilePaths.size()];
    const int count = 1 + static_cast<int>(random() % 5);
    bool line_open = false;
    for (int k = 0; k < count; ++k) {
      const bool print = k == 0 || random() % 3 != 0;
      const auto& list = print ? printers : fillers;
      const Piece& piece = list[random() % list.size()];
      // "&&" only before a command: a comment after it would leave it without one.
      if (!command.empty()) command += line_open ? "\n" : joiners[random() % (print ? 3 : 2)];
      command += piece.text;
      if (piece.prints) expected += piece.before + path + piece.after;
      line_open = piece.ends_line;
    }
    const Ran ran = run(folder, command, path);
    ASSERT_EQ(ran.syntax_errors, "") << command << "\nran: " << post_command_text(command);
    ASSERT_EQ(ran.out, expected) << command << "\nran: " << post_command_text(command) << "\n" << ran.err;
  }
  for (const char* injected : {"X", "Y", "Z"}) EXPECT_FALSE(std::filesystem::exists(folder.path / injected));
}

}  // namespace post_command_text_test
}  // namespace kx
