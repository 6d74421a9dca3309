#include "nodes/file/file_sink_actions.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/file/post_command_text.hpp"
#include "nodes/file/shell_process.hpp"
#include "nodes/file/sink_file_test_support.hpp"
#include "support/pid_file.hpp"

namespace kx {
namespace file_sink_actions_test {

using test::file_bytes;
using test::wait_for_pid_file;
using test::WriterFolder;

// True once `pid` is gone or a zombie; waits at most about 10 s.
bool process_ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(PostCommandText, ThePathReachesTheShellAsOneWordInEveryQuotingContext) {
  WriterFolder dir;
  const std::string odd = dir.file("it's a \"x\" $HOME `id` \\ file.csv");
  // Inside "$( … )" and "` … `" the shell parses afresh: a path spliced there would run `touch X`.
  const std::string injecting = dir.file("a;touch X;b.csv");
  struct Case {
    std::string command;
    std::string path;
    std::string out;
  };
  const Case cases[] = {
      {"printf '%s' ${file}", odd, odd},
      {"printf '%s' \"${file}\"", odd, odd},
      {"printf '%s' '${file}'", odd, odd},
      {"printf '%s' pre-${file}-post", odd, "pre-" + odd + "-post"},
      {"printf '%s' \"dir: ${file}!\"", odd, "dir: " + odd + "!"},
      {"printf '%s' 'in ${file} quotes'", odd, "in " + odd + " quotes"},
      {"echo \"$(basename ${file})\"", injecting, "a;touch X;b.csv\n"},
      {"echo \"$(basename \"${file}\")\"", injecting, "a;touch X;b.csv\n"},
      {"echo $(basename ${file})", injecting, "a;touch X;b.csv\n"},
      {"echo \"`basename ${file}`\"", injecting, "a;touch X;b.csv\n"},
      {"echo \"$(echo '${file}')\"", injecting, injecting + "\n"},
  };
  for (const Case& c : cases) {
    const std::string text = post_command_text(c.command, c.path).value();
    EXPECT_EQ(text.find(c.path), std::string::npos) << text;
    ShellOptions options;
    options.env.emplace_back("KX_FILE", c.path);
    auto result = run_shell_command("cd " + shell_single_quote(dir.path.string()) + " && " + text, options);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->end, ShellEnd::Exited);
    EXPECT_EQ(result->out, c.out) << c.command << " ran " << text << ": " << result->err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path / "X"));
  // An escaped token is not a token.
  EXPECT_EQ(post_command_text("echo \\${file}", odd), "echo \\${file}");
}

TEST(PostWriteCommand, RunsOncePerFileInOrderWithKxFile) {
  WriterFolder dir;
  const std::string log = dir.file("log.txt");
  const std::vector<WrittenFile> files = {{dir.file("a b.csv"), 3, 40, 1}, {dir.file("b.csv"), 1, 12, 1}};
  const std::string run_id = test::unique_run_id("actions-order");
  const NodeContext ctx = test::sink_context(run_id, Json::object());
  const std::string command = "printf '%s|%s\\n' \"$KX_FILE\" ${file} >> " + shell_single_quote(log) +
                              "; cat >> " + shell_single_quote(log);
  auto done = run_post_write_commands(ctx, command, files);
  ASSERT_TRUE(done.has_value()) << done.error();
  // Standard input is empty: `cat` adds nothing.
  EXPECT_EQ(file_bytes(log), files[0].path + "|" + files[0].path + "\n" + files[1].path + "|" + files[1].path + "\n");
  EXPECT_EQ(test::log_lines(run_id),
            (std::vector<std::string>{"info|panel|post-write command done for " + files[0].path,
                                      "info|panel|post-write command done for " + files[1].path}));
}

