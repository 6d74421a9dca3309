// SFTP against the test sshd: login outcomes, whole-file writes and uploads
// (replacing an existing file through a temporary name, append at the end,
// permissions), rename into new folders, delete, read, existence probes and
// listings with recursion and a pattern.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "connect/ssh/sftp_files.hpp"
#include "connect/ssh/sftp_list.hpp"
#include "support/ftp_servers.hpp"
#include "support/ssh_server.hpp"
#include "support/ssh_test_home.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace sftp_files_test {

namespace fs = std::filesystem;
using test::SshTestHome;

std::string local_text(const fs::path& path) { return test::read_local(path); }

// Gives each test a login and a folder of its own. The server runs on the same file system, so a
// test can write through SFTP and check the result directly on disk, or the other way round.
class Sftp : public ::testing::Test {
 protected:
  void SetUp() override {
    KX_SSH_TEST_SERVER(server);
    params_.protocol = "sftp";
    params_.host = server.host;
    params_.port = server.port;
    params_.user = server.user;
    params_.password = server.password;
    params_.connect_timeout = 5;
    key_file_ = server.key_file;
    // Held in a member so that it lives until the test is over.
    home_ = std::make_unique<SshTestHome>(server.known_hosts);
    const std::string& home_dir = server.home;
    // A fresh folder per test, made by the server's user.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test name is part of the path, so tests do not meet in one folder.
    remote_ = home_dir + "/sftp_" + name;
    local_ = remote_;
    // Clears what an earlier run may have left, since the tests check exact folder contents.
    fs::remove_all(local_);
    // The folder was just removed, so this write also has to create it; the first flag asks for
    // that.
    ASSERT_TRUE(sftp_write_file(params_, remote_ + "/.keep", "", true, false).has_value());
  }
  void TearDown() override {
    // Still empty when SetUp ended before choosing a folder; there is nothing to remove then.
    if (!local_.empty()) {
      // With an error code these calls report a failure instead of throwing out of TearDown.
      std::error_code ec;
      fs::permissions(local_ / "locked", fs::perms::owner_all, ec);
      fs::remove_all(local_, ec);
    }
  }

  FtpConnectionParams params_;
  std::string key_file_;
  std::unique_ptr<SshTestHome> home_;
  std::string remote_;
  // The same path as remote_, used for direct access to the disk.
  fs::path local_;
};

TEST_F(Sftp, ConnectOutcomes) {
  FtpConnectionParams wrong = params_;
  wrong.password = "nope";
  FtpConnectionParams no_key = params_;
  no_key.auth_type = "key";
  // Key login is chosen but no key is named, so the expected error is about the missing path and
  // not about a refused login.
  no_key.key_path.reset();
  FtpConnectionParams key = params_;
  key.auth_type = "key";
  key.key_path = key_file_;
  // Without a password the login can succeed through the key alone.
  key.password.reset();
  FtpConnectionParams upper = key;
  upper.auth_type = "KEY";  // not exactly "key": password login, without a password
  FtpConnectionParams unknown = params_;
  // The .invalid ending is reserved and never resolves, so this fails at the name lookup.
  unknown.host = "no-such-host.invalid";
  FtpConnectionParams by_name = params_;
  by_name.host = "localhost";
  const auto start = std::chrono::steady_clock::now();
  // One login and the start of its message. Only the start is compared, because what follows can
  // depend on the server or the system's resolver.
  struct Case {
    const char* name;
    FtpConnectionParams params;
    bool ok;
    std::string message_start;
  } cases[] = {
      {"password", params_, true,
       "SFTP connected to " + params_.host + ":" + std::to_string(params_.port) + " as " + params_.user},
      {"key", key, true, "SFTP connected to "},
      {"host name resolved", by_name, true, "SFTP connected to localhost:"},
      {"wrong password", wrong, false, "SSH password auth failed: [Session(-18)] "},
      {"key type compared exactly", upper, false, "SSH password auth failed: "},
      {"key path missing", no_key, false, "keyPath not specified"},
      {"unknown host", unknown, false,
       "DNS resolution failed for 'no-such-host.invalid:" + std::to_string(params_.port) + "': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SftpProbeResult probe = sftp_probe(c.params, start);
    EXPECT_EQ(probe.ok, c.ok) << probe.message;
    // substr cuts at the end of a shorter message, so such a message fails the comparison and does
    // not throw.
    EXPECT_EQ(probe.message.substr(0, c.message_start.size()), c.message_start) << probe.message;
  }
}

TEST_F(Sftp, WriteReadRenameDelete) {
  const std::string file = remote_ + "/out/a.csv";
  // An error turns into 99, a count that none of these writes can return, so one comparison covers
  // both failure and length.
  ASSERT_EQ(sftp_write_file(params_, file, "old", true, true).value_or(99), 3u);
  // The server refuses to rename onto an existing file: the old one goes aside first.
  ASSERT_EQ(sftp_write_file(params_, file, "new!", true, true).value_or(99), 4u);
  EXPECT_EQ(local_text(local_ / "out/a.csv"), "new!");
  EXPECT_EQ(sftp_read(params_, file).value_or("?"), "new!");
  // Collects all names in the folder: after the replacement neither the old file set aside nor a
  // temporary one may remain.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(local_ / "out")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"a.csv"});

  auto missing = sftp_read(params_, remote_ + "/in/x.csv");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "SFTP open '" + remote_ + "/in/x.csv': [SFTP(2)] no such file");

  const std::string archived = remote_ + "/arch/2024/a.csv";
  // The target folder does not exist yet; it is passed as the last argument and is there after the
  // rename.
  ASSERT_TRUE(sftp_rename(params_, file, archived, remote_ + "/arch/2024").has_value());
  EXPECT_EQ(local_text(local_ / "arch/2024/a.csv"), "new!");
  EXPECT_FALSE(fs::exists(local_ / "out/a.csv"));

  ASSERT_TRUE(sftp_delete(params_, archived).has_value());
  EXPECT_FALSE(fs::exists(local_ / "arch/2024/a.csv"));
  // Deleting a file that is already gone is reported as an error, not taken as done.
  auto again = sftp_delete(params_, archived);
  ASSERT_FALSE(again.has_value());
  // The fixed part has 13 characters, so 15 takes in the first two of the path.
  EXPECT_EQ(again.error().substr(0, 15), "SFTP delete '" + remote_.substr(0, 2));
}

