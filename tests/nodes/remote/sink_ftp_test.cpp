// The FTP sink: its settings' checks and messages, the remote path and name
// template, packing; then through the dispatcher against vsftpd (FTP, FTPS),
// pyftpdlib and sshd (SFTP): replace over an existing file, append, new names,
// error mode, permissions, gzip and zip read back byte for byte, and retries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "connect/tls/tls_trust.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/exec/lane_executor.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/remote/fetched_file.hpp"
#include "nodes/remote/sink_ftp_content.hpp"
#include "nodes/remote/sink_ftp_settings.hpp"
#include "platform/temp_beside.hpp"
#include "support/fault_proxy.hpp"
#include "support/ftp_servers.hpp"
#include "support/ssh_test_home.hpp"

namespace kx {
namespace sink_ftp_test {

namespace fs = std::filesystem;
using test::error_of;
using test::text_row;

// The connection used by settings cases that are about something else. Passing null in its place
// leaves the node without a resource.
const Json kResource = {{"protocol", "sftp"}, {"host", "h"}, {"user", "u"}};

// Builds the node's spec from an envelope and reads the sink's settings from it. A null `resource`
// is left out of the envelope altogether rather than stored as null. The run id is always "r42",
// which is what "{run_id}" turns into in the expected paths.
std::expected<SinkFtpSettings, std::string> settings_of(Json props, Json resource = kResource) {
  Json envelope = {{"props", std::move(props)}};
  if (!resource.is_null()) envelope["resource"] = std::move(resource);
  auto spec = build_node_spec(envelope);
  EXPECT_TRUE(spec.has_value());
  return read_sink_ftp_settings(*spec, "r42");
}

TEST(SinkFtpSettings, Messages) {
  // Messages are compared whole, including the detail that names the setting: append with CSV is
  // refused just for the ZIP and reports "csv + zip". For permissions, 8 is not an octal digit,
  // and 10000 consists of octal digits but lies above 7777.
  struct Case {
    const char* name;
    Json props;
    std::string error;
  } cases[] = {
      {"no file name", {{"remotePath", "/data/out/"}}, "no file name: set the remote directory and the file name"},
      {"format", {{"remotePath", "/a.csv"}, {"fileFormat", "parquet"}},
       "file format 'parquet' is not available \u2014 choose csv, tsv, json, jsonl, xml or excel"},
      {"compression", {{"remotePath", "/a.csv"}, {"compression", "bz2"}},
       "compression 'bz2' is not available \u2014 choose none, gzip or zip"},
      {"append xml", {{"remotePath", "/a.xml"}, {"format", "xml"}, {"writeMode", "append"}},
       "append works with CSV, TSV and JSON Lines, without ZIP (here: xml)"},
      {"append csv zip", {{"remotePath", "/a.csv"}, {"compression", "zip"}, {"writeMode", "append"}},
       "append works with CSV, TSV and JSON Lines, without ZIP (here: csv + zip)"},
      {"append json array", {{"remotePath", "/a.json"}, {"format", "json"}, {"writeMode", "append"}},
       "append works with CSV, TSV and JSON Lines, without ZIP (here: json)"},
      {"permissions 8", {{"remotePath", "/a.csv"}, {"filePermissions", "8"}},
       "file permissions '8' are not a valid octal mode (e.g. 644)"},
      {"permissions 10000", {{"remotePath", "/a.csv"}, {"filePermissions", "10000"}},
       "file permissions '10000' are not a valid octal mode (e.g. 644)"},
  };
  for (const Case& c : cases) {
    auto s = settings_of(c.props);
    // Stops here if the settings were accepted, since error() may be read just when there is no
    // value.
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
  auto none = settings_of({{"remotePath", "/a.csv"}}, nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no FTP resource configured (select a connection in the node panel)");
}

TEST(SinkFtpSettings, PathsAndOptions) {
  // With a `fileName`, `remotePath` is the folder and its trailing slashes are dropped; without
  // one, its last part is the file name. Gzip adds ".gz" unless the name already ends so, and that
  // test is case-sensitive: "a.csv.gz" stays, "a.csv.GZ" becomes "a.csv.GZ.gz".
  struct Case {
    Json props;
    std::string path;
    // The file name before a compression ending is added, with tokens already replaced:
    // "{run_id}.csv" gives "r42.csv" inside "r42.csv.zip". It is filled in without ZIP as well.
    std::string entry;
  } cases[] = {
      {{{"remotePath", "/data/out///"}, {"fileName", "x.csv"}}, "/data/out/x.csv", "x.csv"},
      {{{"fileName", "x.csv"}}, "/x.csv", "x.csv"},
      {{{"remotePath", "/data/out/report.csv"}}, "/data/out/report.csv", "report.csv"},
      {{{"remotePath", "/d/a.csv"}, {"compression", "gzip"}}, "/d/a.csv.gz", "a.csv"},
      {{{"remotePath", "/d/a.csv.gz"}, {"compression", "gzip"}}, "/d/a.csv.gz", "a.csv.gz"},
      {{{"remotePath", "/d/a.csv.GZ"}, {"compression", "gzip"}}, "/d/a.csv.GZ.gz", "a.csv.GZ"},
      {{{"remotePath", "/d"}, {"fileName", "{run_id}.csv"}, {"compression", "zip"}}, "/d/r42.csv.zip", "r42.csv"},
  };
  for (const Case& c : cases) {
    auto s = settings_of(c.props);
    ASSERT_TRUE(s.has_value()) << c.props.dump() << ": " << s.error();
    EXPECT_EQ(s->remote_path, c.path);
    EXPECT_EQ(s->zip_entry_name, c.entry);
  }
  // Raw mode is chosen through `writeMode`, does not check the format name and writes as an
  // overwrite. The number settings differ in what they accept: " 4 " with blanks leaves the indent
  // at 2, while "+45" is read as 45. The delimiter is given as a backslash and a "t" and becomes
  // one tab.
  auto raw = settings_of({{"remotePath", "/a.bin"}, {"writeMode", "raw_field"}, {"format", "anything"},
                          {"filePermissions", "0644"}, {"delimiter", "\\t"}, {"jsonIndent", " 4 "},
                          {"connectTimeout", "+45"}});
  ASSERT_TRUE(raw.has_value()) << raw.error();
  EXPECT_TRUE(raw->raw);
  EXPECT_EQ(raw->write_mode, WriteMode::Overwrite);
  EXPECT_EQ(raw->permissions, 0644u);
  EXPECT_EQ(raw->render.delimiter, U'\t');
  EXPECT_EQ(raw->render.json_indent, 2);
  EXPECT_EQ(raw->connection.connect_timeout, 45u);
  // TSV brings its own tab delimiter. Option values are matched exactly: "CRLF" in capitals leaves
  // the line ending at "\n", where the rendering test gets "\r\n" from "crlf", and "yes" does not
  // turn on atomic writing.
  auto tsv = settings_of({{"remotePath", "/a.tsv"}, {"format", "tsv"}, {"lineEnding", "CRLF"}, {"atomicWrite", "yes"}});
  ASSERT_TRUE(tsv.has_value());
  EXPECT_EQ(tsv->render.delimiter, U'\t');
  EXPECT_EQ(tsv->render.line_ending, "\n");
  EXPECT_FALSE(tsv->atomic);
}

TEST(SinkFtpNames, TokensInOrder) {
  // std::tm counts years from 1900 and months from 0, so the month 2 set below is March.
  std::tm parts{};
  parts.tm_year = 2024 - 1900;
  parts.tm_mon = 2;
  parts.tm_mday = 5;
  parts.tm_hour = 14;
  parts.tm_min = 15;
  parts.tm_sec = 2;
  // A negative value lets mktime work out whether daylight saving time applies; a fixed 0 or 1
  // could move the hour in some time zones.
  parts.tm_isdst = -1;
  // mktime reads the fields as local time, and the expected names show the same local time, so the
  // checks do not depend on the machine's time zone.
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&parts));
  EXPECT_EQ(upload_file_name("export_{date}_{date}.csv", "r", at), "export_2024-03-05_2024-03-05.csv");
  EXPECT_EQ(upload_file_name("{run_id}_{datetime}.json", "r42", at), "r42_20240305_141502.json");
  // This token is the count of seconds since the epoch, so the expected text is computed from the
  // same instant rather than written out.
  EXPECT_EQ(upload_file_name("{timestamp}", "r", at), std::to_string(std::chrono::system_clock::to_time_t(at)));
  // Slashes, braces and blanks are taken out of the run id, so it can add no folder to the path.
  // With its braces gone, the "{date}" inside it is left as plain "date" and is not replaced as a
  // token.
  EXPECT_EQ(upload_file_name("{run_id}", "../{date}/x y", at), "..datexy");
  EXPECT_EQ(upload_file_name("plain.csv", "r", at), "plain.csv");
}

TEST(SinkFtpPacking, ZipIsStableAndReadable) {
  // Packed twice from the same input, because equal content must give equal archive bytes.
  auto first = zip_file_bytes("a.csv", "x,y\n1,2\n");
  auto second = zip_file_bytes("a.csv", "x,y\n1,2\n");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, *second);
  // Checked by unpacking with the reader for fetched files, so the test depends on the member's
  // name and bytes and not on the archive's layout.
  auto members = decompress_fetched_file("zip", "a.zip", *first);
  ASSERT_TRUE(members.has_value()) << members.error();
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].name, "a.csv");
  EXPECT_EQ((*members)[0].bytes, "x,y\n1,2\n");
  auto empty = zip_file_bytes("e", "");
  ASSERT_TRUE(empty.has_value());
  // Empty content still yields an archive with one member. at(0) throws if the list is empty, so a
  // missing member fails the test instead of reading past the end.
  EXPECT_EQ(decompress_fetched_file("zip", "e.zip", *empty)->at(0).bytes, "");
  auto gz = gzip_bytes("hello");
  ASSERT_TRUE(gz.has_value());
  EXPECT_EQ(decompress_fetched_file("gzip", "a.gz", *gz)->at(0).bytes, "hello");
}

