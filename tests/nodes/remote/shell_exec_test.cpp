// The shell command node through the dispatcher: placeholders single-quoted for
// the shell, output modes over printf fixtures, onError, runs per row, and a
// time limit that ends the whole process group.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/rows/row_json.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/remote/command_placeholders.hpp"
#include "nodes/remote/local_command.hpp"
#include "nodes/file/shell_process.hpp"
#include "support/pid_file.hpp"
#include "support/process_alive.hpp"
#include "support/shell_templates.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace shell_exec_node_test {

using test::dispatch_node;
using test::error_of;
using test::text_row;

// Dumps each row as JSON text in the row's own field order, so a comparison with literal strings
// checks field order and value types along with the values: the number 1 and the string "1" dump
// differently.
std::vector<std::string> row_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row_to_json_in_order(row).dump());
  return out;
}

TEST(CommandPlaceholders, Expansion) {
  Row row = text_row({{"name", Value(std::string("Ada"))},
                      {"first name", Value(std::string("Grace"))},
                      {"n", Value(std::int64_t{42})},
                      {"gone", Value(Null{})},
                      {"inner", Value(std::string("${name}"))}});
  // The variables are a fallback behind the row. `name` is in both, and "Ada" from the row must
  // win over "shadowed"; `gone` is null in the row, which counts as absent, so "$gone" is expected
  // to give "var".
  const PlaceholderVars vars{{"gone", "var"}, {"name", "shadowed"}, {"v", "x"}};
  // The cases pin how the text is scanned. In "$name.csv" the name ends at the dot; "${ first name
  // }" is not trimmed, so it matches no field and stays as written; "${abc $v" has no closing
  // brace, so its start is kept and the scan goes on to "$v". "$inner" yields the literal
  // "${name}", because an inserted value is not expanded again.
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"no dollar", "no dollar"},
      {"echo ${name} $name.csv", "echo Ada Ada.csv"},
      {"${first name}|${ first name }", "Grace|${ first name }"},
      {"${missing} $missing", "${missing} $missing"},
      {"$gone", "var"},
      {"${}", "${}"},
      {"cost $5, a $ b, $$, end$", "cost $5, a $ b, $$, end$"},
      {"${abc $v", "${abc x"},
      {"$n$v", "42x"},
      {"$inner", "${name}"},
      {"\xC3\xA9$\xC3\xA9", "\xC3\xA9$\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_placeholders(c.text, row, vars), c.plain) << c.text;
  }
  // The quoting variant shares the lookup but wraps a found value in single quotes. An unknown
  // placeholder is left as written, without quotes, for the shell to deal with.
  EXPECT_EQ(shell_command_text("echo $name ${missing}", row, vars), "echo 'Ada' ${missing}");
}

// Whatever a value holds, the shell sees one word with exactly that text.
TEST(CommandPlaceholders, ValuesReachTheShellAsOneWord) {
  // The commands run with this folder as their working directory, so a `touch` hidden in a value
  // would leave an entry here for the check after the loop.
  test::TempFolder dir;
  for (const std::string value : {"x; touch pwned", "$(touch pwned)", "`touch pwned`", "it's \"quoted\"",
                                  "two\nlines", "a b  c", "*", "-n", ""}) {
    SCOPED_TRACE(value);
    const Row row = text_row({{"v", Value(value)}});
    // The bar in the format marks the end of each word. printf reuses its format for extra
    // arguments, so an unquoted "a b  c" would print "a|b|c|" instead of "a b  c|", and a value
    // ending in a line break would still be seen whole.
    const auto command = shell_command_text("printf '%s|' ${v}", row, {});
    ASSERT_TRUE(command.has_value()) << command.error();
    auto ran = run_local_command(LocalCommand{*command, dir.path.string(), 5, {}});
    ASSERT_TRUE(ran.has_value()) << ran.error().text;
    EXPECT_EQ(ran->stdout_text, value + "|");
  }
  // Looked at once, after all values: an entry here proves that part of some value was run as a
  // command.
  EXPECT_TRUE(dir.entries().empty());
}

