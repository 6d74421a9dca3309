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

using test::hostile_shell_texts;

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

// Generated templates: every "${file}" gives the exact path in every quoting context.
TEST(PostCommandText, GeneratedTemplatesPassTheExactPathInEveryContext) {
  test::TempFolder folder;
  for (const char* decoy : {"a", "b c", "EOF"}) std::ofstream(folder.file(decoy)) << "";
  std::mt19937 random(7);
  for (int round = 0; round < 120; ++round) {
    const std::string& path = hostile_shell_texts()[static_cast<std::size_t>(round) % hostile_shell_texts().size()];
    const test::ShellTemplate generated = test::generate_shell_template(random, "${file}", false);
    const std::string& command = generated.command;
    const Ran ran = run(folder, command, path);
    ASSERT_EQ(ran.syntax_errors, "") << command << "\nran: " << post_command_text(command);
    ASSERT_EQ(ran.out, generated.expected(path)) << command << "\nran: " << post_command_text(command) << "\n" << ran.err;
  }
  for (const char* injected : {"X", "Y", "Z"}) EXPECT_FALSE(std::filesystem::exists(folder.path / injected));
}

}  // namespace post_command_text_test
}  // namespace kx
