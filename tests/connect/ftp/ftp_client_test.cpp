// The FTP and FTPS client against vsftpd (LIST only, FTPS with session reuse) and
// pyftpdlib (MLSD): listings with pattern and depth, reading, renaming, deleting and
// uploading; the commands on the wire; refused certificates, logins and protocols.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "connect/ftp/ftp_list_files.hpp"
#include "connect/ftp/ftp_session.hpp"
#include "connect/ftp/remote_file_ops.hpp"
#include "connect/tls/tls_trust.hpp"
#include "support/free_port.hpp"
#include "support/ftp_servers.hpp"

namespace kx {
namespace ftp_client_test {

using test::FtpTestServer;

// Runs the remote file functions against live servers and checks them by their returned values, by
// the files under the server's root on the local disk and, for pyftpd, by its command log. Tests
// work in a folder from unique_folder, whose name also picks their sessions out of the shared log.
// A log check notes log_size before the action and reads from that line afterwards. The CA
// override outlasts a single call, so TrustTestCa sets it for one scope and sets it to the empty
// text at the end; it must be alive while a test connects over FTPS.
struct TrustTestCa {
  TrustTestCa() { tls_set_ca_file_override(test_services::env("KX_TEST_CA_FILE").value_or("")); }
  ~TrustTestCa() { tls_set_ca_file_override(""); }
};

// The process id separates test programs running at once and the counter separates calls within
// one program, giving names such as "t4242_wire_3".
std::string unique_folder(const std::string& tag) {
  static int counter = 0;
  return fmt::format("t{}_{}_{}", ::getpid(), tag, ++counter);
}

// Folders get a trailing slash, so a folder listed as a file, or the reverse, shows up as a
// difference. The set makes the servers' listing order irrelevant, but it also hides an entry
// listed twice.
std::set<std::string> paths_of(const std::vector<RemoteFile>& files) {
  std::set<std::string> out;
  for (const auto& f : files) out.insert(f.path + (f.is_dir ? "/" : ""));
  return out;
}

// The commands logged from line `from` on. With `mark`, only those of the sessions (client
// ports) that sent a command holding it: other test programs use the same server at once.
std::vector<std::string> log_lines_since(const std::string& log, std::size_t from, const std::string& mark = "") {
  std::ifstream in(log);
  std::vector<std::pair<std::string, std::string>> lines;
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    // Counts every line of the log, whatever its session, which is why log_size can serve as the
    // next start.
    if (n++ < from) continue;
    // The first space parts the client port from the command: "50123 TYPE I" becomes port "50123"
    // and text "TYPE I". A line without a space is kept whole under an empty port.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos)
      lines.emplace_back("", line);
    else
      lines.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  // The ports are collected in a pass of their own, because USER and PASS come before the command
  // that holds the mark. A single pass would lose the start of each session.
  std::set<std::string> ports;
  for (const auto& [port, text] : lines)
    if (mark.empty() || text.find(mark) != std::string::npos) ports.insert(port);
  std::vector<std::string> out;
  for (const auto& [port, text] : lines)
    if (ports.contains(port)) out.push_back(text);
  return out;
}

// Called without a mark, so it counts all sessions; a filtered count would not fit as a line
// position.
std::size_t log_size(const std::string& log) { return log_lines_since(log, 0).size(); }

// The parameter is a server name and a protocol.
class FtpClient : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(FtpClient, ListReadRenameDeleteUpload) {
  const auto [server, protocol] = GetParam();
  KX_FTP_SERVER(s, server, protocol);
  TrustTestCa trust;
  const std::string rel = unique_folder(protocol);
  const std::string base = s.remote(rel);
  // The exact error texts are checked for the FTP servers only; over SFTP it is enough that the
  // call fails.
  const bool ftp = s.server != "sshd";
  test::put_remote_file(s, rel + "/a.csv", "id\n1\n");
  test::put_remote_file(s, rel + "/b.txt", "bee");
  test::put_remote_file(s, rel + "/.env", "x");
  test::put_remote_file(s, rel + "/2024/c.csv", "id\n3\n");
  test::put_remote_file(s, rel + "/2024/deep/d.csv", "id\n4\n");

