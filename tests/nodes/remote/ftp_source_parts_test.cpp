// The FTP source's building blocks without a server: its options and their
// messages, the state file, the file order and hand-over, and the unpacking of
// fetched files (gzip, zip, and a bomb of each refused).
#include <gtest/gtest.h>

#include <fstream>

#include "nodes/remote/fetched_file.hpp"
#include "nodes/remote/ftp_state_file.hpp"
#include "nodes/remote/pending_ftp_files.hpp"
#include "nodes/remote/source_ftp_options.hpp"
#include "nodes/remote/packed_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace ftp_source_parts_test {

NodeSpec spec_of(Json props) {
  auto spec = build_node_spec(Json{{"props", std::move(props)}});
  EXPECT_TRUE(spec.has_value());
  return std::move(*spec);
}

TEST(SourceFtpOptions, Defaults) {
  auto o = read_source_ftp_options(spec_of(Json::object()));
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->remotePath, "/");
  EXPECT_EQ(o->fileFormat, "csv");
  EXPECT_EQ(o->compression, "none");
  EXPECT_EQ(o->afterFetch, "leave");
  EXPECT_EQ(o->onFileError, "skip");
  EXPECT_FALSE(o->filePattern);
  EXPECT_EQ(o->pollInterval.count(), 30);
  EXPECT_EQ(o->maxFiles, 0u);
  EXPECT_EQ(o->fileOrder, "name_asc");
  EXPECT_EQ(o->encoding, "utf-8");
  EXPECT_FALSE(o->recursive || o->list_mode || o->watch_mode || o->continuous_mode);
}