TEST_F(Sftp, Uploads) {
  const std::string file = remote_ + "/up/data.csv";
  // The mode given here must be on the finished file, even though the upload goes through a
  // temporary name.
  auto first = sftp_upload(params_, file, std::string(100, 'a'), 0600, true, false, true);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->bytes_written, 100u);
  EXPECT_TRUE(first->warnings.empty());
  EXPECT_EQ(fs::status(local_ / "up/data.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Appending keeps the 100 bytes already there, so the file ends with 102.
  auto appended = sftp_upload(params_, file, "bb", std::nullopt, true, true, true);
  ASSERT_TRUE(appended.has_value()) << appended.error();
  EXPECT_EQ(local_text(local_ / "up/data.csv"), std::string(100, 'a') + "bb");

  // An empty upload without append still replaces the file: its size drops from 102 to 0.
  auto replaced = sftp_upload(params_, file, "", std::nullopt, true, false, true);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(replaced->bytes_written, 0u);
  EXPECT_EQ(fs::file_size(local_ / "up/data.csv"), 0u);

  // Append to a file that does not exist creates it. Folder creation is off, which works because
  // /up is already there.
  auto fresh = sftp_upload(params_, remote_ + "/up/new.log", "x", std::nullopt, false, true, false);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(local_text(local_ / "up/new.log"), "x");

  // With folder creation off, the missing folder shows up as a failure to create the temporary
  // file. The middle of that name varies, so only its start and end are compared.
  auto no_folder = sftp_upload(params_, remote_ + "/nowhere/x.csv", "x", std::nullopt, false, false, true);
  ASSERT_FALSE(no_folder.has_value());
  // Through a temporary name of the upload's own beside the file.
  EXPECT_TRUE(no_folder.error().starts_with("SFTP create '" + remote_ + "/nowhere/.x.csv.kx-")) << no_folder.error();
  EXPECT_TRUE(no_folder.error().ends_with(".tmp': [SFTP(2)] no such file")) << no_folder.error();

  std::vector<std::string> candidates{remote_ + "/up/data.csv", remote_ + "/up/data_1.csv", remote_ + "/up/new.log"};
  // With the last argument true the probing ends at the first path that does not exist. data.csv
  // exists and data_1.csv does not, so the result has two entries and new.log is not in it.
  auto stopped = sftp_stat_paths(params_, candidates, true);
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(stopped->size(), 2u);
  EXPECT_TRUE(stopped->at(candidates[0]).exists);
  EXPECT_FALSE(stopped->at(candidates[1]).exists);
  // Without the stop each of the three paths gets an entry, whether it exists or not.
  auto all = sftp_stat_paths(params_, candidates, false);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at(candidates[2]).size, 1u);
}

TEST_F(Sftp, Listing) {
  for (const char* path : {"/in/a.csv", "/in/b.txt", "/in/archive/c.csv", "/in/archive/deep/d.csv", "/in/locked/e.csv"})
    ASSERT_TRUE(sftp_write_file(params_, remote_ + path, "12345", true, false).has_value());
  // Takes all rights from the folder, so its contents cannot be read, while its name still shows
  // in the parent.
  fs::permissions(local_ / "in/locked", fs::perms::none);

  auto flat = sftp_list(params_, remote_ + "/in/", std::nullopt, false);
  ASSERT_TRUE(flat.has_value()) << flat.error();
  std::vector<std::string> names;
  for (const RemoteFile& f : *flat) {
    names.push_back(f.name + (f.is_dir ? "/" : ""));
    // The folder was given with a slash at the end, and the joined path must not double it.
    EXPECT_EQ(f.path, remote_ + "/in/" + f.name);
    EXPECT_TRUE(f.modified_at.has_value());
  }
  // A server may list names in any order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.csv", "archive/", "b.txt", "locked/"}));

  auto deep = sftp_list(params_, remote_ + "/in", "*.csv", true);
  // The pattern picks files and does not hold back the recursion: archive does not match *.csv but
  // is still entered. Folders are left out of the result, and the locked one is passed over
  // without failing the whole listing.
  ASSERT_TRUE(deep.has_value()) << deep.error();
  std::vector<std::string> paths;
  for (const RemoteFile& f : *deep) {
    paths.push_back(f.path.substr(remote_.size()));
    // Each file was written with the five characters "12345".
    EXPECT_EQ(f.size, 5u);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/in/a.csv", "/in/archive/c.csv", "/in/archive/deep/d.csv"}));

  // A missing start folder is an error, unlike the unreadable folder met during the recursion.
  auto missing = sftp_list(params_, remote_ + "/none", std::nullopt, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "SFTP readdir '" + remote_ + "/none': [SFTP(2)] no such file");
}

}  // namespace sftp_files_test
}  // namespace kx
