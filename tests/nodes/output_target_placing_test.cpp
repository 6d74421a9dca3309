// How the file sink's targets are put in place: nothing carries the final name
// before the target is kept, two appends at once each add their rows whole (and
// one that fails adds and cuts nothing), several files go in place all or none, a
// file the user may not write is refused, a linked file is written behind its link,
// a dead run's temporary file goes with the next open, and a workbook that cannot
// be saved says why.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/output_target.hpp"
#include "platform/temp_beside.hpp"

namespace kx {
namespace output_target_placing_test {

namespace fs = std::filesystem;
using test::file_bytes;
using test::make_row;
using test::settings_of;
using test::WriterFolder;

// Opens `path` and writes one row per value of column "v".
FileTarget written_target(const FileSinkSettings& s, const std::string& path, const std::vector<std::string>& values) {
  auto target = open_file_target(s, path);
  EXPECT_TRUE(target.has_value()) << target.error();
  if (!target) return FileTarget{};
  ColumnHints hints;
  const std::vector<std::string> columns = {"v"};
  for (const std::string& v : values) {
    auto w = write_file_row(*target, make_row({{"v", Value{v}}}), columns, hints, s);
    EXPECT_TRUE(w.has_value()) << w.error();
  }
  return std::move(*target);
}

ClosedFile closed(FileTarget target, const FileSinkSettings& s) {
  auto c = close_file_target_unkept(std::move(target), s);
  EXPECT_TRUE(c.has_value()) << c.error();
  return c ? std::move(*c) : ClosedFile{};
}

// The folder's entries, a temporary file's name shown as ".<name>.kx-*.tmp".
std::vector<std::string> listing(const WriterFolder& dir) {
  std::vector<std::string> names = dir.entries();
  for (std::string& n : names)
    if (is_temp_name(n)) n = n.substr(0, n.rfind(".kx-")) + ".kx-*.tmp";
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> values(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::string lines(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += v + "\n";
  return out;
}

TEST(PlacingTarget, NothingCarriesTheFinalNameBeforeTheTargetIsKept) {
  struct Case {
    const char* mode;
    const char* format;
    const char* name;
    const char* placed;  // the name a kept file gets
    const char* ending;  // how the kept file ends
  } cases[] = {
      {"new", "json", "out.json", "out_1.json", "]\n"},
      {"new", "xml", "out.xml", "out_1.xml", "</records>\n"},
      {"error", "json", "fresh.json", "fresh.json", "]\n"},
      {"error", "excel", "fresh.xlsx", "fresh.xlsx", ""},
      {"append", "csv", "out.csv", "out.csv", "row1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.format);
    WriterFolder dir;
    if (std::string(c.mode) != "error") dir.write(c.name, "previous good output\n");
    const std::vector<std::string> before = dir.entries();
    const auto s = settings_of(Json{{"mode", c.mode}, {"format", c.format}, {"writeHeader", "auto"}});
    {
      FileTarget target = written_target(s, dir.file(c.name), values("row", 2));
      std::vector<std::string> during = before;
      during.push_back(std::string(".") + (std::string(c.mode) == "new" ? c.placed : c.name) + ".kx-*.tmp");
      std::sort(during.begin(), during.end());
      EXPECT_EQ(listing(dir), during);
      if (std::string(c.mode) != "error") {
        EXPECT_EQ(file_bytes(dir.file(c.name)), "previous good output\n");
      }
    }  // dropped, as by a run that fails or is stopped
    EXPECT_EQ(dir.entries(), before);

    auto kept = keep_closed_file(closed(written_target(s, dir.file(c.name), values("row", 2)), s));
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(kept->path, dir.file(c.placed));
    const std::string bytes = file_bytes(dir.file(c.placed));
    EXPECT_TRUE(bytes.ends_with(c.ending)) << bytes;
    if (std::string(c.format) == "excel") {
      EXPECT_TRUE(bytes.starts_with("PK")) << bytes.substr(0, 8);
    }
    for (const std::string& name : dir.entries()) EXPECT_FALSE(is_temp_name(name)) << name;
  }
}

TEST(PlacingTarget, TwoAppendsAtOnceEachAddTheirRowsWhole) {
  WriterFolder dir;
  const std::string path = dir.write("log.csv", "v\nold\n");
  const auto s = settings_of(Json{{"mode", "append"}, {"writeHeader", "auto"}});
  const std::vector<std::string> a = values("a", 20000);
  const std::vector<std::string> b = values("b", 20000);

  // B fails while A is still writing: B adds nothing and cuts nothing of A's.
  FileTarget writing_a = written_target(s, path, a);
  { FileTarget failing_b = written_target(s, path, b); }
  EXPECT_EQ(file_bytes(path), "v\nold\n");
  ASSERT_TRUE(keep_closed_file(closed(std::move(writing_a), s)).has_value());
  EXPECT_EQ(file_bytes(path), "v\nold\n" + lines(a));

  // Both end well at the same moment: each block lands whole, one after the other.
  dir.write("log.csv", "v\nold\n");
  std::vector<std::thread> runs;
  for (const auto* rows : {&a, &b})
    runs.emplace_back([&s, &path, rows] {
      auto kept = keep_closed_file(closed(written_target(s, path, *rows), s));
      EXPECT_TRUE(kept.has_value()) << kept.error();
    });
  for (std::thread& t : runs) t.join();
  const std::string both = file_bytes(path);
  EXPECT_TRUE(both == "v\nold\n" + lines(a) + lines(b) || both == "v\nold\n" + lines(b) + lines(a))
      << both.substr(0, 200);

  // Two appends that found no file both took the header; the later leaves it out.
  const std::string fresh = dir.file("fresh.csv");
  FileTarget first = written_target(s, fresh, {"1"});
  FileTarget second = written_target(s, fresh, {"2"});
  ASSERT_TRUE(keep_closed_file(closed(std::move(first), s)).has_value());
  auto later = keep_closed_file(closed(std::move(second), s));
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(file_bytes(fresh), "v\n1\n2\n");
  EXPECT_EQ(later->bytes, 2u);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"fresh.csv", "log.csv"}));
}

void folder_in_place_of_a(const WriterFolder& dir) {
  fs::remove(dir.file("out_A.csv"));
  fs::create_directory(dir.file("out_A.csv"));
}

TEST(PlacingTarget, PartitionsGoInPlaceAllOrNone) {
  struct Case {
    const char* mode;
    std::function<void(const WriterFolder&)> meanwhile;  // after the rows, before the files are kept
    std::string error;
  } cases[] = {
      {"overwrite", folder_in_place_of_a, "cannot replace '{}': Is a directory"},
      {"append", folder_in_place_of_a, "cannot open '{}' in append: Is a directory"},
      {"error", [](const WriterFolder& d) { d.write("out_A.csv", "taken meanwhile\n"); },
       "file '{}' already exists (write mode 'error')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    WriterFolder dir;
    const bool fresh = std::string(c.mode) == "error";
    for (const char* name : {"out_B.csv", "out_C.csv", "out_A.csv"})
      if (!fresh) dir.write(name, "old\n");
    const auto s = settings_of(Json{{"mode", c.mode}});
    std::vector<ClosedFile> files;
    for (const char* name : {"out_B.csv", "out_C.csv", "out_A.csv"})
      files.push_back(closed(written_target(s, dir.file(name), {"new"}), s));
    c.meanwhile(dir);
    auto kept = keep_closed_files(std::move(files));
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error(), fmt::format(fmt::runtime(c.error), dir.file("out_A.csv")));
    const std::vector<std::string> left =
        fresh ? std::vector<std::string>{"out_A.csv"} : std::vector<std::string>{"out_A.csv", "out_B.csv", "out_C.csv"};
    EXPECT_EQ(dir.entries(), left);
    if (!fresh) {
      EXPECT_EQ(file_bytes(dir.file("out_B.csv")), "old\n");
      EXPECT_EQ(file_bytes(dir.file("out_C.csv")), "old\n");
    }
  }
}

TEST(PlacingTarget, ANewNameTakenMeanwhileGetsTheNextNumber) {
  WriterFolder dir;
  dir.write("out.csv", "old\n");
  const auto s = settings_of(Json{{"mode", "new"}});
  ClosedFile file = closed(written_target(s, dir.file("out.csv"), {"x"}), s);
  dir.write("out_1.csv", "taken meanwhile\n");
  auto kept = keep_closed_file(std::move(file));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->path, dir.file("out_2.csv"));
  EXPECT_EQ(file_bytes(dir.file("out_1.csv")), "taken meanwhile\n");
  EXPECT_EQ(file_bytes(dir.file("out_2.csv")), "v\nx\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.csv", "out_1.csv", "out_2.csv"}));
}

