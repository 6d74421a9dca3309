// Whole runs of the runner program: a small plan to its end with the header and
// event lines, the monitor push and its fallback file, a refused plan text, and
// the stop on Ctrl-C (one interrupt: graceful; two: exit 130, ending the
// processes the run started), and the secrets a run needs: required ones held by
// neither the environment nor the keyring refuse admission, an undeclared one under
// a profile that allows only declared secrets fails its node, and nothing of either
// reaches the server.
#include <signal.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/secrets/secret_store.hpp"
#include "runtime_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/keyring_session.hpp"
#include "support/pid_file.hpp"

namespace kx {
namespace runner_run_test {

using runtime_test::Child;
using runtime_test::TempFolder;
using runtime_test::TestKey;

// script (generator of 3 rows) -> transform (n * 10) -> log
Json generator_plan(int count) {
  // COUNT stands bare in the text, so this is not valid JSON until the number has replaced it.
  // Each generated row carries n, the transform adds tenfold = n * 10, and the log node shows the
  // row. With a count of 3 the third row gives 30, which the first test looks for.
  std::string text = R"({"run_id":"gen","lanes":[{"lane_id":"main","label":"Main","variables":{},"nodes":[
    {"node_id":"gen","node_type":"script","label":"Generate","config":{},"spec":{"props":{"sourceMode":"genera"},
      "config":{"body":[{"kind":"Repeat","count":{"kind":"Literal","value":COUNT},"varName":"i","body":[
        {"kind":"Assign","field":"n","expr":{"kind":"FieldRef","input":"__local","field":"i"}},{"kind":"Emit"}]}]}}},
    {"node_id":"calc","node_type":"transform","label":"Times ten","config":{},"spec":{"props":{},"config":{"mode":"add",
      "fields":[{"name":"tenfold","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"n"},
      "right":{"kind":"Literal","value":10}}}]}}},
    {"node_id":"show","node_type":"log","label":"Show","config":{},"spec":{"props":{}}}],
   "edges":[{"edge_id":"e1","source_node":"gen","source_handle":"output","target_node":"calc","target_handle":"input"},
            {"edge_id":"e2","source_node":"calc","source_handle":"output","target_node":"show","target_handle":"input"}]}],
   "bridges":[]})";
  // The search is case-sensitive, so it passes over the "count" key and hits the COUNT
  // placeholder. The 5 is the length of that word. Were the placeholder gone, find would give npos
  // and replace would throw.
  text.replace(text.find("COUNT"), 5, std::to_string(count));
  return Json::parse(text);
}

// One lane that only listens to a folder.
Json listening_plan(const std::filesystem::path& folder) {
  // The lane has no edges and its one node keeps watching, so a run of this plan goes on until a
  // signal stops it.
  Json plan = Json::parse(R"({"run_id":"listen","lanes":[{"lane_id":"main","label":"Main","variables":{},"nodes":[
    {"node_id":"watch","node_type":"dir_watcher","label":"Inbox","config":{},
     "spec":{"props":{"mode":"watch","submode":"continuo"}}}],"edges":[]}],"bridges":[]})");
  // The literal leaves "directory" out, and this assignment creates it. Going through the JSON
  // value also escapes whatever characters the path holds.
  plan["lanes"][0]["nodes"][0]["spec"]["props"]["directory"] = folder.string();
  return plan;
}

// script (one row) -> file sink whose post-write command records its process
// group in `group_file` and then sleeps.
Json sleeping_post_command_plan(const std::filesystem::path& out, const std::filesystem::path& group_file) {
  Json plan = generator_plan(1);
  const std::string file = group_file.string();
  // The new node keeps the id "show" because edge e2 of the generator plan still names it as its
  // target. The command writes the shell's process id to a .tmp file and renames it, so a reader
  // polling for the file never finds it half written. The 60 s sleep is far longer than the 10 s
  // that group_ended waits, so a group that ends in that time did not simply finish its sleep. The
  // path stands in single quotes and must not contain one.
  plan["lanes"][0]["nodes"][2] = Json{
      {"node_id", "show"}, {"node_type", "sink_file"}, {"label", "Out"}, {"config", Json::object()},
      {"spec", {{"props", {{"path", out.string()},
                           {"postCommand", "echo $$ > '" + file + ".tmp' && mv '" + file + ".tmp' '" + file +
                                               "'; sleep 60"}}}}}};
  return plan;
}