  // The folder is passed with a trailing slash here and without one below; the listed paths must
  // not gain a double slash from it.
  auto flat = ftp_list_files(s.params, base + "/", std::nullopt, false);
  ASSERT_TRUE(flat.has_value()) << flat.error();
  EXPECT_EQ(paths_of(*flat), (std::set<std::string>{base + "/a.csv", base + "/b.txt", base + "/.env", base + "/2024/"}));
  for (const auto& f : *flat) {
    ASSERT_TRUE(f.modified_at.has_value());
    // 25 characters is a time such as "2024-03-15T10:30:00+00:00": 19 for date and time and 6 for
    // the offset, with no fraction of a second.
    EXPECT_EQ(f.modified_at->size(), 25u) << *f.modified_at;
    if (f.name == "b.txt") {
      EXPECT_EQ(f.size, 3u);
    }
  }
  // The pattern filters what is returned, not where the search goes: "2024" does not match
  // "*.csv", so it is left out, yet its files are found.
  auto deep = ftp_list_files(s.params, base, "*.csv", true);
  ASSERT_TRUE(deep.has_value()) << deep.error();
  EXPECT_EQ(paths_of(*deep),
            (std::set<std::string>{base + "/a.csv", base + "/2024/c.csv", base + "/2024/deep/d.csv"}));
  auto none = ftp_list_files(s.params, base, "", true);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto bytes = read_remote_file(s.params, base + "/a.csv");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, "id\n1\n");
  auto missing = read_remote_file(s.params, base + "/nope.csv");
  ASSERT_FALSE(missing.has_value());
  if (ftp) {
    EXPECT_TRUE(missing.error().starts_with("FTP retr '" + base + "/nope.csv': 550")) << missing.error();
  }

  // The folders archive and archive/2024 do not exist yet, so the rename has to create them before
  // it can move the file.
  ASSERT_TRUE(ftp_rename(s.params, base + "/a.csv", base + "/archive/2024/a.csv").has_value());
  EXPECT_EQ(test::read_local(s.root / rel / "archive/2024/a.csv"), "id\n1\n");
  // The source was moved away just above, so this rename must fail, and the message names both
  // paths.
  auto gone = ftp_rename(s.params, base + "/a.csv", base + "/x.csv");
  ASSERT_FALSE(gone.has_value());
  if (ftp) {
    EXPECT_TRUE(gone.error().starts_with("FTP rename '" + base + "/a.csv' \u2192 '" + base + "/x.csv': "))
        << gone.error();
  }

  ASSERT_TRUE(delete_remote_file(s.params, base + "/b.txt").has_value());
  EXPECT_FALSE(std::filesystem::exists(s.root / rel / "b.txt"));
  // Deleting a file that is already gone is an error, not a silent success.
  auto twice = delete_remote_file(s.params, base + "/b.txt");
  ASSERT_FALSE(twice.has_value());
  if (ftp) {
    EXPECT_TRUE(twice.error().starts_with("FTP delete '" + base + "/b.txt': ")) << twice.error();
  }

  FtpUploadOptions atomic{std::nullopt, true, true, false};
  // The folder out/new is missing as well and is created by the upload. The text "a,b\n1,2\n" is
  // two lines of 4 bytes, hence the 8 below.
  auto up = ftp_upload(s.params, base + "/out/new/f.csv", "a,b\n1,2\n", atomic);
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ(up->bytes_written, 8u);
  EXPECT_EQ(test::read_local(s.root / rel / "out/new/f.csv"), "a,b\n1,2\n");
  // Its temporary file is gone: the folder holds the file alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.root / rel / "out/new"),
                          std::filesystem::directory_iterator()),
            1);
  // With the last option set, the new line lands after the 8 bytes already there instead of
  // replacing them.
  FtpUploadOptions append{std::nullopt, false, true, true};
  ASSERT_TRUE(ftp_upload(s.params, base + "/out/new/f.csv", "3,4\n", append).has_value());
  EXPECT_EQ(test::read_local(s.root / rel / "out/new/f.csv"), "a,b\n1,2\n3,4\n");
}