// Runs `open` in a child process, as a user other than the owner of the files when
// `other_user` (nobody, when the test runs as root), and returns the error it gave
// ("" when none).
std::string error_in_child(const std::function<std::string()>& open, bool other_user) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (other_user && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string error = open();
    (void)!::write(pipe_fds[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string error;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) error.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return error;
}

TEST(PlacingTarget, AFileTheUserMayNotWriteIsRefused) {
  WriterFolder dir;
  fs::permissions(dir.path, fs::perms::all);  // anyone may write in the folder
  const std::string path = dir.write("out.csv", "previous good output\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const char* mode : {"overwrite", "append"}) {
    SCOPED_TRACE(mode);
    const auto s = settings_of(Json{{"mode", mode}});
    const std::string error = error_in_child(
        [&] {
          auto target = open_file_target(s, path);
          return target ? std::string() : target.error();
        },
        true);
    EXPECT_EQ(error, std::string(mode) == "append" ? "cannot open '" + path + "' in append: Permission denied"
                                                    : "cannot create '" + path + "': Permission denied");
    EXPECT_EQ(file_bytes(path), "previous good output\n");
  }

  // A file that may be written in a folder that may not: the temporary file cannot be made there.
  WriterFolder locked;
  const std::string inside = locked.write("out.csv", "previous good output\n");
  fs::permissions(inside, fs::perms::all);
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(locked.path, read_only);
  const std::string error = error_in_child(
      [&] {
        auto target = open_file_target(settings_of(Json::object()), inside);
        return target ? std::string() : target.error();
      },
      true);
  fs::permissions(locked.path, fs::perms::owner_all);
  const std::string head = "cannot create the temporary file '" + locked.file(".out.csv.kx-");
  EXPECT_TRUE(error.starts_with(head)) << error;
  EXPECT_TRUE(error.ends_with(".tmp' in the folder '" + locked.path.string() + "': Permission denied")) << error;
}

TEST(PlacingTarget, ALinkedFileIsReplacedBehindItsLink) {
  WriterFolder dir;
  fs::create_directories(dir.path / "real");
  fs::create_directories(dir.path / "links");
  dir.write("real/data.csv", "previous good output\n");
  fs::create_symlink("../real/data.csv", dir.path / "links" / "step.csv");
  fs::create_symlink("step.csv", dir.path / "links" / "out.csv");
  const auto s = settings_of(Json::object());
  ASSERT_TRUE(keep_closed_file(closed(written_target(s, dir.file("links/out.csv"), {"new"}), s)).has_value());
  EXPECT_TRUE(fs::is_symlink(dir.path / "links" / "out.csv"));
  EXPECT_EQ(fs::read_symlink(dir.path / "links" / "out.csv"), "step.csv");
  EXPECT_EQ(file_bytes(dir.file("real/data.csv")), "v\nnew\n");
  EXPECT_EQ(fs::directory_iterator(dir.path / "real")->path().filename(), "data.csv");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "real"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "links"), fs::directory_iterator()), 2);
}