// True once no process of the group is running (zombies left to a parent that
// does not reap them do not count); waits at most about 10 s.
bool group_ended(pid_t group) {
  // 500 passes with a 20 ms pause make the 10 s, plus the time the scans take.
  for (int i = 0; i < 500; ++i) {
    bool running = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      // Entries of /proc that are not processes, and processes that vanish between the listing and
      // the open, give no line here and are passed over.
      if (!std::getline(stat, line)) continue;
      // The second field is the command name in parentheses, which may itself hold spaces or a
      // ')'. Parsing therefore starts after the last one: "123 (a) b) S 1 120 ..." leaves "S 1 120
      // ...", that is state S, parent 1 and group 120.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0, pgrp = 0;
      fields >> state >> parent >> pgrp;
      // One live member is enough to keep the group running, whatever the later entries say.
      running = running || (pgrp == group && state != 'Z');
    }
    if (!running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The first line is the log header, which has no "event", so reading starts at index 1. A log with
// the header alone gives an empty list, and a caller that takes back() needs at least one event
// line.
std::vector<std::string> event_types(const std::vector<Json>& lines) {
  std::vector<std::string> types;
  for (std::size_t i = 1; i < lines.size(); ++i) types.push_back(lines[i]["event"]["type"].get<std::string>());
  return types;
}

// An HTTP endpoint on a loopback port that records what is posted to /events and answers each post
// with one fixed status. Answering 200 plays a working monitor, 500 one that refuses. The handler
// runs on the server's threads, so `received` and `auth` are to be read under `mutex` while the
// server is up.
struct MonitorSink {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  int status = 200;
  std::mutex mutex;
  // The bodies joined in order of arrival, so that the whole can be compared byte for byte with
  // the runner's standard output.
  std::string received;
  // One entry per post, an empty string when the request had no such header.
  std::vector<std::string> auth;
  explicit MonitorSink(int answer) : status(answer) {
    server.Post("/events", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // The body is kept before the status is set, so a refused post is recorded too.
      received += req.body;
      auth.push_back(req.get_header_value("authorization"));
      res.status = status;
    });
    // Binding happens before the thread starts, so the port the system picked is known by the time
    // url() can be called.
    port = server.bind_to_any_port("127.0.0.1");
    // The constructor returns only once the server is running. A runner started next finds the
    // port open, and the destructor's stop() cannot come before the listening loop has begun.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MonitorSink() {
    // stop() has to come first: listen_after_bind returns only then, and join() would otherwise
    // wait forever. Without the join, destroying the running thread would terminate the test
    // program.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/events"; }
};

using RunnerRun = runtime_test::RunnerHome;

TEST_F(RunnerRun, SmallPlanRunsToTheEndAndPushesToTheMonitor) {
  MonitorSink monitor(200);
  env["MONITOR_URL"] = monitor.url();
  env["MONITOR_TOKEN"] = "t0k";
  // The spaces and the slash are there on purpose. The run is expected to be called "nightly_1",
  // trimmed and with the slash replaced, and that name also forms the file name under runs/.
  env["KESTREL_RUN_ID"] = " nightly/1 ";
  write_artifact(generator_plan(3), Json{{"planName", "Generator"}, {"logLevel", "normale"}});
  Child child({"a.kvart"}, env, home.path);
  auto result = child.wait();
  ASSERT_EQ(result.exit_code, 0) << result.err;

  auto lines = runtime_test::json_lines(result.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0]["kind"], "harrier-log-header");
  EXPECT_EQ(lines[0]["runner"]["host"], "test-host");
  EXPECT_EQ(lines[0]["artifact"]["planName"], "Generator");
  const Json& started = lines[1]["event"];
  EXPECT_EQ(started["type"], "RunStarted");
  EXPECT_EQ(started["payload"]["run_id"], "nightly_1");
  EXPECT_EQ(started["payload"]["plan_name"], "Generator");
  EXPECT_EQ(started["payload"]["runner_host"], "test-host");
  EXPECT_EQ(started["payload"]["log_level"], "normale");
  // The artifact id is the plan's own run_id, which stays "gen" although the environment names the
  // run itself differently.
  EXPECT_EQ(started["payload"]["artifact_id"], "gen");
  EXPECT_EQ(event_types(lines).back(), "RunCompleted");

  std::vector<std::string> logged;
  for (const auto& line : lines)
    if (line.contains("event") && line["event"]["type"] == "NodeLog" && line["event"]["payload"]["node_id"] == "show")
      logged.push_back(line["event"]["payload"]["message"].get<std::string>());
  // One message per generated row. Only those of "show" are collected, so log lines of other nodes
  // cannot change the count.
  ASSERT_EQ(logged.size(), 3u) << result.out;
  EXPECT_NE(logged[2].find("30"), std::string::npos) << logged[2];

  EXPECT_NE(result.err.find("run: nightly_1 (artifact: gen)\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("monitor: pushing to " + monitor.url() +
                            " (local fallback: kestrel-monitor-fallback.ndjson) [with token]\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home.path / "runs" / "nightly_1.ndjson"));
  {
    std::lock_guard lock(monitor.mutex);
    // The monitor must get exactly what standard output got, header line included. As the output
    // is not empty, this also proves that at least one push arrived, without which the loop over
    // the tokens would pass on an empty list.
    EXPECT_EQ(monitor.received, result.out);
    for (const auto& header : monitor.auth) EXPECT_EQ(header, "Bearer t0k");
  }
  EXPECT_FALSE(std::filesystem::exists(home.path / "kestrel-monitor-fallback.ndjson"));
}

// source_file data/orders.csv -> sink_file ${OUT_DIR}/big_orders.csv, both relative.
Json relative_paths_plan() {
  // OUT_DIR has the value out/dev here, which the next test overrides from a configuration file
  // and the one after it leaves as it is.
  return Json::parse(R"({"run_id":"rel","lanes":[{"lane_id":"main","label":"Main","variables":{"OUT_DIR":"out/dev"},
    "nodes":[
    {"node_id":"read","node_type":"source_file","label":"Orders","config":{},
     "spec":{"props":{"path":"data/orders.csv","format":"csv"}}},
    {"node_id":"write","node_type":"sink_file","label":"Big orders","config":{},
     "spec":{"props":{"path":"${OUT_DIR}/big_orders.csv","format":"csv"}}}],
   "edges":[{"edge_id":"e1","source_node":"read","source_handle":"output","target_node":"write","target_handle":"input"}]}],
   "bridges":[]})");
}