// Tens of megabytes: the data connection is closed while the server is still reading.
TEST_P(FtpClient, UploadsTensOfMegabytes) {
  const auto [server, protocol] = GetParam();
  KX_FTP_SERVER(s, server, protocol);
  TrustTestCa trust;
  const std::string rel = unique_folder("big");
  // The block length 4093 is a prime, so the pattern does not line up with buffers whose size is a
  // power of two, and a lost or swapped buffer changes the content.
  std::string block(4093, '\0');
  // 7919 leaves 15 when divided by 26, and 15 shares no factor with 26, so the letters run through
  // the whole alphabet before they repeat.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7919 % 26));
  std::string data;
  while (data.size() < (32u << 20)) data += block;
  // The test's folder was never created, so this upload has to make it too.
  FtpUploadOptions plain{std::nullopt, true, false, false};
  auto up = ftp_upload(s.params, s.remote(rel + "/big.bin"), data, plain);
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ(up->bytes_written, data.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts of over 33 million bytes
  // on a mismatch.
  EXPECT_TRUE(test::read_local(s.root / rel / "big.bin") == data);
}

// Every TEST_P above runs once for each of these five pairs. The last argument builds the name
// suffix, such as "vsftpd_ftps"; GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Servers, FtpClient,
                         ::testing::Values(std::pair{"vsftpd", "ftp"}, std::pair{"vsftpd", "ftps"},
                                           std::pair{"pyftpd", "ftp"}, std::pair{"pyftpd", "ftps"},
                                           std::pair{"sshd", "sftp"}),
                         [](const auto& info) { return std::string(info.param.first) + "_" + info.param.second; });

// Pins the exact command sequence. TLS is negotiated and the data channel set to private before
// USER and PASS, so the login never crosses the wire in the clear, and the listing names its path
// directly instead of changing folder first.
TEST(FtpClientWire, CommandOrder) {
  KX_FTP_SERVER(s, "pyftpd", "ftps");
  TrustTestCa trust;
  const std::string rel = unique_folder("wire");
  test::put_remote_file(s, rel + "/a.csv", "1");
  std::size_t from = log_size(s.log);
  ASSERT_TRUE(ftp_list_files(s.params, "/" + rel, std::nullopt, false).has_value());
  EXPECT_EQ(log_lines_since(s.log, from, rel),
            (std::vector<std::string>{"AUTH TLS", "PBSZ 0", "PROT P", "USER " + s.params.user, "PASS ******", "TYPE I",
                                      "PASV", "MLSD /" + rel, "QUIT"}));
  // The start is taken again, so the listing session above stays out of the next comparison.
  from = log_size(s.log);
  FtpConnectionParams plain = s.params;
  // The same server and port also take unencrypted sessions, so the sequence below begins at USER
  // without AUTH TLS.
  plain.protocol = "ftp";
  // Parent folders are made one level at a time from the top. The first MKD names a folder that
  // already exists, so its refusal must not stop the rename.
  ASSERT_TRUE(ftp_rename(plain, rel + "/a.csv", rel + "/arch/2024/a.csv").has_value());
  EXPECT_EQ(log_lines_since(s.log, from, rel),
            (std::vector<std::string>{"USER " + s.params.user, "PASS ******", "TYPE I", "MKD " + rel,
                                      "MKD " + rel + "/arch", "MKD " + rel + "/arch/2024", "RNFR " + rel + "/a.csv",
                                      "RNTO " + rel + "/arch/2024/a.csv", "QUIT"}));
  from = log_size(s.log);
  // The mode is an octal literal and has to reach the server as the octal digits "644", not as the
  // decimal 420.
  FtpUploadOptions chmod{0644, false, false, false};
  auto up = ftp_upload(plain, rel + "/m.csv", "", chmod);
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_TRUE(up->warnings.empty());
  // Read without a mark, so other sessions may be mixed in; the test looks for one line that holds
  // its own folder name instead of comparing the whole list.
  const auto lines = log_lines_since(s.log, from);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SITE CHMOD 644 " + rel + "/m.csv"), lines.end());
}

// The server refuses to rename a file onto a folder: the upload moves the folder
// aside, the new file into place, and keeps the folder when it cannot be deleted.
TEST(FtpClientWire, AtomicUploadMovesRefusedTargetAside) {
  KX_FTP_SERVER(s, "pyftpd", "ftp");
  const std::string rel = unique_folder("aside");
  // Uploading below t.csv makes t.csv itself a folder, and one with content, so it can be neither
  // overwritten by a rename nor removed by a DELE.
  test::put_remote_file(s, rel + "/t.csv/old.csv", "old");
  const std::size_t from = log_size(s.log);
  FtpUploadOptions atomic{std::nullopt, false, true, false};
  auto up = ftp_upload(s.params, rel + "/t.csv", "new", atomic);
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ(test::read_local(s.root / rel / "t.csv"), "new");
  std::string aside;
  // The name given to the folder moved aside is not known beforehand, so it is found on disk by
  // its ".old" ending.
  for (const auto& entry : std::filesystem::directory_iterator(s.root / rel))
    if (entry.path().filename().string().ends_with(".old")) aside = entry.path().filename().string();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(test::read_local(s.root / rel / aside / "old.csv"), "old");
  // The upload's own temporary name, gone once the file is in place.
  const std::vector<std::string> lines = log_lines_since(s.log, from, rel);
  ASSERT_GE(lines.size(), 5u);
  ASSERT_TRUE(lines[4].starts_with("STOR " + rel + "/.t.csv.kx-")) << lines[4];
  // Cutting the 5 characters of "STOR " leaves the temporary path, which is needed to write out
  // the expected sequence.
  const std::string target = rel + "/t.csv", temporary = lines[4].substr(5), moved = rel + "/" + aside;
  EXPECT_FALSE(std::filesystem::exists(s.root / temporary));
  // The first RNTO is refused, so the target is renamed aside and the temporary file renamed
  // again. The DELE at the end fails on the folder, and the upload still counts as a success.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"USER " + s.params.user, "PASS ******", "TYPE I", "PASV", "STOR " + temporary,
                                      "RNFR " + temporary, "RNTO " + target, "RNFR " + target, "RNTO " + moved,
                                      "RNFR " + temporary, "RNTO " + target, "DELE " + moved, "QUIT"}));
}

