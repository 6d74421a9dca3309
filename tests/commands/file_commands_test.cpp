// File and folder commands: text and base64 round trips, replacing writes that
// keep the old file on failure, mode and symbolic links kept, folder listing order.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/file_commands.hpp"
#include "support/held_temp.hpp"
#include "commands_test_util.hpp"

namespace kx {
namespace file_commands_test {
namespace fs = std::filesystem;

// Masks off the file type and keeps the permission, set-id and sticky bits: a regular file with
// 0100640 gives 0640. stat follows links, so a link reports the mode of its target.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FileCommands, TextAndBytesRoundTripThroughTheDispatcher) {
  TempFolder dir;
  const std::string path = dir / "a/b/c/project.kvplan";  // three missing folders
  // Holds a two-byte UTF-8 character, quotes, a backslash and a line break, which JSON text has to
  // escape or encode. The file must give back the plain characters, not the escaped form.
  const std::string text = "{\"name\":\"caf\xc3\xa9\"}\n\"quoted\" \\ line";
  ASSERT_EQ(invoke_command("write_file", {{"path", path}, {"content", text}}), Json(nullptr));
  EXPECT_EQ(invoke_command("read_file", {{"path", path}}), Json(text));
  // Writing empty content over a filled file must leave an empty file, neither the old text nor an
  // error.
  ASSERT_EQ(invoke_command("write_file", {{"path", path}, {"content", ""}}), Json(nullptr));
  EXPECT_EQ(file_text(path), "");