TEST_F(RunnerRun, RelativePathsOfThePlanStartAtTheArtifactsFolder) {
  // The artifact lies beside its data; the runner starts in a folder of its own, as
  // a server's job would, with its configuration file there.
  TempFolder project;
  TempFolder server;
  runtime_test::write_file(project.path / "data" / "orders.csv", "id,amount\n1,250\n2,1200\n");
  const Json meta{{"variables", {{"OUT_DIR", {{"type", "string"}, {"default", "out/dev"}}}}}};
  // Sealed and written by hand because write_artifact serves the tests that start the runner in
  // the home folder, while this artifact must lie in the project folder.
  runtime_test::write_file(project.path / "a.kvart",
                           json_dump(runtime_test::seal_with(key, relative_paths_plan(), meta)));
  runtime_test::write_file(server.path / "prod.json", R"({"values": {"OUT_DIR": "out/prod"}})");
  // A monitor that refuses every push makes the runner write its fallback file, which shows in
  // which folder that file lands.
  MonitorSink monitor(500);
  env["MONITOR_URL"] = monitor.url();
  // The path is relative to the folder the runner starts in, so the artifact is looked up from
  // there even though the plan's own paths start at the artifact's folder.
  const std::string artifact = std::filesystem::relative(project.path / "a.kvart", server.path).string();

  Child child({"--config", "prod.json", artifact}, env, server.path);
  auto result = child.wait();
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  // This one path shows two things: the file's out/prod won over the default out/dev, and the
  // relative output was placed under the project folder.
  EXPECT_EQ(runtime_test::read_file(project.path / "out" / "prod" / "big_orders.csv"), "id,amount\n1,250\n2,1200\n");
  EXPECT_NE(result.err.find("configuration OK: prod.json (1 values from the file)\n"), std::string::npos) << result.err;
  // The expected folder is canonical, so the comparison also holds when the temporary folder is
  // reached through a symbolic link.
  EXPECT_NE(result.err.find("relative paths of the plan: from " + std::filesystem::canonical(project.path).string() +
                            "\n"),
            std::string::npos)
      << result.err;
  // The runner's own files stay with the caller.
  EXPECT_EQ(runtime_test::read_file(server.path / "kestrel-monitor-fallback.ndjson"), result.out);
  EXPECT_FALSE(std::filesystem::exists(server.path / "out"));
  EXPECT_FALSE(std::filesystem::exists(project.path / "kestrel-monitor-fallback.ndjson"));
}