// Where bash would evaluate a path (arithmetic, subscripts) or the shells read a
// body's lines differently, the command runs for no file; in a body that expands
// nothing the path stands as written, refused with a line break.
TEST(PostWriteCommand, RefusedWhereAPathCannotStand) {
  WriterFolder dir;
  const std::string ran = dir.file("ran");
  // Run in the folder, so that a command that should have been refused leaves its traces there.
  const std::string mark = "cd " + shell_single_quote(dir.path.string()) + " || exit 9\nprintf x >> ran\n";
  const std::string good = dir.file("a.csv");
  const std::string hostile = dir.file("a[$(touch X)].csv");
  const std::string unquotable = "the value of ${file} stands inside \"$(( ))\", \"(( ))\", \"${ }\", an array "
                                 "subscript or nested \"` `\", or after a \"$'...'\" quote, where a value cannot be quoted";
  struct Case {
    std::string command;
    std::string path;     // of the second file
    std::string refused;  // the file named
    std::string error;
  } cases[] = {
      {"echo $(( ${file} ))", hostile, good, unquotable},
      {"(( ${file} > 0 ))", hostile, good, unquotable},
      {"a[${file}]=1", hostile, good, unquotable},
      {"echo \"${a[${file}]}\"", hostile, good, unquotable},
      {"echo `echo \\`echo ${file}\\``", hostile, good, unquotable},
      {"echo $'x' ${file}", hostile, good, unquotable},
      {"cat <<'E'\n${file}\nE", dir.file("two\nlines"), dir.file("two\nlines"),
       "the value of ${file} holds a line break, which cannot be placed in a here-document"},
      {"cat <<'E'\n${file}\nE", "E", "E", "the value of ${file} would end the here-document"},
      {"cat <<EOF\nEO\\\nF\necho ${file}\nEOF", hostile, good,
       "the value of ${file} stands after a here-document line that bash and dash end the body at differently, where "
       "a value cannot be quoted"},
  };
  for (const Case& c : cases) {
    const std::vector<WrittenFile> files = {{good, 1, 1, 1}, {c.path, 1, 1, 1}};
    const NodeContext ctx = test::sink_context(test::unique_run_id("actions-refused"), Json::object());
    auto refused = run_post_write_commands(ctx, mark + c.command, files);
    ASSERT_FALSE(refused.has_value()) << c.command;
    EXPECT_EQ(refused.error(), "post-write command refused for " + c.refused + ": " + c.error) << c.command;
  }
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "X"));
  // A body that expands nothing takes the path as written.
  const std::string out = dir.file("out");
  const NodeContext ctx = test::sink_context(test::unique_run_id("actions-literal"), Json::object());
  const std::string odd = dir.file("it's $HOME `id` \\ \"x\".csv");
  auto done = run_post_write_commands(ctx, "cat <<'E' > " + shell_single_quote(out) + "\n[${file}]\nE",
                                      std::vector<WrittenFile>{{odd, 1, 1, 1}});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(file_bytes(out), "[" + odd + "]\n");
}

TEST(PostWriteCommand, FailureShowsExitCodeAndTrimmedStandardError) {
  WriterFolder dir;
  const std::string log = dir.file("log.txt");
  const std::vector<WrittenFile> files = {{dir.file("a.csv"), 1, 1, 0}, {dir.file("b.csv"), 1, 1, 0}};
  const NodeContext ctx = test::sink_context("actions-fail", Json::object());
  auto failed = run_post_write_commands(
      ctx, "echo run >> " + shell_single_quote(log) + "; echo out; printf '  access denied\\n\\n' >&2; exit 3", files);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "post-write command failed (exit code: 3): access denied");
  EXPECT_EQ(file_bytes(log), "run\n");  // the second file gets no command
  EXPECT_TRUE(test::log_lines("actions-fail").empty());

  // 2000 two-byte characters, then a byte that is not UTF-8 at the very end.
  auto long_error = run_post_write_commands(
      ctx, "yes \xC3\xA9 | head -n 2000 | tr -d '\\n' >&2; printf '\\377' >&2; exit 1", files);
  ASSERT_FALSE(long_error.has_value());
  std::string shown;
  for (int i = 0; i < 500; ++i) shown += "\xC3\xA9";
  EXPECT_EQ(long_error.error(), "post-write command failed (exit code: 1): " + shown);

  auto invalid = run_post_write_commands(ctx, "printf 'bad \\377 byte' >&2; exit 2", files);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "post-write command failed (exit code: 2): bad \xEF\xBF\xBD byte");
}

TEST(PostWriteCommand, CommandThatCannotStart) {
  const NodeContext ctx = test::sink_context("actions-start", Json::object());
  const std::vector<WrittenFile> files = {{"/tmp/a.csv", 1, 1, 0}};
  // One argument longer than the system accepts.
  auto failed = run_post_write_commands(ctx, "true " + std::string(300 * 1024, 'x'), files);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().rfind("post-write command could not start: ", 0), 0u) << failed.error();
}

