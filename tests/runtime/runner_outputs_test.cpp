// What the runner leaves of a File Output's last good output when a run does not
// end well: over write modes x formats x partitions (one sink of each in one plan,
// behind a node between it and the source), a run whose source fails, one ended by
// SIGTERM, one by a second Ctrl-C and one killed (SIGKILL), followed by a good run.
// Each compares every target's bytes with what it held before and lists its folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nodes/file/file_rows.hpp"
#include "engine/values/value_text.hpp"
#include "platform/temp_beside.hpp"
#include "runtime_test_util.hpp"

namespace kx {
namespace runner_outputs_test {

namespace fs = std::filesystem;
using runtime_test::Child;
using runtime_test::read_file;
using runtime_test::write_file;

const std::string kPrevious = "previous good output\n";

// One File Output of the table: its folder holds its targets and nothing else.
struct Sink {
  std::string mode;
  std::string format;
  bool by_field = false;
  std::string role = "s";  // "fresh": a sink writing a new file of the same rows, to compare with

  std::string id() const { return role + "_" + mode + "_" + format + (by_field ? "_field" : "_none"); }
  std::string extension() const { return format == "excel" ? "xlsx" : format; }
  // The target names a run writes to; under "new", the names it finds taken.
  std::vector<std::string> targets() const {
    if (!by_field) return {"out." + extension()};
    return {"out_A." + extension(), "out_B." + extension()};
  }
  // The name the data of target `name` gets: under "new", the first numbered one.
  std::string placed(const std::string& name) const {
    return mode == "new" ? name.substr(0, name.find('.')) + "_1." + extension() : name;
  }
};

std::vector<Sink> table() {
  std::vector<Sink> sinks;
  for (const char* mode : {"overwrite", "new", "error", "append"}) {
    const bool append = std::string(mode) == "append";
    for (const char* format : {"csv", "jsonl", "json", "xml", "excel"}) {
      if (append && std::string(format) != "csv" && std::string(format) != "jsonl") continue;
      for (bool by_field : {false, true}) sinks.push_back(Sink{mode, format, by_field});
    }
  }
  return sinks;
}

Json sink_node(const Sink& s, const fs::path& folder) {
  Json props{{"path", (folder / ("out." + s.extension())).string()}, {"format", s.format}, {"mode", s.mode},
             {"writeHeader", "auto"}};
  if (s.by_field) props.update(Json{{"partition", "field"}, {"partitionField", "part"}});
  return Json{{"node_id", s.id()}, {"node_type", "sink_file"}, {"label", s.id()}, {"config", Json::object()},
              {"spec", {{"props", props}}}};
}

// read (CSV at `input`) -> tag (adds a field) -> every sink of `sinks`.
Json table_plan(const std::string& input, const std::vector<std::pair<Sink, fs::path>>& sinks) {
  Json plan = Json::parse(R"({"run_id":"outputs","lanes":[{"lane_id":"main","label":"Main","variables":{},"nodes":[
    {"node_id":"read","node_type":"source_file","label":"Read","config":{},"spec":{"props":{"format":"csv"}}},
    {"node_id":"tag","node_type":"transform","label":"Tag","config":{},"spec":{"props":{},"config":{"mode":"add",
      "fields":[{"name":"tag","expr":{"kind":"Literal","value":"x"}}]}}}],
    "edges":[{"edge_id":"e0","source_node":"read","source_handle":"output","target_node":"tag","target_handle":"input"}]}],
    "bridges":[]})");
  Json& lane = plan["lanes"][0];
  lane["nodes"][0]["spec"]["props"]["path"] = input;
  for (const auto& [sink, folder] : sinks) {
    lane["nodes"].push_back(sink_node(sink, folder));
    lane["edges"].push_back(Json{{"edge_id", "e_" + sink.id()}, {"source_node", "tag"}, {"source_handle", "output"},
                                 {"target_node", sink.id()}, {"target_handle", "input"}});
  }
  return plan;
}

std::string csv_rows(int count, int bad_line = 0) {
  std::string text = "id,part\n";
  for (int i = 1; i <= count; ++i) {
    if (i + 1 == bad_line) text += "\xff\xfe,A\n";
    else text += std::to_string(i) + (i % 2 ? ",A\n" : ",B\n");
  }
  return text;
}