TEST_F(RunnerRun, AFailedRunLeavesTheLastGoodOutput) {
  // The third line of the input is not JSON: the source fails after two rows.
  Json plan = relative_paths_plan();
  // The whole props object is replaced, which drops the csv path and format together. The sink and
  // its edge stay as they were.
  plan["lanes"][0]["nodes"][0]["spec"]["props"] = Json{{"path", "data/orders.jsonl"}, {"format", "jsonl"}};
  write_artifact(plan);
  runtime_test::write_file(home.path / "data" / "orders.jsonl", "{\"id\":1}\n{\"id\":2}\nnot json\n");
  // Stands for the output of an earlier good run. Its content differs from anything the two good
  // input rows would produce, so a partial overwrite would show.
  runtime_test::write_file(home.path / "out" / "dev" / "big_orders.csv", "id,amount\n1,250\n");
  Child child({"a.kvart"}, env, home.path);
  auto result = child.wait();
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(runtime_test::read_file(home.path / "out" / "dev" / "big_orders.csv"), "id,amount\n1,250\n");
  // One entry means that the old output is alone in its folder, with no temporary file of the
  // failed write left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path / "out" / "dev"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(RunnerRun, RefusedBatchesLandInTheFallbackFile) {
  MonitorSink monitor(500);
  env["MONITOR_URL"] = monitor.url();
  write_artifact(generator_plan(2), Json{{"logLevel", "essenziale"}});
  Child child({"a.kvart"}, env, home.path);
  auto result = child.wait();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // With every push refused, the fallback file must hold the same bytes as standard output, header
  // line included.
  EXPECT_EQ(runtime_test::read_file(home.path / "kestrel-monitor-fallback.ndjson"), result.out);
  EXPECT_EQ(result.out.find("\"NodeLog\""), std::string::npos) << "info logs are dropped at essenziale";
  // This test sets no MONITOR_TOKEN, so the monitor line must not claim one.
  EXPECT_EQ(result.err.find("[with token]"), std::string::npos);
}