  const std::string bin = dir / "bin/raw.dat";
  ASSERT_EQ(invoke_command("write_file_bytes", {{"path", bin}, {"contentBase64", "YWJj"}}), Json(nullptr));
  EXPECT_EQ(file_text(bin), "abc");
  EXPECT_EQ(invoke_command("read_file_bytes", {{"path", bin}}), Json("YWJj"));
  // The length is given because the first byte is zero, where a plain C string would end. Four
  // bytes are one full group of three and one left over, which is why the expected text ends in
  // two padding signs.
  put_file(bin, std::string("\x00\xff\x10\x7f", 4));
  EXPECT_EQ(invoke_command("read_file_bytes", {{"path", bin}}), Json("AP8Qfw=="));
}

TEST(FileCommands, FailuresNameThePathAndTheCause) {
  TempFolder dir;
  put_file(dir / "latin1.txt", "caf\xe9");
  put_file(dir / "file", "x");
  struct Case {
    CommandReply reply;
    std::string error;
  };
  // Building the table runs the commands, in the order written. Among the bad encodings, a space
  // is symbol 32 at offset 2, three characters lack their padding, and five leave one over after a
  // group of four. In "YR==" the R has value 17, binary 010001, and its last four bits must be
  // zero when only one byte follows from the pair, so symbol 82 at offset 1 is refused.
  const Case cases[] = {
      {read_file(dir / "latin1.txt"),
       "Read error " + (dir / "latin1.txt") + ": stream did not contain valid UTF-8"},
      {read_file(dir / "none.txt"), "Read error " + (dir / "none.txt") + ": No such file or directory"},
      {read_file_bytes(dir / "none.txt"), "Read error " + (dir / "none.txt") + ": No such file or directory"},
      {write_file(dir / "file/inner.txt", "x"), "Directory creation error: Not a directory"},
      {write_file_bytes(dir / "new/x.bin", "YW Jj"), "Base64 decode error: Invalid symbol 32, offset 2."},
      {write_file_bytes(dir / "new/x.bin", "YWJ"), "Base64 decode error: Invalid padding"},
      {write_file_bytes(dir / "new/x.bin", "YWJjZ"), "Base64 decode error: Invalid input length: 5"},
      {write_file_bytes(dir / "new/x.bin", "YR=="), "Base64 decode error: Invalid last symbol 82, offset 1."},
      {list_directory(dir / "file"), "Directory read error " + (dir / "file") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.reply) << c.error;
    // Compared whole, not by its start, so the system's own wording of the cause is part of the
    // expected text.
    EXPECT_EQ(c.reply.error(), c.error);
  }
  // A failed decode leaves the folders it made and writes no file.
  EXPECT_TRUE(fs::is_directory(dir.path / "new"));
  EXPECT_TRUE(fs::is_empty(dir.path / "new"));
}

TEST(FileCommands, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempFolder dir;
  const std::string path = dir / "project.kvplan";
  const std::string old_content = "{\"version\":1,\"history\":[1,2,3]}";
  put_file(path, old_content);
  ::chmod(path.c_str(), 0640);

  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Passing the size limit raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, the write fails with an error that the command can report.
  auto* saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary user can raise
  // the soft one back afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 8192 bytes against a limit of 1024: the write gets under way and then fails, the case in which
  // a file written in place would lose its old content.
  const CommandReply reply = write_file(path, std::string(8192, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);

  // The checks come after limit and signal handler are put back, because a failed ASSERT returns
  // at once and would leave both changed for the rest of the process.
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Write error " + path + ": File too large");
  EXPECT_EQ(file_text(path), old_content);
  EXPECT_EQ(mode_of(path), 0640u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(FileCommands, WriteKeepsModeAndReplacesALinkedFileAtItsTarget) {
  TempFolder dir;
  const std::string target = dir / "real/project.kvplan";
  fs::create_directories(dir.path / "real");
  put_file(target, "old");
  ::chmod(target.c_str(), 0600);
  // The link's target is relative and resolves from the folder of the link, not from the working
  // folder of the process.
  fs::create_symlink("real/project.kvplan", dir.path / "link.kvplan");

  ASSERT_EQ(write_file(dir / "link.kvplan", "new content"), Json(nullptr));
  // symlink_status looks at the link itself. A write that replaced the link with a regular file
  // would be caught here, though reading through the path would still show the new content.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "link.kvplan")));
  EXPECT_EQ(file_text(target), "new content");
  EXPECT_EQ(mode_of(target), 0600u);

  // A new file gets the usual mode for the process's umask.
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  ASSERT_EQ(write_file(dir / "fresh.txt", "x"), Json(nullptr));
  // The mask can be read only by setting another, hence the two umask calls above. With a mask of
  // 022, 0666 becomes 0644.
  EXPECT_EQ(mode_of(dir / "fresh.txt"), 0666u & ~umask_now);
}

// A temporary name of this process's id with a start time it never had: one that a killed
// earlier process with the same id left.
std::string left_by_a_killed_save(const std::string& target) {
  // For process 4242 and target project.kvplan this gives
  // ".project.kvplan.kx-4242-1-0000beef.tmp". The target's name is part of it, so a write can tell
  // its own leftovers from those of another file.
  return "." + target + ".kx-" + std::to_string(::getpid()) + "-1-0000beef.tmp";
}

TEST(FileCommands, WriteRemovesWhatAKilledSaveOfTheSameFileLeftAndNothingElse) {
  TempFolder dir;
  const std::string path = dir / "project.kvplan";
  put_file(path, "old");
  put_file(dir / left_by_a_killed_save("project.kvplan"), std::string(4096, 'x'));
  put_file(dir / left_by_a_killed_save("other.kvplan"), "another file's, swept by its own writes");
  // A save of the same file still under way in another process.
  test::HeldTemp saving(path);
  // The held file stands for a live save, so the test proves something only if it really is held.
  ASSERT_TRUE(saving.held());

  ASSERT_EQ(write_file(path, "new"), Json(nullptr));
  EXPECT_EQ(file_text(path), "new");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  // A directory is read in no fixed order, so the names are sorted before they are checked by
  // position. The two dot names come before "project.kvplan", and "other" before "project".
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], left_by_a_killed_save("other.kvplan"));
  // Only the start is compared, up to the process id of the holder; the rest of the name is not
  // known here.
  EXPECT_TRUE(names[1].starts_with(".project.kvplan.kx-" + std::to_string(saving.pid()) + "-")) << names[1];
  EXPECT_EQ(names[2], "project.kvplan");
}

TEST(FileCommands, WriteRemovesAnEarlierBuildsTemporaryOfTheSameFileOnceItIsQuiet) {
  TempFolder dir;
  const std::string path = dir / "project.kvplan";
  put_file(path, "old");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const std::string killed = dir / ".project.kvplan.kx-Ab12Cd";
  put_file(killed, std::string(4096, 'x'));
  // Set after the content is written, since writing would move the time back to now.
  fs::last_write_time(killed, an_hour_ago);
  // Written just now: it may be a save of an earlier build under way.
  const std::string writing = dir / ".project.kvplan.kx-Ef34Gh";
  put_file(writing, "being written");
  const std::string other = dir / ".other.kvplan.kx-Ab12Cd";
  put_file(other, "another file's");
  // Just as old as the removed one, so only the name of its target keeps it.
  fs::last_write_time(other, an_hour_ago);

  ASSERT_EQ(write_file(path, "new"), Json(nullptr));
  EXPECT_EQ(file_text(path), "new");
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_TRUE(fs::exists(other));
}

TEST(FileCommands, ListingPutsFoldersFirstThenNamesByBytesAndNeverFollowsLinks) {
  TempFolder dir;
  // Created out of order on purpose. By bytes, A is 65, a is 97 and b is 98, so the capital comes
  // first; an order that ignores case could not be relied on to give this.
  for (const char* name : {"b.txt", "A.txt", "a.txt"}) put_file(dir.path / name, "12345");
  fs::create_directory(dir.path / "sub");
  fs::create_directory_symlink(dir.path / "sub", dir.path / "link");
  CommandReply listed = list_directory(dir.path.string());
  ASSERT_TRUE(listed) << listed.error();
  const std::string base = dir.path.string() + "/";
  for (Json& entry : *listed) entry.erase("modified");  // its own test below
  // The link points to a folder but is listed among the files with size 0, and the real folder
  // precedes the names that sort before it.
  EXPECT_EQ(*listed, Json::parse(R"([
    {"name":"sub","path":")" + base +
                                 R"(sub","is_dir":true,"size":0},
    {"name":"A.txt","path":")" + base +
                                 R"(A.txt","is_dir":false,"size":5},
    {"name":"a.txt","path":")" + base +
                                 R"(a.txt","is_dir":false,"size":5},
    {"name":"b.txt","path":")" + base +
                                 R"(b.txt","is_dir":false,"size":5},
    {"name":"link","path":")" + base +
                                 R"(link","is_dir":false,"size":0}])"));
  fs::remove_all(dir.path / "sub");
  fs::remove(dir.path / "link");
  fs::remove(dir.path / "a.txt");
  put_file(dir.path / "caf\xe9.txt", "");  // a name that is not UTF-8
  const CommandReply lossy = list_directory(dir.path.string());
  ASSERT_TRUE(lossy);
  EXPECT_EQ((*lossy)[0]["name"], "A.txt");
  // The byte that is not UTF-8 comes back as the three bytes of U+FFFD, the replacement character.
  // Such a path can be shown, but no longer names the file on disk.
  EXPECT_EQ((*lossy)[2]["name"], "caf\xef\xbf\xbd.txt");
  EXPECT_EQ((*lossy)[2]["path"], base + "caf\xef\xbf\xbd.txt");
  EXPECT_EQ(list_directory((dir.path / "sub").string() + "x"),
            command_error("Directory read error " + (dir / "subx") + ": No such file or directory"));
}

// Each entry says when it was last written, in milliseconds since 1970, on the system's clock.
TEST(FileCommands, ListingGivesEachEntrysLastWrite) {
  TempFolder dir;
  const auto ms_now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  put_file(dir.path / "old.csv", "a");
  fs::last_write_time(dir.path / "old.csv", fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::int64_t before = ms_now();
  put_file(dir.path / "new.csv", "b");
  const std::int64_t after = ms_now();
  const CommandReply listed = list_directory(dir.path.string());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["name"], "new.csv");
  const std::int64_t written = (*listed)[0]["modified"].get<std::int64_t>();
  // File times may come from a coarser clock than system_clock, so a second of slack is allowed on
  // both sides.
  EXPECT_GE(written, before - 1000);
  EXPECT_LE(written, after + 1000);
  const std::int64_t old = (*listed)[1]["modified"].get<std::int64_t>();
  // Two hours are 7,200,000 ms. The file clock may count from another epoch than the system clock,
  // and a conversion that missed this would be off by far more than the 5 s allowed.
  EXPECT_NEAR(static_cast<double>(before - old), 2.0 * 3600 * 1000, 5000.0);
}

TEST(FileCommands, AppDataFolderFollowsXdgDataHome) {
  AppHandle app;
  app.identifier = "org.example.studio";
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because changing the environment below may invalidate the pointer from getenv. The
  // pointer itself is used later only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(get_app_data_dir(app), Json("/srv/data/org.example.studio"));
  ::unsetenv("XDG_DATA_HOME");
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(get_app_data_dir(app), Json(home + "/.local/share/org.example.studio"));
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(FileCommands, MemoryInfoHasTheReportKeysInOrder) {
  const CommandReply report = invoke_command("get_memory_info", Json::object());
  ASSERT_TRUE(report) << report.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : report->items()) keys.push_back(key);
  // Compared as a vector, so the order counts as well as the names: the report has to keep its
  // keys as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"processes", "total_rss", "total_pss", "main_rss", "webkit_rss",
                                            "total_private", "total_shared", "total_ram", "used_ram",
                                            "timestamp", "pss_available"}));
  EXPECT_GT((*report)["main_rss"].get<std::uint64_t>(), 0u);
}

}  // namespace
}  // namespace kx