// A workbook's bytes carry the time it was saved: it is shown by its rows.
std::string shown_content(const fs::path& path) {
  const std::string bytes = read_file(path);
  if (!bytes.starts_with("PK\x03\x04")) return bytes;
  FileReadOptions options;
  options.format = "excel";
  std::uint64_t remaining = kNoRowLimit;
  ReadWarnings warnings;
  std::string rows = "workbook:";
  auto read = read_file_rows(path.string(), options, remaining, [&](Row&& row) {
    for (const Value& v : row.values) rows += " " + value_to_text(v);
    rows += ";";
    return true;
  }, warnings);
  return read ? rows : "unreadable workbook: " + read.error();
}

// Every file of a folder by name, a temporary file shown as ".<name>.kx-*.tmp".
using Listing = std::map<std::string, std::string>;
Listing listing(const fs::path& folder) {
  Listing files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (is_temp_name(name)) files[name.substr(0, name.rfind(".kx-")) + ".kx-*.tmp"] = "";
    else files[name] = shown_content(e.path());
  }
  return files;
}

// The payloads of the events of `type` among the runner's output lines.
std::vector<Json> payloads(const std::string& out, const std::string& type) {
  std::vector<Json> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const Json parsed = Json::parse(line);
    if (parsed.contains("event") && parsed["event"]["type"] == type) found.push_back(parsed["event"]["payload"]);
  }
  return found;
}

struct RunnerOutputs : runtime_test::RunnerHome {
  std::vector<std::pair<Sink, fs::path>> sinks;
  std::map<std::string, Listing> before;  // by sink id

  void SetUp() override {
    RunnerHome::SetUp();
    for (const Sink& s : table()) {
      const fs::path folder = home.path / "out" / s.id();
      fs::create_directories(folder);
      if (s.mode != "error")
        for (const std::string& name : s.targets()) write_file(folder / name, kPrevious);
      sinks.emplace_back(s, folder);
      before[s.id()] = listing(folder);
    }
  }

  // Every folder holds what it held before the run, and no temporary file.
  void expect_as_before() const {
    for (const auto& [sink, folder] : sinks) EXPECT_EQ(listing(folder), before.at(sink.id())) << sink.id();
  }