// Generated templates put the placeholder bare, in double or single quotes, in
// "$( )" and "` `", in `case`, after comments, here-documents and here-strings,
// each piece first with each sharp value, then random templates over all hostile
// values: through sh and bash the command receives the value byte for byte and none
// runs, or the value is refused with the reason it cannot stand there.
TEST(CommandPlaceholders, GeneratedTemplatesReceiveTheExactValue) {
  test::TempFolder dir;
  // The fixed seed gives the engine the same number sequence on each run, so a failing round can
  // be repeated.
  std::mt19937 random(11);
  const std::vector<const test::ShellPiece*> firsts = test::all_shell_pieces();
  // The fixed part is counted from the list of pieces, so it follows that list when pieces are
  // added, and the 160 further rounds stay on top of it.
  for (std::size_t round = 0; round < test::fixed_rounds(firsts) + 160; ++round) {
    const auto [value, generated] = test::generated_case(random, round, firsts, "${v}", true);
    const auto command = shell_command_text(generated.command, text_row({{"v", Value(value)}}), {});
    // The generator itself predicts whether the value can stand in the template and with which
    // message. An empty prediction means that the command must be built and run.
    const std::string refusal = generated.refusal(value, "${v}");
    if (!refusal.empty()) {
      // The streamed message is evaluated when the assertion fails, which is exactly when
      // `command` holds a text, so reading it there is valid.
      ASSERT_FALSE(command.has_value()) << generated.command << "\nran: " << *command;
      EXPECT_EQ(command.error(), refusal) << generated.command;
      // A refused template has no command to run, so the round ends before either shell is
      // started.
      continue;
    }
    ASSERT_TRUE(command.has_value()) << generated.command << "\n" << command.error();
    for (const std::string shell : {"sh", "bash"}) {
      ShellOptions options;
      options.cwd = dir.path.string();
      // The built command is quoted once more to become the single argument of `-c`. The outer
      // shell hands it on unread, and the shell named in the loop is the one that parses it.
      auto ran = run_shell_command(shell + " -c " + shell_single_quote(*command), options);
      ASSERT_TRUE(ran.has_value()) << ran.error();
      // A template that needs bash is still run through sh; just its output is not compared.
      // Whatever that run did to the folder still counts in the check after the loop.
      if (generated.bash_only && shell == "sh") continue;
      ASSERT_EQ(ran->out, generated.expected(value))
          << shell << ": " << generated.command << "\nran: " << *command << "\n" << ran->err;
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

// Where no quoting keeps a value one literal text the row is refused; within a
// comment and after a backslash the placeholder is kept as written.
TEST(CommandPlaceholders, RefusedOrKeptWhereAValueCannotStand) {
  // An error is put together from "the value of ", the placeholder as the template spells it, and
  // a reason. The spelling matters: "echo ${X:-${v}}" must name ${v}, while the case that uses $v
  // must name $v.
  const std::string unquotable = " stands inside \"$(( ))\", \"(( ))\", \"${ }\", an array subscript or nested \"` `\", "
                                 "or after a \"$'...'\" quote, where a value cannot be quoted";
  const std::string disagree =
      " stands after a here-document line that bash and dash end the body at differently, where a value cannot be "
      "quoted";
  // Here-document cases turn on the finished line, not on the value alone. In "EO\⏎${v}" the
  // backslash joins the lines, so the value "F" completes the delimiter "EOF" and is refused; with
  // the delimiter "E" the same joined line is harmless body text and is kept. Likewise a value
  // starting with a tab is refused at the start of a "<<-" line, even behind a literal tab, but
  // accepted after an "x".
  struct Case {
    // Literals are split before a B, as in "\x01" "B", because a hex escape takes in all hex
    // digits that follow it: "\x01B" would be read as one character.
    std::string command;
    // A std::string, so that a case can hold a NUL byte: the length 3 given with "a\0b" keeps all
    // three bytes, where a plain C string would end after the "a".
    std::string value;
    std::string text;  // the command, or the error
  } cases[] = {
      {"echo $((${v} + 1))", "1", "the value of ${v}" + unquotable},
      {"(( ${v} > 1 )) && echo big", "1", "the value of ${v}" + unquotable},
      {"echo \"${X:-$v}\"", "a", "the value of $v" + unquotable},
      {"echo ${X:-${v}}", "a", "the value of ${v}" + unquotable},
      {"a[${v}]=1", "0", "the value of ${v}" + unquotable},
      {"a[\"${v}\"]=1", "0", "the value of ${v}" + unquotable},
      {"echo $'x\\'' ${v}", "a", "the value of ${v}" + unquotable},
      {"echo `echo \\`echo ${v}\\``", "a", "the value of ${v}" + unquotable},
      {"cat <<EOF\n${v}\nEOF", "EOF", "the value of ${v} would end the here-document"},
      {"cat <<-'E'\n\t$v\nE", "\tE", "the value of $v would end the here-document"},
      {"printf %s ${v}", std::string("a\0b", 3), "the value of ${v} holds a NUL byte, which a command cannot carry"},
      {"# ${v}\necho \\${v} \"\\$v\"", "x\ntouch X", "# ${v}\necho \\${v} \"\\$v\""},
      {"echo \"`echo ${v}`\" a[1]${v}", "$a\\`", "echo \"`echo '\\$a\\\\\\`'`\" a[1]'$a\\`'"},
      {"cat <<E\n$v\nE", "$a\\`", "cat <<E\n\\$a\\\\\\`\nE"},      {"cat <<<${v}\nprintf %s ${v}", ";touch Z;", "cat <<<';touch Z;'\nprintf %s ';touch Z;'"},
      {"cat <<EOF\n$(printf %s \"${v}\")\nEOF", "\nEOF\n$(touch X)\n",
       "the value of ${v} holds a line break, which cannot be placed in a here-document"},
      {"cat <<EOF\n`printf %s ${v}`\nEOF", "a\nEOF", "the value of ${v} holds a line break, which cannot be placed in a here-document"},
      {"cat <<EOF\nEO\\\n${v}\nEOF", "F", "the value of ${v} would end the here-document"},
      {"cat <<-E\n\tEO\\\n${v}\nE", "F", "cat <<-E\n\tEO\\\nF\nE"},
      {"cat <<-E\n${v}\nE", "\tx", "the value of ${v} starts with a tab, which a \"<<-\" here-document strips from the "
                                    "start of its line"},
      {"cat <<-E\n\t${v}${v}\nE", "\tx", "the value of ${v} starts with a tab, which a \"<<-\" here-document strips from "
                                          "the start of its line"},
      {"cat <<-E\nx${v}\nE", "\tx", "cat <<-E\nx\tx\nE"},
      {"cat <<EOF\n${v}\nEOF", "E\xF3x", "the value of ${v} puts a byte of 0x80 or above after the start of the "
                                         "here-document's delimiter at the start of a line, where dash drops it"},
      {"cat <<EOF\nEO${v}\nEOF", "F\xE9", "the value of ${v} puts a byte of 0x80 or above after the start of the "
                                          "here-document's delimiter at the start of a line, where dash drops it"},
      {"cat <<EOF\n${v}\nEOF", "\xF3x", "cat <<EOF\n\xF3x\nEOF"},
      {"printf %s \"$(cat <<'EOF'\nx${v}y\nEOF\n)\"", "A\x01\x01" "B",
       "the value of ${v} puts a byte 0x01 before a byte 0x01 or 0x7f in a here-document inside \"$( )\" that "
       "expands nothing, where bash drops it"},
      {"printf %s \"$(cat <<'EOF'\n${v}\x01\x7f\nEOF\n)\"", "A\x01", "the value of ${v} puts a byte 0x01 before a "
       "byte 0x01 or 0x7f in a here-document inside \"$( )\" that expands nothing, where bash drops it"},
      {"printf %s \"$(cat <<'EOF'\n\x01" "${v}\nEOF\n)\"", "\x01" "B", "printf %s \"$(cat <<'EOF'\n\x01\x01" "B\nEOF\n)\""},
      {"printf %s \"$(cat <<EOF\n${v}\nEOF\n)\"", "A\x01\x01" "B", "printf %s \"$(cat <<EOF\nA\x01\x01" "B\nEOF\n)\""},
      {"cat <<'EOF'\n${v}\nEOF", "A\x01\x01" "B", "cat <<'EOF'\nA\x01\x01" "B\nEOF"},
      {"cat <<EOF\nEO\\\nF\necho ${v}\nEOF", "a", "the value of ${v}" + disagree},
      {"cat <<EOF\n$(echo\nEOF\necho ${v})\nEOF", "a", "the value of ${v}" + disagree},
  };
  for (const Case& c : cases) {
    const auto text = shell_command_text(c.command, text_row({{"v", Value(c.value)}}), {});
    // Command and error share one expected column, so a refusal where a command was due, or the
    // reverse, shows up as a difference in text.
    EXPECT_EQ(text ? *text : text.error(), c.text) << c.command;
  }
  // The same refusal through the dispatcher: it must become the node's error, with the node type
  // and id put in front of it.
  auto refused = dispatch_node("shell_exec", "sh1", {{"command", "echo $((${v}))"}}, nullptr,
                               std::vector<Row>{text_row({{"v", Value(std::string("1"))}})});
  // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
  // test; the long list of places after "stands inside" is left to the table above.
  EXPECT_EQ(error_of(refused).rfind("shell_exec sh1: the value of ${v} stands inside ", 0), 0u) << error_of(refused);
}

TEST(ShellExecNode, OutputModes) {
  // Each case runs with the input row {"k":1}, whose fields lead the output rows. In the JSON
  // array the first object brings its own `k` and replaces the 1 with 2, the second keeps it, and
  // the bare 7 adds no field but still yields a row. The number 18446744073709551615 does not fit
  // a signed 64-bit integer and comes out as a double.
  struct Case {
    const char* name;
    const char* command;
    Json props;
    std::vector<std::string> rows;
  } cases[] = {
      {"lines keep CR, drop blank LF lines", "printf 'a\\r\\n\\nb\\n'; printf 'e\\n' >&2", Json::object(),
       {R"({"k":1,"line":"a\r","line_number":1,"stream":"stdout","exit_code":0,"duration_ms":0})",
        R"({"k":1,"line":"b","line_number":2,"stream":"stdout","exit_code":0,"duration_ms":0})",
        R"({"k":1,"line":"e","line_number":1,"stream":"stderr","exit_code":0})"}},
      {"stderr not captured", "printf 'a\\n'; printf 'e\\n' >&2", {{"captureStderr", "false"}},
       {R"({"k":1,"line":"a","line_number":1,"stream":"stdout","exit_code":0,"duration_ms":0})"}},
      {"summary", "printf 'a\\nb'; printf 'e\\n' >&2", {{"outputMode", "summary"}},
       {R"({"k":1,"command":"printf 'a\\nb'; printf 'e\\n' >&2","exit_code":0,"stdout":"a\nb","stderr":"e\n","stdout_lines":2,"stderr_lines":1,"duration_ms":0,"ok":true})"}},
      {"json array", R"(printf ' [{"a":1,"k":2},{"b":[1]},7] ')", {{"outputMode", "json"}},
       {R"({"k":2,"a":1,"_exit_code":0})", R"({"k":1,"b":[1],"_exit_code":0})", R"({"k":1,"_exit_code":0})"}},
      {"json numbers", R"(printf '{"f":1.5,"big":18446744073709551615}')", {{"outputMode", "json"}},
       {R"({"k":1,"f":1.5,"big":1.8446744073709552e+19,"_exit_code":0})"}},
      {"json fallback", "printf 'x\\ny\\n'", {{"outputMode", "json"}},
       {R"({"k":1,"line":"x","line_number":1,"stream":"stdout","exit_code":0})",
        R"({"k":1,"line":"y","line_number":2,"stream":"stdout","exit_code":0})"}},
      {"jsonl", R"(printf '{"a":1}\nword\n[1]\n')", {{"outputMode", "jsonl"}},
       {R"({"k":1,"a":1,"_exit_code":0})", R"({"k":1,"line":"word","line_number":2,"stream":"stdout","exit_code":0})",
        R"({"k":1,"_exit_code":0})"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.props["command"] = c.command;
    auto run = dispatch_node("shell_exec", "sh1", c.props, nullptr,
                             std::vector<Row>{text_row({{"k", Value(std::int64_t{1})}})});
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    // The run time differs from run to run, so it is set to 0 before comparing. A row without the
    // field does not gain one, and a value that is not an integer is left alone, so both still
    // show up in the comparison.
    for (Row& row : run.rows) {
      if (const Value* d = row_get(row, "duration_ms"); d != nullptr && std::holds_alternative<std::int64_t>(*d))
        row_set(row, "duration_ms", Value(std::int64_t{0}));
    }
    EXPECT_EQ(row_texts(run.rows), c.rows);
    EXPECT_EQ(run.outcome->rows_out, c.rows.size());
  }
}

TEST(ShellExecNode, QuotedValuesCreateNothing) {
  test::TempFolder dir;
  // Both spellings of the placeholder appear in one command, and the boolean `runPerRow` gives
  // each row a run of its own inside the temporary folder.
  auto run = dispatch_node("shell_exec", "sh1",
                           {{"command", "echo ${v} $v"}, {"cwd", dir.path.string()}, {"runPerRow", true}},
                           nullptr,
                           std::vector<Row>{text_row({{"v", Value(std::string("x; touch pwned"))}}),
                                            text_row({{"v", Value(std::string("$(touch pwned2)"))}})});
  ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
  EXPECT_EQ(row_texts(run.rows).size(), 2u);
  // echo joins its two arguments with a single space, so the value must come back twice,
  // unchanged.
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows[0], "line")), "x; touch pwned x; touch pwned");
  EXPECT_EQ(std::get<std::string>(*row_get(run.rows[1], "line")), "$(touch pwned2) $(touch pwned2)");
  EXPECT_TRUE(dir.entries().empty());
}

TEST(ShellExecNode, RunsErrorsAndSettings) {
  const std::vector<Row> three{text_row({{"i", Value(std::int64_t{1})}}), text_row({{"i", Value(std::int64_t{2})}}),
                               text_row({{"i", Value(std::int64_t{3})}})};
  // The string "TRUE" does not switch on a run per row: all three rows are read, but the command
  // runs once, with the values of the first row.
  auto once = dispatch_node("shell_exec", "sh1", {{"command", "echo $i"}, {"runPerRow", "TRUE"}}, nullptr, three);
  ASSERT_TRUE(once.outcome.has_value()) << error_of(once);
  EXPECT_EQ(once.outcome->rows_in, 3u);
  ASSERT_EQ(once.rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*row_get(once.rows[0], "line")), "1");

  // The boolean true does switch it on, giving one output row for each of the three inputs.
  auto each = dispatch_node("shell_exec", "sh1", {{"command", "echo $i"}, {"runPerRow", true}}, nullptr, three);
  ASSERT_TRUE(each.outcome.has_value()) << error_of(each);
  EXPECT_EQ(each.rows.size(), 3u);

  // The error carries stderr when there is some, and "out" is then left out of it. With nothing on
  // stderr, as in the next run, stdout takes its place.
  auto failed = dispatch_node("shell_exec", "sh1", {{"command", "echo out; echo bad >&2; exit 1"}});
  EXPECT_EQ(error_of(failed), "shell_exec sh1: exit code 1\nbad\n");
  auto failed_quiet = dispatch_node("shell_exec", "sh1", {{"command", "echo out; exit 1"}});
  EXPECT_EQ(error_of(failed_quiet), "shell_exec sh1: exit code 1\nout\n");

  // With `onError` set to continue, a non-zero exit is no failure of the node: the output row is
  // still sent, and the exit code is read from it.
  auto passed = dispatch_node("shell_exec", "sh1", {{"command", "echo out; exit 1"}, {"onError", "continue"}});
  ASSERT_TRUE(passed.outcome.has_value());
  ASSERT_EQ(passed.rows.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(*row_get(passed.rows[0], "exit_code")), 1);
  const auto logs = test::log_messages(passed.run_id);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Shell: running \u2014 echo out; exit 1"), logs.end());

  EXPECT_EQ(error_of(dispatch_node("shell_exec", "sh1", {{"command", "   "}})), "shell_exec sh1: command not configured");
  // The comparison stops after 38 bytes: 35 up to the dash and 3 for the dash itself in UTF-8. The
  // reason that follows is not part of the check.
  EXPECT_EQ(error_of(dispatch_node("shell_exec", "sh1", {{"command", "true"}, {"cwd", "/no/such/folder"}})).substr(0, 38),
            "shell_exec sh1: Shell: start error \u2014");

  // The command still prints a line and the run still succeeds, but with the last argument false
  // no row may be counted as sent.
  auto no_output = dispatch_node("shell_exec", "sh1", {{"command", "echo x"}}, nullptr, std::nullopt, false);
  ASSERT_TRUE(no_output.outcome.has_value());
  EXPECT_EQ(no_output.outcome->rows_out, 0u);
}

TEST(ShellExecNode, TimeLimitLeavesNoChild) {
  test::TempFolder dir;
  const std::string pid_file = dir / "child.pid";
  const auto started = std::chrono::steady_clock::now();
  // The sleep is a child of the shell, not the shell itself: `$!` records its process id and
  // `wait` holds the shell until the limit. Ending the shell alone would leave the sleep running
  // for its 30 seconds.
  auto run = dispatch_node("shell_exec", "sh1",
                           {{"command", "sleep 30 & echo $! > " + pid_file + "; wait"}, {"timeoutSec", "1"}});
  // Ten seconds lies between the 1 s limit and the 30 s sleep, so a run that waits for the sleep
  // to finish fails here, while a slow machine has room.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(error_of(run), "shell_exec sh1: Shell: timeout after 1s");
  const pid_t child = test::wait_for_pid_file(pid_file);
  ASSERT_GT(child, 0);
  // A killed process can stay visible for a moment, so it is polled for up to 100 times 20 ms,
  // about 2 s. That is far too short for the sleep to have ended by itself.
  for (int i = 0; i < 100 && test::process_alive(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(test::process_alive(child)) << "the background sleep outlived the time limit";
}

}  // namespace shell_exec_node_test
}  // namespace kx
