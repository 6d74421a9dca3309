// The kestrel-studio program as a user starts it: without a display it ends with
// status 101; with --no-window it prints its address and serves until destroy, and
// a termination signal stops its runs without putting their files in place;
// under Xvfb the real window opens with its title, a scripted dialog goes through
// the real GTK dialog, and a screenshot of the display is written.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/source_paths.hpp"
#include "engine/json/json.hpp"
#include "x11_window.hpp"

extern char** environ;

namespace kx {
namespace studio_program_test {
namespace fs = std::filesystem;

const std::string kStudio = std::string(kx::test_paths::binary_dir()) + "/kestrel-studio";

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
  ~Child() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);  // its own process group: helpers it started end too
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
  // Waits for the exit status; -1 when `limit` passes first.
  int wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // One line of standard output, waiting up to `limit`.
  std::string read_line(std::chrono::seconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  std::string read_err() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

// Starts `args` with the process environment changed by `env` (an empty value
// removes the variable).
std::unique_ptr<Child> start(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  auto child = std::make_unique<Child>();
  const int rc = ::posix_spawnp(&child->pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  child->out = out[0];
  child->err = err[0];
  if (rc != 0) {
    child->pid = -1;
    ADD_FAILURE() << "cannot start " << args[0];
    return nullptr;
  }
  return child;
}

struct Address {
  int port = 0;
  std::string token;
};

// The address line among the program's standard output (helpers such as the
// accessibility bus may print lines of their own).
Address read_address(Child& child, std::chrono::seconds limit) {
  static const std::regex url(R"(^http://127\.0\.0\.1:(\d+)/#kx=([A-Za-z0-9_-]{43})$)");
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::string line = child.read_line(std::chrono::duration_cast<std::chrono::seconds>(
        end - std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    std::smatch m;
    if (std::regex_match(line, m, url)) return {std::stoi(m[1]), m[2]};
    if (line.empty()) break;
  }
  return {};
}

Json shell_call(const Address& a, const std::string& service, const std::string& body) {
  httplib::Client c("127.0.0.1", a.port);
  c.set_read_timeout(120, 0);
  auto res =
      c.Post(("/__kx/shell/" + service).c_str(), {{"X-Kestrel-Token", a.token}}, body, "application/json");
  if (!res || res->status != 200) return Json();
  return Json::parse(res->body);
}

struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kx-studio-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    fs::create_directory(path / "run");
    fs::permissions(path / "run", fs::perms::owner_all);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // HOME and XDG folders inside the scratch folder: WebKit and GTK write there.
  std::map<std::string, std::string> home_env() const {
    return {{"HOME", path.string()},
            {"XDG_RUNTIME_DIR", (path / "run").string()},
            {"XDG_CACHE_HOME", (path / "cache").string()},
            {"XDG_DATA_HOME", (path / "data").string()},
            {"XDG_CONFIG_HOME", (path / "config").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
};

TEST(StudioProgram, WithoutADisplayEndsWithStatus101AndNamesNoWindow) {
  Scratch scratch;
  auto env = scratch.home_env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  auto child = start({kStudio}, env);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(std::chrono::seconds(60)), 101);
  EXPECT_EQ(child->read_err(),
            "running the application failed: cannot open the display; without a desktop, start "
            "kestrel-studio --no-window and open the address it prints in a browser\n");
}

TEST(StudioProgram, NoWindowPrintsTheAddressAndEndsOnDestroy) {
  Scratch scratch;
  auto env = scratch.home_env();
  env["DISPLAY"] = "";
  auto child = start({kStudio, "--no-window"}, env);
  ASSERT_TRUE(child);
  const Address a = read_address(*child, std::chrono::seconds(60));
  ASSERT_GT(a.port, 0);
  EXPECT_EQ(shell_call(a, "app_version", "{}")["value"], "0.9.0");
  // No window and no script: the page is told to ask in dialogs of its own.
  EXPECT_EQ(shell_call(a, "native_dialogs", "{}")["value"], false);
  EXPECT_EQ(shell_call(a, "destroy", "{}")["ok"], true);
  EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0);
}

TEST(StudioProgram, OwnOptionsAnswerWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;  // standard output begins with it
    std::string err_start;  // standard error begins with it
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: kestrel-studio [--no-window] [--port N] [--test-dialogs FILE]\n", ""},
      {{"--version"}, 0, "kestrel-studio 0.9.0\n", ""},
      {{"--frobnicate"}, 2, "", "kestrel-studio: unknown option --frobnicate\n\nUsage: kestrel-studio"},
      {{"--port"}, 2, "", "kestrel-studio: option --port needs a value\n\nUsage:"},
      {{"--port", "70000"}, 2, "", "kestrel-studio: invalid port 70000\n\nUsage:"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{kStudio};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // No display either: these answer before any window or server would start.
    auto child = start(args, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(child);
    const std::string label = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(child->wait(std::chrono::seconds(60)), c.status) << label;
    std::string out;
    for (std::string line = child->read_line(std::chrono::seconds(5)); !line.empty();
         line = child->read_line(std::chrono::seconds(5)))
      out += line + "\n";
    const std::string err = child->read_err();
    EXPECT_EQ(out.substr(0, c.out_start.size()), c.out_start) << label;
    EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start) << label;
    if (c.status == 0) {
      EXPECT_EQ(err, "") << label;
    } else {
      EXPECT_EQ(out, "") << label;
      EXPECT_TRUE(err.ends_with("\n")) << label;
    }
  }
}

Json invoke(const Address& a, const std::string& command, const Json& args) {
  httplib::Client c("127.0.0.1", a.port);
  c.set_read_timeout(60, 0);
  auto res = c.Post(("/__kx/invoke/" + command).c_str(), {{"X-Kestrel-Token", a.token}}, args.dump(),
                    "application/json");
  if (!res || res->status != 200) return Json();
  return Json::parse(res->body);
}

bool has_temp_file(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".kx-") != std::string::npos) return true;
  return false;
}

// The studio sent SIGINT or SIGTERM while a run writes a file: it stops the run,
// so the file stays as it was and its temporary file goes, and then it ends.
TEST(StudioProgram, ATerminationSignalStopsTheRunsAndPutsNothingInPlace) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    Scratch scratch;
    auto env = scratch.home_env();
    env["DISPLAY"] = "";
    const fs::path out = scratch.path / "out";
    fs::create_directories(out);
    std::ofstream(out / "out.csv") << "previous good output\n";
    const fs::path fifo = scratch.path / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both ends here, so the input ends only when the test closes it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    std::string rows = "id\n";
    for (int i = 0; i < 3000; ++i) rows += std::to_string(i) + "\n";
    ASSERT_EQ(::write(writer, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));

    auto child = start({kStudio, "--no-window"}, env);
    ASSERT_TRUE(child);
    const Address a = read_address(*child, std::chrono::seconds(60));
    ASSERT_GT(a.port, 0);
    Json plan = Json::parse(R"({"run_id":"studio-signal","bridges":[],"lanes":[{"lane_id":"l","label":"L",
      "variables":{},"nodes":[
        {"node_id":"read","node_type":"source_file","label":"Read","config":{},"spec":{"props":{"format":"csv"}}},
        {"node_id":"write","node_type":"sink_file","label":"Write","config":{},"spec":{"props":{}}}],
      "edges":[{"edge_id":"e","source_node":"read","source_handle":"output","target_node":"write","target_handle":"input"}]}]})");
    plan["lanes"][0]["nodes"][0]["spec"]["props"]["path"] = fifo.string();
    plan["lanes"][0]["nodes"][1]["spec"]["props"]["path"] = (out / "out.csv").string();
    ASSERT_EQ(invoke(a, "engine_run", {{"planJson", plan.dump()}})["ok"], true);
    // Until the sink has taken rows.
    bool writing = false;
    std::uint64_t cursor = 0;
    for (int i = 0; i < 600 && !writing; ++i) {
      const Json polled = invoke(a, "engine_poll_events", {{"cursor", cursor}})["value"];
      if (polled.is_null()) break;
      cursor = polled["cursor"].get<std::uint64_t>();
      for (const Json& record : polled["events"])
        writing = writing || (record["event"]["type"] == "NodeProgress" && record["event"]["payload"]["node_id"] == "write");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(writing);
    ASSERT_TRUE(has_temp_file(out));

    ::kill(child->pid, signal);
    for (int i = 0; i < 600 && has_temp_file(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(has_temp_file(out)) << "the sink went on writing";
    ::close(writer);  // the source ends; the stopped run with it
    EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(child->read_err().find("did not stop in time"), std::string::npos) << "the run was not stopped";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.csv"});
    std::ifstream in(out / "out.csv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous good output\n");
  }
}

// A free display number and an Xvfb on it, stopped at the end.
struct VirtualDisplay {
  std::unique_ptr<Child> server;
  std::string name;
  VirtualDisplay() {
    int n = 120 + static_cast<int>(::getpid() % 500);
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
           fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      ++n;
    name = ":" + std::to_string(n);
    server = start({"Xvfb", name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {});
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool up() const { return server && fs::exists("/tmp/.X11-unix/X" + name.substr(1)); }
};

// Reads the event stream in the background, keeping what arrived. Leaving the scope
// ends the stream even when the studio never closes it, so a failure cannot hang.
struct EventReader {
  std::mutex mutex;
  std::string received;
  std::atomic<bool> leaving{false};
  httplib::Client client;
  std::thread thread;
  explicit EventReader(const Address& a) : client("127.0.0.1", a.port) {
    client.set_read_timeout(300, 0);
    thread = std::thread([this, a] {
      client.Get("/__kx/events", {{"X-Kestrel-Token", a.token}}, [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex);
        received.append(data, size);
        return !leaving.load();
      });
    });
  }
  ~EventReader() {
    leaving = true;
    client.stop();
    thread.join();
  }
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex);
        if (received.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST(StudioProgram, RealWindowUnderXvfb) {
  VirtualDisplay display;
  ASSERT_TRUE(display.up()) << "Xvfb did not start (scripts/setup installs it)";
  Scratch scratch;
  const std::string chosen = (scratch.path / "chosen.kvplan").string();
  std::ofstream(scratch.path / "dialogs.json") << Json::array({chosen, true}).dump();
  auto env = scratch.home_env();
  env["DISPLAY"] = display.name;
  env["WAYLAND_DISPLAY"] = "";
  env["GDK_BACKEND"] = "x11";
  env["NO_AT_BRIDGE"] = "1";
  auto app = start(
      {"dbus-run-session", "--", kStudio, "--test-dialogs", (scratch.path / "dialogs.json").string()}, env);
  ASSERT_TRUE(app);
  const Address a = read_address(*app, std::chrono::seconds(180));
  ASSERT_GT(a.port, 0) << app->read_err();

  EXPECT_EQ(shell_call(a, "title", "{}")["value"], "Kestrel Studio");
  const WindowGeometry geometry = window_geometry(display.name, "Kestrel Studio");
  EXPECT_EQ(geometry.width, 1400);
  EXPECT_EQ(geometry.height, 900);
  EXPECT_EQ(geometry.min_width, 1024);
  EXPECT_EQ(geometry.min_height, 600);
  // The scripted answer is typed into the real save dialog and read back from it.
  EXPECT_EQ(shell_call(a, "save_dialog",
                       R"({"title":"Save Kestrel pipeline","defaultPath":"pipeline.kvplan",)"
                       R"("filters":[{"name":"Kestrel Plan","extensions":["kvplan","json"]}]})")["value"],
            chosen);
  EXPECT_EQ(shell_call(a, "message_dialog", R"({"message":"Discard changes?","kind":"warning"})")["value"],
            true);

  // The first paint can lag the load: shoot until the picture is not blank.
  const std::string shot = std::string(kx::test_paths::binary_dir()) + "/studio-window.png";
  std::string colours;
  for (int i = 0; i < 50; ++i) {
    auto importer = start({"import", "-display", display.name, "-window", "root", shot}, {});
    ASSERT_TRUE(importer);
    ASSERT_EQ(importer->wait(std::chrono::seconds(60)), 0);
    auto counter = start({"identify", "-format", "%k", shot}, {});
    ASSERT_TRUE(counter);
    colours = counter->read_line(std::chrono::seconds(60));
    counter->wait(std::chrono::seconds(60));
    if (!colours.empty() && std::stoi(colours) > 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GT(std::stoi(colours.empty() ? "0" : colours), 2) << "the window never painted";
  std::cout << "screenshot: " << shot << "\n";

  // Closing the window asks the listening page instead of closing. The built front end
  // answers by calling destroy itself; without it (no front end embedded) the test does.
  {
    EventReader events(a);
    ASSERT_TRUE(events.wait_for(": open", std::chrono::seconds(30)));
    // The page has started and set its own title by now; a title set later stays.
    shell_call(a, "set_title", R"({"title":"Kestrel Studio - chosen.kvplan"})");
    EXPECT_EQ(shell_call(a, "title", "{}")["value"], "Kestrel Studio - chosen.kvplan");
    ASSERT_TRUE(send_close_request(display.name, "Kestrel Studio"));
    EXPECT_TRUE(events.wait_for(R"({"name":"kx:close-requested","payload":null})", std::chrono::seconds(30)));
    shell_call(a, "destroy", "{}");
  }
  EXPECT_EQ(app->wait(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace kx