TEST(SinkFtpContent, RendersThroughTheFileWriters) {
  // The two rows differ in their fields on purpose. CSV takes its columns from the first row,
  // written as "a,b" although `b` is listed first; the second row then has an empty `b` and loses
  // `c`. JSON Lines and XML write each row's own fields, so `c` survives there.
  const std::vector<Row> rows{text_row({{"b", Value(std::string("x,y"))}, {"a", Value(std::int64_t{1})}}),
                              text_row({{"a", Value(std::int64_t{2})}, {"c", Value(std::string("dropped"))}})};
  // "x,y" is quoted in CSV because it holds the delimiter, but not in raw mode, which writes just
  // the field `b` and a line break for each row. The second row has no `b`, so its line is empty.
  // Raw mode is reached here through `writeMode2`, in the settings test through `writeMode`; both
  // keys work.
  struct Case {
    Json props;
    std::string bytes;
  } cases[] = {
      {{{"remotePath", "/a.csv"}}, "a,b\n1,\"x,y\"\n2,\n"},
      {{{"remotePath", "/a.csv"}, {"lineEnding", "crlf"}, {"writeHeader", false}}, "1,\"x,y\"\r\n2,\r\n"},
      {{{"remotePath", "/a.jsonl"}, {"format", "jsonl"}}, "{\"a\":1,\"b\":\"x,y\"}\n{\"a\":2,\"c\":\"dropped\"}\n"},
      {{{"remotePath", "/a.xml"}, {"format", "xml"}},
       "<records>\n  <record><a>1</a><b>x,y</b></record>\n  <record><a>2</a><c>dropped</c></record>\n</records>\n"},
      {{{"remotePath", "/a.txt"}, {"writeMode2", "raw_field"}, {"rawField", "b"}}, "x,y\n\n"},
  };
  for (const Case& c : cases) {
    auto s = settings_of(c.props);
    ASSERT_TRUE(s.has_value()) << s.error();
    // Whether to write the header is passed separately from the settings, so a caller can leave it
    // out for one write; the append step of the round trip expects exactly that with default
    // header settings.
    auto bytes = build_file_bytes(rows, *s, s->render.header == HeaderMode::Always);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->bytes, c.bytes) << c.props.dump();
  }
  // The accented letter is two bytes in UTF-8 but one character, so ASCII output gets a single "?"
  // and the count of unmappable characters is 1, not 2.
  auto ascii = settings_of({{"remotePath", "/a.csv"}, {"encoding", "ascii"}, {"writeHeader", false}});
  auto replaced = build_file_bytes({text_row({{"a", Value(std::string("caf\xC3\xA9"))}})}, *ascii, false);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(replaced->bytes, "caf?\n");
  EXPECT_EQ(replaced->unmappable, 1u);
}