TEST(SourceFtpOptions, ReadingsAndMessages) {
  struct Case {
    Json props;
    std::string error;  // empty: accepted
  } cases[] = {
      {{{"fileFormat", "parquet"}},
       "format 'parquet' is not available \u2014 choose raw, text, CSV, TSV, Excel, JSON, JSON Lines, XML or binary"},
      {{{"compression", "GZIP"}}, "compression 'GZIP' is not supported (use none, gzip or zip)"},
      {{{"afterFetch", "move"}, {"archivePath", "  "}}, "'Move' after processing needs the archive directory"},
      {{{"afterFetch", "Move"}}, ""},
      {{{"onFileError", "move_error"}}, "'Move to error directory' needs the error directory"},
      {{{"fileFormat", "bad"}, {"compression", "bad"}},
       "format 'bad' is not available \u2014 choose raw, text, CSV, TSV, Excel, JSON, JSON Lines, XML or binary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props.dump());
    auto o = read_source_ftp_options(spec_of(c.props));
    if (c.error.empty()) {
      EXPECT_TRUE(o.has_value());
    } else {
      ASSERT_FALSE(o.has_value());
      EXPECT_EQ(o.error(), c.error);
    }
  }
  struct Number {
    Json value;
    std::int64_t poll;
  } polls[] = {{2, 5}, {5, 5}, {6, 6}, {"90", 90}, {"1m", 30}};
  for (const Number& n : polls) {
    EXPECT_EQ(read_source_ftp_options(spec_of({{"pollInterval", n.value}}))->pollInterval.count(), n.poll)
        << n.value.dump();
  }
  EXPECT_EQ(read_source_ftp_options(spec_of({{"maxFiles", "+3"}}))->maxFiles, 3u);
  EXPECT_EQ(read_source_ftp_options(spec_of({{"maxFiles", -3}}))->maxFiles, 0u);
  auto modes = read_source_ftp_options(
      spec_of({{"fileFormat", "JSON"}, {"outputMode", "list"}, {"fetchMode", "continuous"}, {"filePattern", " "}}));
  EXPECT_EQ(modes->fileFormat, "json");
  EXPECT_FALSE(modes->list_mode);
  EXPECT_TRUE(modes->continuous_mode);
  EXPECT_FALSE(modes->filePattern);
  EXPECT_TRUE(read_source_ftp_options(spec_of({{"outputMode", "list_files"}}))->list_mode);
}

TEST(FtpStateFile, PathWriteReadAndInvalid) {
  test::TempFolder tmp;
  const std::optional<std::string> home = test_services::env("HOME");
  ::setenv("HOME", tmp.path.c_str(), 1);
  const NodeSpec defaults = spec_of(Json::object());
  const auto default_path = ftp_state_path(defaults, "src 1");
  const auto custom_path = ftp_state_path(spec_of({{"stateFile", "custom/ftp.json"}}), "x");
  if (home) ::setenv("HOME", home->c_str(), 1);
  EXPECT_EQ(default_path, tmp.path / ".kestrel/ftp-state/src_1.json");
  EXPECT_EQ(custom_path, tmp.path / ".kestrel/ftp-state/custom/ftp.json");
  EXPECT_EQ(ftp_state_path(spec_of({{"stateFile", "/abs/ftp.json"}}), "x"), "/abs/ftp.json");

  const auto path = tmp.path / "deep/state.json";
  EXPECT_TRUE(read_ftp_state_file(path)->empty());
  ASSERT_TRUE(write_ftp_state_file(path, {"b", "a"}).has_value());
  ASSERT_TRUE(write_ftp_state_file(path, {"a"}).has_value());
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\n  \"a\",\n  \"b\"\n]");
  EXPECT_EQ(read_ftp_state_file(path)->size(), 2u);

  std::ofstream(tmp.path / "object.json") << "{}";
  auto bad = read_ftp_state_file(tmp.path / "object.json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("the state file '" + (tmp.path / "object.json").string() + "' is not valid: "));
  EXPECT_FALSE(write_ftp_state_file(tmp.path / "object.json", {"k"}).has_value());

  // A key an earlier run made from the folder listing's own time still counts.
  RemoteFile file{"a.csv", "/in/a.csv", false, 5, "2024-03-15T10:30:27+00:00", "2024-03-15T10:30:00+00:00"};
  EXPECT_EQ(ftp_file_key(file), "/in/a.csv|5|2024-03-15T10:30:27+00:00");
  EXPECT_TRUE(ftp_file_processed({"/in/a.csv|5|2024-03-15T10:30:00+00:00"}, file));
  EXPECT_FALSE(ftp_file_processed({"/in/a.csv|6|2024-03-15T10:30:00+00:00"}, file));
}

TEST(RemoteEntryOrder, OrdersAndHandOver) {
  auto f = [](std::string path, std::uint64_t size, std::optional<std::string> at) {
    return RemoteFile{path.substr(1), path, false, size, std::move(at), std::nullopt};
  };
  auto paths = [](const std::vector<RemoteFile>& files) {
    std::vector<std::string> out;
    for (const auto& x : files) out.push_back(x.path);
    return out;
  };
  const std::vector<RemoteFile> files = {f("/ten", 10, "2024-01-01T10:00:00+00:00"), f("/unknown", 10, std::nullopt),
                                         f("/nine", 5, "2024-01-01T09:00:00+00:00")};
  struct Case {
    const char* order;
    std::vector<std::string> paths;
  } cases[] = {
      {"date_asc", {"/nine", "/ten", "/unknown"}},
      {"date_desc", {"/ten", "/nine", "/unknown"}},
      {"size_asc", {"/nine", "/ten", "/unknown"}},
      {"name_desc", {"/unknown", "/ten", "/nine"}},
      {"whatever", {"/nine", "/ten", "/unknown"}},
  };
  for (const Case& c : cases) {
    auto sorted = files;
    sort_remote_entries(sorted, c.order);
    EXPECT_EQ(paths(sorted), c.paths) << c.order;
  }
  EXPECT_TRUE(take_pending_ftp_files("parts::n").empty());
  set_pending_ftp_files("parts::n", {files[0]});
  set_pending_ftp_files("parts::n", {files[1], files[2]});
  EXPECT_EQ(paths(take_pending_ftp_files("parts::n")), (std::vector<std::string>{"/unknown", "/nine"}));
  EXPECT_TRUE(take_pending_ftp_files("parts::n").empty());
}

using test::gzip_of;
using test::zip_of;

TEST(FetchedFile, Unpacking) {
  struct Case {
    const char* name;
    std::string out;
  } names[] = {{"data.csv.gz", "data.csv"}, {"data.gzip", "data"}, {"data.csv", "data.csv"}, {"DATA.GZ", "DATA.GZ"}};
  for (const Case& c : names) {
    auto m = decompress_fetched_file("gzip", c.name, gzip_of("x"));
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ((*m)[0].name, c.out);
  }
  auto two = decompress_fetched_file("gzip", "a.gz", gzip_of("first") + gzip_of("second"));
  EXPECT_EQ((*two)[0].bytes, "first");
  auto none = decompress_fetched_file("none", "a.gz", gzip_of("x"));
  EXPECT_EQ((*none)[0].bytes, gzip_of("x"));
  EXPECT_TRUE(decompress_fetched_file("gzip", "a.gz", "plain").error().starts_with("not a valid gzip file: "));
  std::string cut = gzip_of("some longer text to cut");
  cut.resize(cut.size() - 6);
  EXPECT_TRUE(decompress_fetched_file("gzip", "a.gz", cut).error().starts_with("not a valid gzip file: "));

  auto zipped = decompress_fetched_file("zip", "r.zip",
                                        zip_of({{"reports/", ""}, {"reports/a.csv", "A"}, {"b.csv", "B"}, {"x\\y.csv", "C"}}));
  ASSERT_TRUE(zipped.has_value()) << zipped.error();
  ASSERT_EQ(zipped->size(), 3u);
  EXPECT_EQ((*zipped)[0].name, "a.csv");
  EXPECT_EQ((*zipped)[0].bytes, "A");
  EXPECT_EQ((*zipped)[1].name, "b.csv");
  EXPECT_EQ((*zipped)[2].name, "x\\y.csv");
  EXPECT_TRUE(decompress_fetched_file("zip", "r.zip", "not a zip").error().starts_with("not a valid zip file: "));

  const UnpackLimits small{1 << 20, 100, 1024};
  const std::string zeros(4 << 20, '\0');
  auto gz_bomb = decompress_fetched_file("gzip", "bomb.gz", gzip_of(zeros), small);
  ASSERT_FALSE(gz_bomb.has_value());
  EXPECT_NE(gz_bomb.error().find("unpacks to more than"), std::string::npos) << gz_bomb.error();
  auto zip_bomb = decompress_fetched_file("zip", "bomb.zip", zip_of({{"zeros.bin", zeros}}), small);
  ASSERT_FALSE(zip_bomb.has_value());
  EXPECT_TRUE(zip_bomb.error().starts_with("zip entry 'zeros.bin': ")) << zip_bomb.error();

  Row row = row_new();
  row_set(row, "_filename", Value(std::string("old")));
  set_file_meta_fields(row, "x.csv", RemoteFile{"x.csv.gz", "/in/x.csv.gz", false, 1234, std::nullopt, std::nullopt});
  EXPECT_EQ(std::get<std::string>(*row_get(row, "_filename")), "x.csv");
  EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "_filesize")), 1234);
  EXPECT_TRUE(is_null(*row_get(row, "_modified_at")));
}

}  // namespace ftp_source_parts_test
}  // namespace kx