TEST(FtpClientListing, DescendsThirtyTwoFoldersDeep) {
  KX_FTP_SERVER(s, "pyftpd", "ftp");
  const std::string rel = unique_folder("deep");
  std::string chain = rel;
  // The tree goes 8 levels beyond the limit, so the listing ends because of the limit and not
  // because the folders run out.
  for (int depth = 1; depth <= 40; ++depth) {
    chain += fmt::format("/d{}", depth);
    test::put_remote_file(s, chain + "/f.csv", "x");
  }
  auto listed = ftp_list_files(s.params, s.remote(rel), std::nullopt, true);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::size_t folders = 0, files = 0;
  // The conditional yields the counter itself, not a copy, so the addition changes whichever one
  // was chosen.
  for (const auto& f : *listed) (f.is_dir ? folders : files) += 1;
  EXPECT_EQ(folders, 33u);  // d1 .. d33: d33 is seen inside d32 but not entered
  EXPECT_EQ(files, 32u);    // the f.csv of d1 .. d32
}

TEST(FtpClientErrors, Refusals) {
  KX_FTP_SERVER(s, "pyftpd", "ftps");
  const std::string address = fmt::format("127.0.0.1:{}", s.params.port);
  // Set by hand rather than with TrustTestCa, and put back before the first assertion: an ASSERT
  // that fails leaves the test at once and would otherwise carry the wrong CA into later tests.
  tls_set_ca_file_override(test_services::env("KX_TEST_UNTRUSTED_CA_FILE").value_or(""));
  auto untrusted = ftp_connect(s.params);
  tls_set_ca_file_override("");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("FTPS (AUTH TLS) with " + address + ": ")) << untrusted.error();

  // Declared only now, because its constructor would have replaced the untrusted CA in the check
  // above.
  TrustTestCa trust;
  FtpConnectionParams wrong = s.params;
  wrong.password = "nope";
  auto secure_login = ftp_connect(wrong);
  ASSERT_FALSE(secure_login.has_value());
  EXPECT_TRUE(secure_login.error().starts_with("FTPS login: 530")) << secure_login.error();
  // The same wrong password over plain FTP changes just the prefix of the message, from "FTPS
  // login" to "FTP login".
  wrong.protocol = "ftp";
  auto login = ftp_connect(wrong);
  ASSERT_FALSE(login.has_value());
  EXPECT_TRUE(login.error().starts_with("FTP login: 530")) << login.error();

  FtpConnectionParams closed = s.params;
  // Nothing listens on this port, so the connection fails before TLS starts; the message therefore
  // begins with "FTP connection" although the protocol is ftps.
  closed.port = test::unused_loopback_port();
  auto refused = ftp_connect(closed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(fmt::format("FTP connection to 127.0.0.1:{}: ", closed.port)))
      << refused.error();

  // Protocol names are matched by exact case, in listing and renaming alike.
  FtpConnectionParams upper = s.params;
  upper.protocol = "FTP";
  EXPECT_EQ(ftp_list_files(upper, "/", std::nullopt, false).error(), "Protocol 'FTP' not supported");
  EXPECT_EQ(ftp_rename(upper, "a", "b").error(), "Protocol 'FTP' not supported");

  auto no_folder = ftp_list_files(s.params, "/no-such-folder", std::nullopt, false);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("FTP list '/no-such-folder': 550")) << no_folder.error();
}

}  // namespace ftp_client_test
}  // namespace kx