TEST_F(RunnerRun, PlanTextTheEngineRefusesEndsWithStatusOne) {
  Json plan = generator_plan(1);
  // The text remains valid JSON and can be sealed, so the refusal comes from the engine's check of
  // the plan and not from reading the artifact.
  plan.erase("bridges");
  write_artifact(plan);
  Child child({"a.kvart"}, env, home.path);
  auto result = child.wait();
  EXPECT_EQ(result.exit_code, 1);
  auto lines = runtime_test::json_lines(result.out);
  // The header is written before the engine looks at the plan, so it is the only line: no
  // RunStarted follows.
  ASSERT_EQ(lines.size(), 1u) << result.out;
  EXPECT_EQ(lines[0]["kind"], "harrier-log-header");
  EXPECT_NE(result.err.find("run start failed: Invalid plan: "), std::string::npos) << result.err;
}

TEST_F(RunnerRun, EventsLostFromTheBusAreReportedOnStandardError) {
  // The log node gives one message per row, so this plan publishes at least 15000 events, far more
  // than the few lines of the other tests.
  write_artifact(generator_plan(15000));
  Child child({"a.kvart"}, env, home.path);
  // Standard output is not read until the whole plan has published its events, so
  // the runner is held in its write while the bus overflows.
  ASSERT_TRUE(child.read_err_until("node show completed")) << "the log node did not finish";
  auto result = child.wait();
  // Lost events are reported but do not fail the run, and the closing RunCompleted must still be
  // the last line written.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find(" engine events were dropped from the event bus before they could be written\n"),
            std::string::npos)
      << result.err.substr(0, 2000);
  auto lines = runtime_test::json_lines(result.out);
  EXPECT_EQ(event_types(lines).back(), "RunCompleted");
}

TEST_F(RunnerRun, OneInterruptStopsAListeningRunGracefully) {
  TempFolder inbox;
  write_artifact(listening_plan(inbox.path));
  Child child({"a.kvart"}, env, home.path);
  // The signal waits for this line because SIGINT's default action would kill a process that has
  // not installed its handler yet.
  ASSERT_TRUE(child.read_out_until("\"RunStarted\"")) << "no RunStarted line";
  child.signal(SIGINT);
  auto result = child.wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("termination requested: listening nodes stop, work in flight completes (send it again "
                            "to exit at once)\n"),
            std::string::npos)
      << result.err;
  auto lines = runtime_test::json_lines(result.out);
  EXPECT_EQ(event_types(lines).back(), "RunCompleted") << result.out;
}

TEST_F(RunnerRun, SecondInterruptExitsAtOnceWith130) {
  // The post-write command sleeps, so the run is still in flight at both interrupts.
  const auto group_file = home.path / "group.pid";
  write_artifact(sleeping_post_command_plan(home.path / "out.csv", group_file));
  Child child({"a.kvart"}, env, home.path);
  // The file appears only once the command runs, which proves that the run has reached its
  // post-write step. The value is the shell's process id, used below as the number of its process
  // group.
  const pid_t group = test::wait_for_pid_file(group_file.string());
  ASSERT_GT(group, 0) << "the post-write command did not start";
  child.signal(SIGINT);
  // The first signal must be seen to be handled before the second goes out: two SIGINTs pending at
  // the same time can merge into one, and the runner would then count a single request.
  ASSERT_TRUE(child.read_err_until("termination requested"));
  child.signal(SIGINT);
  auto result = child.wait();
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by it.
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_NE(result.err.find("second termination request: exiting now\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("\"RunCompleted\""), std::string::npos);
  // Only tidies up, so that no sleep outlives the test; the next test asserts that the group has
  // ended. The negative number addresses the whole group.
  if (!group_ended(group)) ::kill(-group, SIGKILL);
}