TEST(PostWriteCommand, TimeLimitEndsTheWholeProcessGroup) {
  WriterFolder dir;
  const std::string pid_file = dir.file("child.pid");
  const NodeContext ctx = test::sink_context("actions-limit", Json::object());
  const std::vector<WrittenFile> files = {{dir.file("a.csv"), 1, 1, 0}};
  const std::string command = "sleep 60 & echo $! > " + shell_single_quote(pid_file) + "; echo slow >&2; wait";
  auto failed = run_post_write_commands(ctx, command, files, std::chrono::milliseconds(1500));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "post-write command failed (time limit of 1500 ms reached): slow");
  const pid_t child = wait_for_pid_file(pid_file);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_ended(child));
}

TEST(PostWriteCommand, CancellationEndsTheWholeProcessGroup) {
  WriterFolder dir;
  const std::string pid_file = dir.file("child.pid");
  std::stop_source stop;
  NodeContext ctx = test::sink_context("actions-cancel", Json::object());
  ctx.cancel = stop.get_token();
  const std::vector<WrittenFile> files = {{dir.file("a.csv"), 1, 1, 0}};
  std::jthread canceller([&] {
    if (wait_for_pid_file(pid_file) > 0) stop.request_stop();
  });
  auto failed = run_post_write_commands(ctx, "sleep 60 & echo $! > " + shell_single_quote(pid_file) + "; wait", files);
  canceller.join();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "post-write command failed (cancelled): ");
  EXPECT_TRUE(process_ended(wait_for_pid_file(pid_file)));
}

TEST(CompletionWebhook, BodyListsTheFilesInOrder) {
  const NodeContext ctx = test::sink_context("run-42", Json::object());
  const std::vector<WrittenFile> files = {{"/o/a.csv", 3, 40, 5}, {"/o/b.csv", 1, 12, 2}};
  EXPECT_EQ(completion_webhook_body(ctx, 4, "2024-05-01T10:15:00.250+02:00", files),
            R"({"status":"ok","node":"Orders file","run_id":"run-42","rows_written":4,)"
            R"("completed_at":"2024-05-01T10:15:00.250+02:00","files":[)"
            R"({"file_path":"/o/a.csv","rows_written":3,"bytes_written":40},)"
            R"({"file_path":"/o/b.csv","rows_written":1,"bytes_written":12}]})");
  EXPECT_EQ(completion_webhook_body(ctx, 0, "t", {}),
            R"({"status":"ok","node":"Orders file","run_id":"run-42","rows_written":0,"completed_at":"t","files":[]})");
}

TEST(CompletionWebhook, PostsJsonAndReportsWhatWentWrong) {
  test::HookServer server;
  EXPECT_EQ(post_completion_webhook(server.url(), R"({"a":1})"), std::nullopt);
  ASSERT_EQ(server.received(), std::vector<std::string>{R"({"a":1})"});
  EXPECT_EQ(server.content_types[0], "application/json");

  server.status = 500;
  EXPECT_EQ(post_completion_webhook(server.url(), "{}"), "completion webhook answered 500 Internal Server Error");
  server.status = 404;
  EXPECT_EQ(post_completion_webhook(server.url(), "{}"), "completion webhook answered 404 Not Found");
  server.status = 599;
  EXPECT_EQ(post_completion_webhook(server.url(), "{}"), "completion webhook answered 599 <unknown status code>");
  server.status = 204;
  EXPECT_EQ(post_completion_webhook(server.url(), "{}"), std::nullopt);

  std::string refused_url;
  {
    test::HookServer gone;
    refused_url = gone.url();
  }
  auto refused = post_completion_webhook(refused_url, "{}");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->rfind("completion webhook not sent: ", 0), 0u) << *refused;
}

TEST(CompletionWebhook, SilentServerIsGivenUpAtTheTimeLimit) {
  test::HookServer server;
  server.hold = true;
  auto result = post_completion_webhook(server.url(), "{}", std::chrono::milliseconds(300));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->rfind("completion webhook not sent: ", 0), 0u) << *result;
}

}  // namespace
}  // namespace kx