  // Starts the table's plan reading the named pipe `fifo`, feeds it rows and waits
  // until every sink has taken some of them; the pipe stays open (`writer`).
  std::unique_ptr<Child> start_writing(int& writer) {
    const fs::path fifo = home.path / "in.fifo";
    fs::remove(fifo);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_artifact(table_plan(fifo.string(), sinks));
    // Read and write ends at once: nothing blocks, and the input ends only when closed here.
    writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const std::string rows = csv_rows(5000);  // within the pipe's buffer
    EXPECT_EQ(::write(writer, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    auto child = std::make_unique<Child>(std::vector<std::string>{"a.kvart"}, env, home.path);
    std::set<std::string> waiting;
    for (const auto& [sink, folder] : sinks) waiting.insert(sink.id());
    std::size_t parsed = 0;
    const bool all_writing = child->read_until([&](const runtime_test::ChildResult& r) {
      for (std::size_t end; (end = r.out.find('\n', parsed)) != std::string::npos; parsed = end + 1) {
        const Json line = Json::parse(r.out.substr(parsed, end - parsed));
        if (line.contains("event") && line["event"]["type"] == "NodeProgress")
          waiting.erase(line["event"]["payload"]["node_id"].get<std::string>());
      }
      return waiting.empty();
    });
    EXPECT_TRUE(all_writing) << "sinks that took no rows: " << waiting.size();
    return child;
  }

  bool temp_files_left() const {
    for (const auto& [sink, folder] : sinks)
      for (const auto& e : fs::directory_iterator(folder))
        if (is_temp_name(e.path().filename().string())) return true;
    return false;
  }
};

TEST_F(RunnerOutputs, AFailureUpstreamThroughANodeBetweenLeavesEveryOutput) {
  write_file(home.path / "in.csv", csv_rows(5000, 3002));
  write_artifact(table_plan((home.path / "in.csv").string(), sinks));
  Child child({"a.kvart"}, env, home.path);
  auto result = child.wait();
  EXPECT_EQ(result.exit_code, 1) << result.err.substr(0, 2000);
  expect_as_before();
  std::set<std::string> failed;
  for (const Json& payload : payloads(result.out, "NodeFailed")) {
    const std::string id = payload["node_id"].get<std::string>();
    if (!id.starts_with("s_")) continue;
    failed.insert(id);
    EXPECT_EQ(payload["error"], "sink_file " + id + ": the input is incomplete (node read failed): the files were left "
                                "as they were");
  }
  EXPECT_EQ(failed.size(), sinks.size());
  for (const Json& payload : payloads(result.out, "NodeCompleted"))
    EXPECT_FALSE(payload["node_id"].get<std::string>().starts_with("s_")) << payload.dump();
}

// SIGTERM stops the run: the read still going is cut off, so every output behind it
// keeps its last good state.
TEST_F(RunnerOutputs, SigtermCutsTheReadOffAndEveryOutputKeepsItsLastState) {
  int writer = -1;
  auto child = start_writing(writer);
  child->signal(SIGTERM);
  // The sinks are cut off while the input still runs; then the input ends.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (temp_files_left() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(temp_files_left()) << "the sinks went on writing after SIGTERM";
  ::close(writer);
  auto result = child->wait();
  EXPECT_EQ(result.exit_code, 1) << result.err.substr(0, 2000);
  EXPECT_NE(result.err.find("termination requested: listening nodes stop and what they took is written, reads still "
                            "going are cut off and their outputs keep their last state (send it again to exit at "
                            "once)\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("Lane interrupted: the run was stopped"), std::string::npos);
  expect_as_before();
}

TEST_F(RunnerOutputs, SecondInterruptRemovesTheTemporaryFilesBeforeItExits) {
  int writer = -1;
  auto child = start_writing(writer);
  child->signal(SIGINT);
  ASSERT_TRUE(child->read_until(
      [](const runtime_test::ChildResult& r) { return r.err.find("termination requested") != std::string::npos; }));
  child->signal(SIGINT);
  auto result = child->wait();
  ::close(writer);
  EXPECT_EQ(result.exit_code, 130) << result.err.substr(0, 2000);
  expect_as_before();
}

TEST_F(RunnerOutputs, AKilledRunLeavesOnlyTemporaryFilesWhichTheNextRunRemoves) {
  int writer = -1;
  auto child = start_writing(writer);
  child->signal(SIGKILL);
  EXPECT_EQ(child->wait().exit_code, 128 + SIGKILL);
  ::close(writer);
  for (const auto& [sink, folder] : sinks) {
    Listing expected = before.at(sink.id());
    for (const std::string& name : sink.targets()) expected["." + sink.placed(name) + ".kx-*.tmp"] = "";
    EXPECT_EQ(listing(folder), expected) << sink.id();
  }

  // A good run: every target as a fresh file of the same rows would be (appended
  // after the old content, without a second header), and no temporary file left.
  std::vector<std::pair<Sink, fs::path>> with_reference = sinks;
  for (const char* format : {"csv", "jsonl", "json", "xml", "excel"})
    for (bool by_field : {false, true}) {
      const Sink fresh{"overwrite", format, by_field, "fresh"};
      with_reference.emplace_back(fresh, home.path / "fresh" / fresh.id());
    }
  write_file(home.path / "in.csv", csv_rows(3));
  write_artifact(table_plan((home.path / "in.csv").string(), with_reference));
  Child good({"a.kvart"}, env, home.path);
  auto result = good.wait();
  ASSERT_EQ(result.exit_code, 0) << result.err.substr(0, 4000);
  for (const auto& [sink, folder] : sinks) {
    const Listing fresh = listing(home.path / "fresh" / Sink{"overwrite", sink.format, sink.by_field, "fresh"}.id());
    Listing expected = sink.mode == "new" ? before.at(sink.id()) : Listing{};
    for (const auto& [name, content] : fresh) {
      const bool append_after = sink.mode == "append";
      const std::string rows = sink.format == "csv" ? content.substr(content.find('\n') + 1) : content;
      expected[sink.placed(name)] = append_after ? kPrevious + rows : content;
    }
    EXPECT_EQ(listing(folder), expected) << sink.id();
  }
}

}  // namespace runner_outputs_test
}  // namespace kx