TEST_F(RunnerRun, SecondInterruptEndsTheProcessGroupsTheRunStarted) {
  const auto group_file = home.path / "group.pid";
  write_artifact(sleeping_post_command_plan(home.path / "out.csv", group_file));
  Child child({"a.kvart"}, env, home.path);
  const pid_t group = test::wait_for_pid_file(group_file.string());
  ASSERT_GT(group, 0) << "the post-write command did not start";
  child.signal(SIGINT);
  // As in the test before, the second interrupt waits for the answer to the first so that the two
  // cannot merge.
  ASSERT_TRUE(child.read_err_until("termination requested"));
  child.signal(SIGINT);
  auto result = child.wait();
  EXPECT_EQ(result.exit_code, 130) << result.err;
  // The result is kept before the clean-up kill, which would otherwise end the group and hide the
  // failure.
  const bool ended = group_ended(group);
  if (!ended) ::kill(-group, SIGKILL);
  EXPECT_TRUE(ended) << "the post-write command outlived the runner";
}

// source_http GET `url` with the bearer token `token` -> log.
Json bearer_plan(const std::string& url, const std::string& token) {
  Json plan = Json::parse(R"({"run_id":"api","lanes":[{"lane_id":"main","label":"Main","variables":{},"nodes":[
    {"node_id":"fetch","node_type":"source_http","label":"Items","config":{},
     "spec":{"props":{"authType":"bearer","jsonPath":"$"}}},
    {"node_id":"show","node_type":"log","label":"Show","config":{},"spec":{"props":{}}}],
   "edges":[{"edge_id":"e1","source_node":"fetch","source_handle":"output","target_node":"show","target_handle":"input"}]}],
   "bridges":[]})");
  Json& props = plan["lanes"][0]["nodes"][0]["spec"]["props"];
  props["url"] = url;
  // The token goes into the plan as given. The tests pass a placeholder such as ${KX_API_TOKEN},
  // so the artifact holds the secret's name and the runner has to put in the value.
  props["bearerToken"] = token;
  return plan;
}

// Answers without looking at the Authorization header: a wrong or missing token does not fail the
// request, and the tests check the recorded headers instead.
void items(const httplib::Request&, httplib::Response& res) { res.set_content(R"([{"id":1}])", "application/json"); }

// The artifact lies in a project folder of its own; the runner starts in another.
struct RunnerSecrets : RunnerRun {
  TempFolder project;
  TempFolder server;
  // Requests add up over all runs of one test, so a later check also covers the runs before it.
  test::TestHttpServer api{items};

  // Seals the plan with `required` as its requiredSecrets list and returns the path for run(). A
  // second call in the same test overwrites the first artifact.
  std::string artifact(const Json& plan, const Json& required) {
    runtime_test::write_file(project.path / "api.kvart",
                             json_dump(runtime_test::seal_with(key, plan, Json{{"requiredSecrets", required}})));
    return (project.path / "api.kvart").string();
  }
  // `env` is read at each call, so a test can change a variable between two runs of the same
  // artifact.
  runtime_test::ChildResult run(const std::vector<std::string>& args) {
    Child child(args, env, server.path);
    return child.wait();
  }
  // One entry per request, in the order recorded. Comparing it with a list of one therefore checks
  // the number of requests as well as the token.
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    for (const auto& request : api.requests()) out.push_back(request.header("Authorization"));
    return out;
  }
};