TEST(PlacingTarget, ADeadRunsTemporaryFileGoesWithTheNextOpenALiveOneStays) {
  WriterFolder dir;
  dir.write("out.csv", "previous good output\n");
  // Left by killed runs: this process's id, but a start time it never had.
  const std::string killed = ".kx-" + std::to_string(::getpid()) + "-1-0badf00d.tmp";
  dir.write(".out.csv" + killed, "rows of a killed run");
  dir.write(".part_B.csv" + killed, "a partition of a killed run");
  const auto s = settings_of(Json::object());
  FileTarget live = written_target(s, dir.file("out.csv"), {"live"});
  EXPECT_EQ(listing(dir), (std::vector<std::string>{".out.csv.kx-*.tmp", "out.csv"}));
  FileTarget other = written_target(s, dir.file("out.csv"), {"other"});
  EXPECT_EQ(listing(dir), (std::vector<std::string>{".out.csv.kx-*.tmp", ".out.csv.kx-*.tmp", "out.csv"}));
  ASSERT_TRUE(keep_closed_file(closed(std::move(other), s)).has_value());
  ASSERT_TRUE(keep_closed_file(closed(std::move(live), s)).has_value());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(file_bytes(dir.file("out.csv")), "v\nlive\n");
}

TEST(PlacingTarget, AWorkbookThatCannotBeSavedNamesTheCause) {
  WriterFolder dir;
  const std::string path = dir.file("big.xlsx");
  const std::string error = error_in_child(
      [&] {
        // The files this process writes may not grow past 4 KiB, as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto s = settings_of(Json{{"format", "excel"}});
        // Cells that do not compress well, so the saved workbook outgrows the limit.
        std::vector<std::string> cells;
        std::uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 4000; ++i) {
          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          cells.push_back(std::to_string(x) + std::to_string(x * 31));
        }
        auto c = close_file_target_unkept(written_target(s, path, cells), s);
        return c ? std::string() : c.error();
      },
      false);
  EXPECT_TRUE(error.starts_with("cannot save '" + path + "': File too large (")) << error;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace output_target_placing_test
}  // namespace kx
