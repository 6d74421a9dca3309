/*
 * Runs the text that post_command_text makes from a command and a path in real shells, and
 * compares what is printed with the exact path. Each text is first checked for syntax and then
 * executed in a temporary folder, with the path in the environment as KX_FILE. Fixed cases cover
 * constructs where quotes are easily misjudged, and generated templates combine such contexts with
 * hostile paths.
 */
#include "nodes/file/post_command_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "nodes/file/shell_process.hpp"
#include "support/shell_templates.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace post_command_text_test {

struct Ran {
  std::string syntax_errors;  // what "sh -n" said
  std::string out;
  std::string err;
};

// The command text: "{shell} -n" over it, then it run by `shell` in `folder` for `path`.
Ran run(const test::TempFolder& folder, const std::string& text, const std::string& path,
        const std::string& shell = "sh") {
  const std::string script = folder.file("command.sh");
  // The temporary stream is closed at the end of this statement, so the shell finds the whole
  // script on disk.
  std::ofstream(script, std::ios::binary) << text;
  Ran ran;
  auto checked = run_shell_command(shell + " -n " + shell_single_quote(script), {});
  EXPECT_TRUE(checked.has_value());
  // The added "!" keeps the field from being empty when the shell fails without a message.
  if (checked && (checked->end != ShellEnd::Exited || checked->code != 0)) ran.syntax_errors = checked->err + "!";
  ShellOptions options;
  options.env.emplace_back("KX_FILE", path);
  options.cwd = folder.path.string();
  auto result = run_shell_command(shell + " -c " + shell_single_quote(text), options);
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
  // The quote, spaces and star make a quoting slip visible: split at its spaces, this path would
  // print as three bracketed pieces instead of one.
  const std::string path = "/in/it's a \"*\".csv";
  struct Case {
    std::string command;
    std::string out;
  };
  // A quote inside a comment or a here-document opens nothing, and the ")" of a case pattern does
  // not close "$(". In "$((1 << 2))" the "<<" is a shift that gives 4, not a here-document, and
  // the "#" in "${KX_NONE#*#}" starts no comment.
  const Case cases[] = {
      {"# say \"hi\nprintf '[%s]' ${file}", "[" + path + "]"},
      {"# it's\nprintf '[%s]' ${file}", "[" + path + "]"},
      {"printf '[%s]' ${file} # it's ${file}", "[" + path + "]"},
      {"echo $(case x in x) printf '[%s]' \"${file}\";; esac)", "[" + path + "]\n"},
      {"echo \"$(case x in (x) printf '[%s]' ${file};; esac)\"", "[" + path + "]\n"},
      {"cat <<EOF\n[${file}] it's\nEOF\nprintf '%s' ${file}", "[" + path + "] it's\n" + path},
      {"cat <<-'END' | wc -l\n\tit's \"${file}\n\tEND\nprintf '%s' ${file}", "1\n" + path},
      {"printf '%s' \"${file}_x\"", path + "_x"},
      {"printf '%s' \"$((1 << 2))${file}\"", "4" + path},
      {"printf '%s' ${KX_NONE#*#}${file}", path},
      {"printf '%s' \"`printf '[%s]' ${file} # ) it's`\"", "[" + path + "]"},
  };
  for (const Case& c : cases) {
    const std::string text = post_command_text(c.command, path).value();
    const Ran ran = run(folder, text, path);
    EXPECT_EQ(ran.syntax_errors, "") << c.command;
    EXPECT_EQ(ran.out, c.out) << c.command << "\nran: " << text << "\n" << ran.err;
  }
  // A quoted here-document expands nothing: its body takes the path as written.
  EXPECT_EQ(post_command_text("cat <<'E'\n${file}\nE", path), "cat <<'E'\n" + path + "\nE");
}

// Generated templates, each piece first with each sharp path, then random ones over
// all hostile paths: under sh and bash
// every "${file}" gives the exact path in every quoting context, or the command is
// refused where a path cannot stand.
TEST(PostCommandText, GeneratedTemplatesPassTheExactPathInEveryContext) {
  test::TempFolder folder;
  for (const char* decoy : {"a", "b c", "EOF"}) std::ofstream(folder.file(decoy)) << "";
  // The fixed seed repeats the same sequence on every run, so a failing round can be reproduced.
  std::mt19937 random(7);
  const std::vector<const test::ShellPiece*> firsts = test::all_shell_pieces();
  for (std::size_t round = 0; round < test::fixed_rounds(firsts) + 120; ++round) {
    const auto [path, generated] = test::generated_case(random, round, firsts, "${file}", false);
    const std::string& command = generated.command;
    const auto text = post_command_text(command, path);
    // An empty refusal means that the command must be accepted; otherwise the error must match it
    // word for word.
    const std::string refusal = generated.refusal(path, "${file}", true);
    if (!refusal.empty()) {
      ASSERT_FALSE(text.has_value()) << command << "\nran: " << *text;
      EXPECT_EQ(text.error(), refusal) << command;
      continue;
    }
    ASSERT_TRUE(text.has_value()) << command << "\n" << text.error();
    for (const std::string shell : {"sh", "bash"}) {
      const Ran ran = run(folder, *text, path, shell);
      // sh has already run the bash-only text by now, so the check for injected files covers that
      // run too, but syntax and output are judged under bash alone.
      if (generated.bash_only && shell == "sh") continue;
      ASSERT_EQ(ran.syntax_errors, "") << shell << ": " << command << "\nran: " << *text;
      ASSERT_EQ(ran.out, generated.expected(path)) << shell << ": " << command << "\nran: " << *text << "\n" << ran.err;
    }
  }
  // A file with one of these names would show that part of a path ran as a command. All rounds
  // share the folder, so one check at the end covers them.
  for (const char* injected : {"X", "Y", "Z"}) EXPECT_FALSE(std::filesystem::exists(folder.path / injected));
}

}  // namespace post_command_text_test
}  // namespace kx