TEST_F(RunnerSecrets, ARequiredSecretNeitherSourceHoldsIsRefusedAtAdmission) {
  const std::string path = artifact(bearer_plan(api.url("/items"), "${KX_API_TOKEN}"), Json::array({"KX_API_TOKEN"}));
  env["KX_API_TOKEN"] = std::nullopt;
  const std::string reason =
      "required secret KX_API_TOKEN is not set: store it in the keyring or set the environment variable KX_API_TOKEN";

  auto refused = run({path});
  // Status 3 marks a refusal at admission, as against 1 for a run that started and failed.
  EXPECT_EQ(refused.exit_code, 3) << refused.err;
  EXPECT_NE(refused.err.find("REFUSED: " + reason + "\n"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  auto admit_only = run({"--admit-only", path});
  EXPECT_EQ(admit_only.exit_code, 3) << admit_only.err;
  // With --admit-only the verdict is one JSON line on standard output, while the plain run leaves
  // that empty and gives the same reason on standard error.
  EXPECT_EQ(admit_only.out, json_dump(Json{{"admitted", false}, {"reason", reason}}) + "\n");
  EXPECT_EQ(api.request_count(), 0u);

  // Setting the variable is the only change; the artifact is the one refused above.
  env["KX_API_TOKEN"] = "tok-from-env";
  auto admitted = run({path});
  EXPECT_EQ(admitted.exit_code, 0) << admitted.err << admitted.out;
  EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer tok-from-env"});
}

TEST_F(RunnerSecrets, OnlyDeclaredSecretsRefuseAnUndeclaredCredentialBeforeAnyRequest) {
  // UNDECL is set here, but the artifact does not declare it.
  env["KX_UNDECL"] = "undeclared-value";
  // The empty list declares no secret at all, so admission has nothing to miss and the plan's
  // placeholder is met only when the node runs.
  const std::string path = artifact(bearer_plan(api.url("/items"), "${KX_UNDECL}"), Json::array());
  runtime_test::write_file(server.path / "runtime.json", R"({"formatVersion":1,"secrets":{"onlyDeclared":true}})");

  auto failed = run({"--profile", "runtime.json", path});
  // Status 1 and not 3: the artifact was admitted, and the node failed during the run.
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_NE(failed.err.find("secrets: only the declared ones (none)\n"), std::string::npos) << failed.err;
  const std::string text = "source_http fetch: secret KX_UNDECL is not declared by the artifact: this machine's "
                           "runtime profile (secrets.onlyDeclared) lets a run read only the secrets listed under "
                           "requiredSecrets";
  bool node_failed = false;
  for (const Json& line : runtime_test::json_lines(failed.out))
    if (line.contains("event") && line["event"]["type"] == "NodeFailed")
      node_failed = node_failed || line["event"]["payload"].dump().find(text) != std::string::npos;
  EXPECT_TRUE(node_failed) << failed.out;
  EXPECT_EQ(api.request_count(), 0u) << "the placeholder or the value was sent";

  // Without that profile the same artifact sends the environment's value.
  auto open = run({path});
  EXPECT_EQ(open.exit_code, 0) << open.err << open.out;
  // A single entry again: the run under the profile added no request.
  EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer undeclared-value"});
}

// What runs inside a private Secret Service: the token is stored in the keyring only.
void run_with_a_keyring_secret(RunnerSecrets& t) {
  // A failed ASSERT leaves only this function, which is enough because the calling test returns
  // right after it.
  ASSERT_TRUE(store_secret("KX_KEYRING_TOKEN", "keyring-token-1").has_value());
  t.env.erase("DBUS_SESSION_BUS_ADDRESS");
  // The variable gets no value, so the token the server sees can only have come from the keyring.
  t.env["KX_KEYRING_TOKEN"] = std::nullopt;
  const std::string path =
      t.artifact(bearer_plan(t.api.url("/items"), "${KX_KEYRING_TOKEN}"), Json::array({"KX_KEYRING_TOKEN"}));
  auto admitted = t.run({path});
  EXPECT_EQ(admitted.exit_code, 0) << admitted.err << admitted.out;
  EXPECT_EQ(t.authorizations(), std::vector<std::string>{"Bearer keyring-token-1"});
}

TEST_F(RunnerSecrets, ARequiredSecretInTheKeyringIsAdmittedAndSent) {
  // The test passes here twice: the outer process starts this same test again inside a private
  // keyring session, and only that inner process does the work. Storing the token thus leaves the
  // user's own keyring alone.
  if (test::in_keyring_child()) {
    run_with_a_keyring_secret(*this);
    return;
  }
  // The string selects the test to run again, so it has to follow any renaming of the fixture or
  // the test.
  KX_RUN_IN_PRIVATE_KEYRING("RunnerSecrets.ARequiredSecretInTheKeyringIsAdmittedAndSent");
}

}  // namespace
}  // namespace kx
