/*
 * Starts a nested command line (timeout, env, dbus-run-session, a shell script, then this same
 * binary) and turns its exit status into a test assertion. Each layer hands on the status of the
 * one inside it, so the parent sees the inner test run's result unless the time limit or the
 * script ended it first. A marker variable set on the way tells the inner run that it is the
 * child. The temporary home must outlive the whole command, so it belongs to the function that
 * waits for it.
 */
#include "support/keyring_session.hpp"
#include "support/test_services.hpp"

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

extern char** environ;

namespace kx::test {

namespace {

constexpr const char* kChildFlag = "KX_KEYRING_CHILD";

// Splits PATH at its colons: "/usr/bin:/bin" gives starts 0 and 9, then 14, which is past the size
// of 13 and ends the loop. An empty entry leaves just the program name, which is looked up in the
// current directory.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all(path);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::filesystem::path candidate = std::filesystem::path(all.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A temporary folder removed with everything in it.
struct SessionHome {
  std::filesystem::path path;
  SessionHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-keyring-XXXXXX").string();
    // mkdtemp fills in the X's inside the string itself; on failure the path stays empty, which
    // callers must check.
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~SessionHome() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

bool in_keyring_child() {
  // Only the variable's presence counts, not its value.
  return std::getenv(kChildFlag) != nullptr;
}

std::optional<std::string> missing_keyring_tool() {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send", "timeout"}) {
    if (!on_path(tool)) return std::string(tool);
  }
  return std::nullopt;
}

bool in_ci() { return test_services::in_ci(); }

::testing::AssertionResult run_in_private_keyring(const std::string& test_filter) {
  SessionHome home;
  if (home.path.empty()) return ::testing::AssertionFailure() << "no temporary folder for the session";
  std::filesystem::path run = home.path / "run";
  // A runtime directory has to be accessible to its owner alone, hence 0700.
  if (::mkdir(run.c_str(), 0700) != 0) return ::testing::AssertionFailure() << "cannot create " << run;
  // Resolved here in the parent, because inside the shell the same link would name the shell.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  // The loop waits for the secrets service to own its bus name, about 10 s (100 sleeps of 0.1 s),
  // before giving up with 91. The final exec replaces the shell with the test binary.
  const std::string script =
      "printf %s throwaway-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; "
      "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean "
      "true'; do "
      "i=$((i+1)); [ $i -gt 100 ] && { echo 'keyring did not come up' >&2; exit 91; }; sleep 0.1; done; "
      "exec \"$@\"";
  // After 120 s timeout sends TERM, and KILL 5 s later. The "sh" after the script becomes $0, so
  // the binary and its filter are what "$@" expands to.
  std::vector<std::string> args = {"timeout",
                                   "-k",
                                   "5",
                                   "120",
                                   "env",
                                   "-u",
                                   "DISPLAY",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "-u",
                                   "DBUS_SESSION_BUS_ADDRESS",
                                   "HOME=" + home.path.string(),
                                   "XDG_RUNTIME_DIR=" + run.string(),
                                   "XDG_DATA_HOME=" + (home.path / "data").string(),
                                   "XDG_CONFIG_HOME=" + (home.path / "config").string(),
                                   "XDG_CACHE_HOME=" + (home.path / "cache").string(),
                                   std::string(kChildFlag) + "=1",
                                   "dbus-run-session",
                                   "--",
                                   "sh",
                                   "-c",
                                   script,
                                   "sh",
                                   self,
                                   "--gtest_filter=" + test_filter};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // list has to end with a null.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), environ) != 0)
    return ::testing::AssertionFailure() << "cannot start the private session";
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "lost the private session";
  if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "the keyring run was killed";
  if (WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << "the keyring run failed with status " << WEXITSTATUS(status)
                                         << " (124: time limit, 90/91: keyring not started)";
  return ::testing::AssertionSuccess();
}

}  // namespace kx::test