// A remote server of the round trip table, with where its files land locally.
struct Target {
  std::string name;
  // Given to the node unchanged as its resource. The refused-connection step copies it and alters
  // the port alone.
  Json resource;
  fs::path root;    // local folder of remote "/"-paths under `prefix`
  std::string prefix;  // remote folder of the test's files
};

// The tests of this file run in several processes at once against the same servers:
// each test writes under folders of its own.
std::string test_folder(const std::string& base) {
  // current_test_info() is null outside a running test, so this may be called just from within
  // one. In RoundTripsPerServer the base "sink_ftp" becomes "sink_ftp_RoundTripsPerServer".
  return base + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Lists the servers that are available, up to four: three over FTP or FTPS and one over SFTP. One
// that is not there is left out without an error, so a caller must check the size, as the macro
// below does with 4.
std::vector<Target> targets() {
  std::vector<Target> out;
  for (const auto& [server, protocol] : std::vector<std::pair<std::string, std::string>>{
           {"vsftpd", "ftp"}, {"vsftpd", "ftps"}, {"pyftpd", "ftp"}}) {
    auto s = test::ftp_test_server(server, protocol);
    if (!s) continue;
    Json resource = {{"protocol", protocol}, {"host", s->params.host}, {"port", s->params.port},
                     {"user", s->params.user}, {"password", *s->params.password}, {"connectTimeout", 10}};
    // The folder is named after the protocol, so vsftpd and pyftpd both use the same name for
    // plain FTP. The tests work through the servers one after the other and clear the folder each
    // time.
    const std::string folder = test_folder("sink_" + protocol);
    // An FTP path starts at the server's own root, so the remote "/" plus folder and the local
    // root plus folder are the same place.
    out.push_back({server + "/" + protocol, resource, s->root / folder, "/" + folder});
  }
  auto home = test_services::env("KX_TEST_SSH_HOME");
  auto host = test_services::env("KX_TEST_SSH_HOST");
  if (home && host) {
    Json resource = {{"protocol", "sftp"}, {"host", *host}, {"port", *test_services::env("KX_TEST_SSH_PORT")},
                     {"user", *test_services::env("KX_TEST_SSH_USER")},
                     {"password", *test_services::env("KX_TEST_SSH_PASSWORD")}};
    const std::string folder = test_folder("sink_sftp");
    // Over SFTP the remote path is the full path in the file system, so the prefix repeats the
    // home folder that the local root is built from.
    out.push_back({"sshd/sftp", resource, fs::path(*home) / folder, *home + "/" + folder});
  }
  return out;
}

// The servers of targets() with what their uploads need (the SSH host key, the CA),
// or the test ends: skipped, or failed under CI.
#define KX_SINK_FTP_SERVERS(servers)                                                           \
  const auto servers = targets();                                                              \
  if (servers.size() < 4) {                                                                    \
    if (test_services::in_ci()) FAIL() << "the net servers are not up: scripts/test starts net"; \
    GTEST_SKIP() << "start the servers with scripts/services/net start";                       \
  }                                                                                            \
  test::SshTestHome ssh_home(test_services::env("KX_TEST_SSH_KNOWN_HOSTS"));                   \
  tls_set_ca_file_override(test_services::env("KX_TEST_CA_FILE").value_or(""))

// Calls the node directly instead of through dispatch_node, because the resource and the advanced
// settings (`onError`, `retryCount`, `retryDelaySec`) have to be put into the spec beside the
// props. Returns the outcome, the rows sent and the run id, which the tests use to look up log
// lines.
test::DispatchRun run_sink(const Json& props, const Json& resource, std::vector<Row> rows, Json advanced = nullptr) {
  NodeCall call;
  call.ctx = test::node_context("sink_ftp", "s1", props);
  call.ctx.spec["resource"] = resource;
  if (!advanced.is_null()) call.ctx.spec["config"] = {{"advanced", advanced}};
  call.node_type = "sink_ftp";
  call.inputs.emplace("input", test::ended_input(std::move(rows)));
  // Nothing reads the output while the node runs, so the rows it sends must fit in the channel.
  // The sink sends a single status row.
  auto [tx, rx] = row_channel(100);
  call.outputs.emplace("output", std::move(tx));
  // The run id is copied out first, since the next statement moves `call` away.
  test::DispatchRun run{NodeStats{}, {}, call.ctx.node.run_id};
  run.outcome = node_dispatch(std::move(call));
  // The node has returned by now, so all it sent is already queued.
  run.rows = test::drain_queued(rx);
  return run;
}

std::string local_file(const fs::path& path) { return test::read_local(path); }

TEST(SinkFtpNode, RoundTripsPerServer) {
  // The macro declares `servers` and an SSH home that lasts until the end of the test. It has to
  // stand in the test body itself, because skipping or failing works by returning from the
  // enclosing function.
  KX_SINK_FTP_SERVERS(servers);
  const std::vector<Row> rows{text_row({{"id", Value(std::int64_t{1})}, {"name", Value(std::string("Ada"))}}),
                              text_row({{"id", Value(std::int64_t{2})}, {"name", Value(std::string("Bo"))}})};
  const std::string csv = "id,name\n1,Ada\n2,Bo\n";
  for (const Target& t : servers) {
    SCOPED_TRACE(t.name);
    std::error_code ec;
    // Clears what an earlier, interrupted run may have left. The error_code form reports a failure
    // through `ec` instead of throwing.
    fs::remove_all(t.root, ec);
    // The folder is made by the upload itself (createDirs), as the server's user.
    auto first = run_sink({{"remotePath", t.prefix}, {"fileName", "data.csv"}, {"filePermissions", "600"}}, t.resource, rows);
    ASSERT_TRUE(first.outcome.has_value()) << error_of(first);
    EXPECT_EQ(local_file(t.root / "data.csv"), csv);
    ASSERT_EQ(first.rows.size(), 1u);
    Json status = row_to_json_in_order(first.rows[0]);
    EXPECT_EQ(status["file_path"], t.prefix + "/data.csv");
    EXPECT_EQ(status["rows_written"], 2);
    // The file size, not a count of rows: 8 bytes for the header, 6 for "1,Ada" and 5 for "2,Bo"
    // with their line breaks make 19.
    EXPECT_EQ(status["bytes_written"], csv.size());
    // The mask drops the set-id and sticky bits, so just the nine access bits are compared with
    // 600.
    EXPECT_EQ(fs::status(t.root / "data.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Atomic replace over the existing file, then append without a second header.
    auto again = run_sink({{"remotePath", t.prefix + "/data.csv"}}, t.resource, {rows[1]});
    ASSERT_TRUE(again.outcome.has_value()) << error_of(again);
    EXPECT_EQ(local_file(t.root / "data.csv"), "id,name\n2,Bo\n");
    auto appended = run_sink({{"remotePath", t.prefix + "/data.csv"}, {"writeMode", "append"}}, t.resource, {rows[0]});
    ASSERT_TRUE(appended.outcome.has_value()) << error_of(appended);
    EXPECT_EQ(local_file(t.root / "data.csv"), "id,name\n2,Bo\n1,Ada\n");
    // After a replace and an append the folder must hold one name; a temporary file that was not
    // renamed or removed would be a second.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.root)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"data.csv"});

    // `data.csv` is taken, so this mode has to choose the next free name and report it in the
    // status row.
    auto fresh = run_sink({{"remotePath", t.prefix + "/data.csv"}, {"writeMode", "new"}}, t.resource, rows);
    ASSERT_TRUE(fresh.outcome.has_value()) << error_of(fresh);
    EXPECT_EQ(row_to_json_in_order(fresh.rows[0])["file_name"], "data_1.csv");
    // A file that already exists is a final answer, not a connection failure: three retries are
    // allowed, yet the expected error has no "(after 3 retries)".
    auto refused = run_sink({{"remotePath", t.prefix + "/data.csv"}, {"writeMode", "error"}}, t.resource, rows,
                            {{"onError", "retry_catch"}, {"retryCount", "3"}, {"retryDelaySec", "0"}});
    EXPECT_EQ(error_of(refused),
              "sink_ftp s1: the remote file '" + t.prefix + "/data.csv' already exists (write mode: Error)");

    auto gz = run_sink({{"remotePath", t.prefix + "/p.csv"}, {"compression", "gzip"}}, t.resource, rows);
    ASSERT_TRUE(gz.outcome.has_value()) << error_of(gz);
    // The path was given as "p.csv", so reading "p.csv.gz" also checks that the ending was added.
    auto gunzipped = decompress_fetched_file("gzip", "p.csv.gz", local_file(t.root / "p.csv.gz"));
    ASSERT_TRUE(gunzipped.has_value()) << gunzipped.error();
    EXPECT_EQ(gunzipped->at(0).bytes, csv);
    auto zipped = run_sink({{"remotePath", t.prefix + "/z.json"}, {"format", "jsonl"}, {"compression", "zip"}},
                           t.resource, rows);
    ASSERT_TRUE(zipped.outcome.has_value()) << error_of(zipped);
    auto unzipped = decompress_fetched_file("zip", "z.json.zip", local_file(t.root / "z.json.zip"));
    ASSERT_TRUE(unzipped.has_value()) << unzipped.error();
    // The archive is stored as "z.json.zip", while its member keeps the name without the ZIP
    // ending. The name has no bearing on the format: the content is JSON Lines.
    EXPECT_EQ(unzipped->at(0).name, "z.json");
    EXPECT_EQ(unzipped->at(0).bytes, "{\"id\":1,\"name\":\"Ada\"}\n{\"id\":2,\"name\":\"Bo\"}\n");

    // A refused connection is tried again, each retry announced.
    Json closed = t.resource;
    // Nothing is expected to listen on port 1, so each attempt is refused at once.
    closed["port"] = 1;
    auto retried = run_sink({{"remotePath", t.prefix + "/r.csv"}}, closed, rows,
                            {{"onError", "retry_catch"}, {"retryCount", "2"}, {"retryDelaySec", "0"}});
    const std::string error = error_of(retried);
    EXPECT_EQ(error.rfind("sink_ftp s1: ", 0), 0u) << error;
    EXPECT_NE(error.find(" (after 2 retries)"), std::string::npos) << error;
    std::size_t notices = 0;
    for (const std::string& line : test::log_messages(retried.run_id))
      notices += line.rfind("Connection failed: ", 0) == 0 ? 1 : 0;
    // Two retries mean three attempts, and a notice comes before each retry, not before the first
    // attempt.
    EXPECT_EQ(notices, 2u);
    fs::remove_all(t.root, ec);
  }
}

// The names in a local folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // The directory iterator promises no order, so the names must be sorted before they can be
  // compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A source that fails after two rows, a node between, and the sink: the sink
// uploads nothing, in every write mode, on every server.
TEST(SinkFtpNode, AFailureUpstreamUploadsNothing) {
  KX_SINK_FTP_SERVERS(servers);
  test::TempFolder local;
  // The first two lines are valid rows and the third breaks the source, so the failure comes when
  // there are already good rows to pass on.
  const std::string input = local.write("rows.jsonl", "{\"id\":1}\n{\"id\":2}\nnot json\n");
  for (const Target& t : servers) {
    for (const char* mode : {"overwrite", "append", "new", "error"}) {
      SCOPED_TRACE(t.name + " / " + mode);
      std::error_code ec;
      fs::remove_all(t.root, ec);
      // An existing file makes damage visible in the other modes: overwrite and append would
      // change its content, and the "new" mode would add a second file.
      auto prepared = run_sink({{"remotePath", t.prefix + "/data.csv"}}, t.resource, {text_row({{"id", Value(std::int64_t{0})}})});
      ASSERT_TRUE(prepared.outcome.has_value()) << error_of(prepared);
      const std::string before = local_file(t.root / "data.csv");
      // Error mode needs a name that is free. With `data.csv` the sink would fail because the file
      // exists, and the test would say nothing about the incomplete input.
      const std::string file = std::string(mode) == "error" ? "/fresh.csv" : "/data.csv";
      Json sink{{"remotePath", t.prefix + file}, {"writeMode", mode}};
      LanePlan lane;
      lane.lane_id = "L1";
      lane.nodes = {test::lane_node("src", "source_file", Json{{"path", input}, {"format", "jsonl"}}),
                    test::lane_node("log", "log", Json::object()), test::lane_node("up", "sink_ftp", sink)};
      // Index 2 is the sink, so this line depends on the order of the list above.
      lane.nodes[2].spec["resource"] = t.resource;
      lane.edges = {EdgePlan{"e1", "src", "output", "log", "input"}, EdgePlan{"e2", "log", "output", "up", "input"}};
      const std::string run_id = test::unique_run_id("sink-ftp-upstream");
      // Keeps the messages of the expected failure out of the test output. Google Test allows one
      // stderr capture at a time, so the matching Get call must follow before the next turn of the
      // loop.
      testing::internal::CaptureStderr();
      const LaneOutcome outcome = execute_lane(run_id, std::move(lane), {}, {}, StopSignal{}, NodeDispatcher(node_dispatch));
      testing::internal::GetCapturedStderr();
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(local_file(t.root / "data.csv"), before);
      // Besides the unchanged content, there must be no new file: neither `fresh.csv`, nor
      // `data_1.csv`, nor a temporary one.
      EXPECT_EQ(names_in(t.root), std::vector<std::string>{"data.csv"});
      // The source reports a failure as well, so the events are filtered by the sink's node id.
      // The sink's message must name `src`, where the failure began, and not the `log` node it
      // reads from.
      std::vector<std::string> sink_failures;
      for (const NodeFailed& failed : test::events_of<NodeFailed>(run_id))
        if (failed.node_id == "up") sink_failures.push_back(failed.error);
      EXPECT_EQ(sink_failures,
                std::vector<std::string>{"sink_ftp up: the input is incomplete (node src failed): nothing was uploaded"});
    }
    std::error_code ec;
    fs::remove_all(t.root, ec);
  }
}

// Two runs replace one remote file at the same moment: each uploads under a
// temporary name of its own, both succeed, and the file holds one run's rows whole.
TEST(SinkFtpNode, TwoRunsReplacingOneRemoteFileBothSucceed) {
  KX_SINK_FTP_SERVERS(servers);
  std::vector<Row> a_rows, b_rows;
  std::string a_csv = "n,run\n", b_csv = "n,run\n";
  // The two runs have the same numbers but a different letter on each line, so a file mixed from
  // both uploads equals neither expected text. The columns come out as "n,run" although the rows
  // list `run` first.
  for (int i = 0; i < 3000; ++i) {
    a_rows.push_back(text_row({{"run", Value(std::string("a"))}, {"n", Value(std::int64_t{i})}}));
    b_rows.push_back(text_row({{"run", Value(std::string("b"))}, {"n", Value(std::int64_t{i})}}));
    a_csv += std::to_string(i) + ",a\n";
    b_csv += std::to_string(i) + ",b\n";
  }
  for (const Target& t : servers) {
    SCOPED_TRACE(t.name);
    std::error_code ec;
    fs::remove_all(t.root, ec);
    // The file to be replaced has another header, "id", so if neither run replaced it the
    // comparison below would fail.
    auto prepared = run_sink({{"remotePath", t.prefix + "/out.csv"}}, t.resource, {text_row({{"id", Value(std::int64_t{0})}})});
    ASSERT_TRUE(prepared.outcome.has_value()) << error_of(prepared);
    test::DispatchRun a, b;
    // Each thread writes to its own result and reads the shared rows and target without changing
    // them. The results are read after both joins, so no lock is needed.
    std::thread first([&] { a = run_sink({{"remotePath", t.prefix + "/out.csv"}}, t.resource, a_rows); });
    std::thread second([&] { b = run_sink({{"remotePath", t.prefix + "/out.csv"}}, t.resource, b_rows); });
    first.join();
    second.join();
    EXPECT_TRUE(a.outcome.has_value()) << error_of(a);
    EXPECT_TRUE(b.outcome.has_value()) << error_of(b);
    const std::string now = local_file(t.root / "out.csv");
    // Which run finishes last is open, so either content is right as long as it is complete.
    EXPECT_TRUE(now == a_csv || now == b_csv) << now.substr(0, 100);
    EXPECT_EQ(names_in(t.root), std::vector<std::string>{"out.csv"});
    fs::remove_all(t.root, ec);
  }
}

// A temporary file a killed run left beside the target, under the upload's own naming,
// goes with the next upload of that file; one of a running process, and one beside
// another file, stay.
TEST(SinkFtpNode, AnUploadRemovesTheTemporaryFileADeadRunLeftBesideItsTarget) {
  KX_SINK_FTP_SERVERS(servers);
  const std::string dead = ".out.csv.kx-4194303-1-deadbeef.tmp";  // no process has that id
  // Carries the same dead process id as the first name but belongs to another target, so it shows
  // that the id alone is not enough for removal.
  const std::string other = ".other.csv.kx-4194303-1-deadbeef.tmp";
  // Made with the naming function itself, so it contains the id of this test process, which is
  // running during the upload. Just the file name is kept, as the file is created in the server's
  // folder.
  const std::string live = fs::path(temp_name_beside("out.csv")).filename().string();  // this process's
  for (const Target& t : servers) {
    SCOPED_TRACE(t.name);
    std::error_code ec;
    fs::remove_all(t.root, ec);
    // Owned as the server's root is, so that the server's user may remove them.
    struct stat owner{};
    ASSERT_EQ(::stat(t.root.parent_path().c_str(), &owner), 0);
    // Here the test creates the folder, not the upload, so it belongs to the test's user until the
    // owner is changed.
    fs::create_directories(t.root);
    (void)::chown(t.root.c_str(), owner.st_uid, owner.st_gid);
    for (const std::string& name : {dead, other, live}) {
      std::ofstream(t.root / name) << "partial";
      (void)::chown((t.root / name).c_str(), owner.st_uid, owner.st_gid);
    }
    auto run = run_sink({{"remotePath", t.prefix + "/out.csv"}}, t.resource, {text_row({{"id", Value(std::int64_t{1})}})});
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    // The `dead` name is missing from this list on purpose; the upload must have removed it and
    // nothing else.
    std::vector<std::string> expected{live, other, "out.csv"};
    // names_in returns sorted names, so the expected list is sorted the same way.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(t.root), expected);
    fs::remove_all(t.root, ec);
  }
}

TEST(SinkFtpNode, RetriedAfterALostAnswer) {
  KX_FTP_SERVER(server, "pyftpd", "ftp");
  // The proxy stands between the node and the server: the resource below takes the proxy's port,
  // while the file is checked directly in the server's folder.
  testing_util::FaultProxy proxy(server.params.host, server.params.port);
  // The answer to the login's USER command is lost, so the first attempt breaks before anything is
  // uploaded and the next one has to start with a new connection.
  proxy.arm("USER", testing_util::FaultProxy::Fault::drop_answer);
  const Json resource = {{"protocol", "ftp"}, {"host", server.params.host}, {"port", proxy.port()},
                         {"user", server.params.user}, {"password", *server.params.password}, {"connectTimeout", 5}};
  auto run = run_sink({{"remotePath", "/sink_retry/r.csv"}}, resource,
                      {text_row({{"a", Value(std::int64_t{1})}})},
                      {{"onError", "retry_catch"}, {"retryCount", "2"}, {"retryDelaySec", "0"}});
  ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
  // Waits zero milliseconds, because the run is over and the fault must have happened already.
  // This proves that the success came after a real failure.
  EXPECT_TRUE(proxy.wait_triggered(std::chrono::milliseconds(0)));
  EXPECT_EQ(local_file(server.root / "sink_retry/r.csv"), "a\n1\n");
  std::vector<std::string> notices;
  for (const std::string& line : test::log_messages(run.run_id))
    if (line.find(" \u2014 retry ") != std::string::npos) notices.push_back(line);
  // Two retries are allowed but one is enough, so there is a single notice and it reads "1/2".
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Connection failed: ", 0), 0u) << notices[0];
  EXPECT_NE(notices[0].find(" \u2014 retry 1/2 in 0 s"), std::string::npos) << notices[0];
  std::error_code ec;
  fs::remove_all(server.root / "sink_retry", ec);
}

// An existence probe without a definite answer fails the attempt as a connection
// failure, retried under the retry settings: the existing file is never replaced.
TEST(SinkFtpNode, AProbeWithoutAnswerReplacesNothing) {
  KX_FTP_SERVER(ftp, "pyftpd", "ftp");
  KX_FTP_SERVER(sftp, "sshd", "sftp");
  test::put_remote_file(ftp, "sink_probe/data.csv", "old\n");
  test::put_remote_file(sftp, "sink_probe/locked/data.csv", "old\n");
  const fs::path locked = sftp.root / "sink_probe/locked";
  // Without any access to the folder, the SFTP server cannot tell whether the file is there. The
  // test has to lift this again before it can read or delete the file itself.
  fs::permissions(locked, fs::perms::none);
  testing_util::FaultProxy proxy(ftp.params.host, ftp.params.port);
  const Json via_proxy = {{"protocol", "ftp"}, {"host", ftp.params.host}, {"port", proxy.port()}, {"user", ftp.params.user},
                          {"password", *ftp.params.password}, {"connectTimeout", 5}};
  const Json over_ssh = {{"protocol", "sftp"}, {"host", sftp.params.host}, {"port", sftp.params.port},
                         {"user", sftp.params.user}, {"password", *sftp.params.password}, {"connectTimeout", 5}};
  const std::string ftp_path = "/sink_probe/data.csv";
  const std::string sftp_path = sftp.remote("sink_probe/locked/data.csv");
  const std::string closed = "sink_ftp s1: FTP SIZE '" + ftp_path + "': connection closed by the server";
  const std::string denied = "sink_ftp s1: SFTP stat '" + sftp_path + "': [SFTP(3)] permission denied";
  // In the first case the lost answer to SIZE is the final error. With one retry, the second SIZE
  // is answered and the file is found, so the error changes to "already exists" with the retry
  // count added. The locked folder gives the same denial on each attempt, and the overwrite case
  // shows that replacing a file also asks first.
  struct Case {
    const char* name;
    Json resource;
    std::string path;
    const char* write_mode;
    // Serves as the retry setting and as the number of notices expected; with 0 the list of
    // notices must be empty.
    int retries;
    std::string error;
    fs::path file;
  } cases[] = {
      {"FTP, the connection closed at SIZE", via_proxy, ftp_path, "error", 0, closed, ftp.root / "sink_probe/data.csv"},
      {"FTP, tried again", via_proxy, ftp_path, "error", 1,
       "sink_ftp s1: the remote file '" + ftp_path + "' already exists (write mode: Error) (after 1 retries)",
       ftp.root / "sink_probe/data.csv"},
      {"SFTP, a folder the user cannot read", over_ssh, sftp_path, "error", 0, denied, locked / "data.csv"},
      {"SFTP, replacing, tried again", over_ssh, sftp_path, "overwrite", 1, denied + " (after 1 retries)",
       locked / "data.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed anew for each case, since an earlier case uses the fault up. The SFTP cases connect
    // without the proxy, so it does not touch them.
    proxy.arm("SIZE", testing_util::FaultProxy::Fault::drop_answer);
    auto run = run_sink({{"remotePath", c.path}, {"writeMode", c.write_mode}}, c.resource,
                        {text_row({{"a", Value(std::int64_t{1})}})},
                        {{"onError", "retry_catch"}, {"retryCount", std::to_string(c.retries)}, {"retryDelaySec", "0"}});
    EXPECT_EQ(error_of(run), c.error);
    std::vector<std::string> notices;
    // "Connection failed: " is 19 characters long, so the cut leaves the fixed start, and the
    // comparison does not depend on the rest of the notice.
    for (const std::string& line : test::log_messages(run.run_id))
      if (line.find(" \u2014 retry ") != std::string::npos) notices.push_back(line.substr(0, 19));
    EXPECT_EQ(notices, std::vector<std::string>(static_cast<std::size_t>(c.retries), "Connection failed: "));
    // Opened so that the test can read the file, then locked again for the next case. Without the
    // second step the last SFTP case would be allowed to replace the file.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(local_file(c.file), "old\n");
    fs::permissions(locked, fs::perms::none);
  }
  // Opened for good, since remove_all could not enter a locked folder and the error codes below
  // are not checked.
  fs::permissions(locked, fs::perms::owner_all);
  std::error_code ec;
  fs::remove_all(ftp.root / "sink_probe", ec);
  fs::remove_all(sftp.root / "sink_probe", ec);
}

}  // namespace sink_ftp_test
}  // namespace kx
