// Helpers for the runner tests: temporary folders, scoped environment variables,
// artifacts sealed with a fixed test key, and the runner binary run as a child
// process with its own environment (HOME always a temporary folder).
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/source_paths.hpp"
#include "engine/json/json.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/text/base64.hpp"
#include "signing/canonical.hpp"
#include "signing/seal.hpp"
#include "signing/signing_test_util.hpp"

namespace kx::runtime_test {

using testing_util::ScopedEnv;
using testing_util::TempFolder;

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A deterministic Ed25519 test key made from one seed byte.
struct TestKey {
  SigningKey key;
  std::string public_b64;
  std::string key_id;
  explicit TestKey(unsigned char seed_byte = 7) {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(seed_byte + i);
    unsigned char pk[32];
    crypto_sign_seed_keypair(pk, key.secret.bytes.data(), seed);
    std::copy(pk, pk + 32, key.public_key.begin());
    public_b64 = base64_encode(key.public_key);
    key_id = public_key_id(key.public_key);
  }
  // The entry the studio offers for copying.
  Json trust_entry(const std::string& owner) const {
    return Json{{"keyId", key_id}, {"publicKey", public_b64}, {"owner", owner}};
  }
};

// Seals `plan` with `meta` (manifest members set before sealing) into an artifact file JSON.
inline Json seal_with(const TestKey& key, const Json& plan, Json meta = Json::object()) {
  Json manifest = meta;
  if (!manifest.contains("planHash")) manifest["planHash"] = compute_plan_hash(plan);
  manifest["hashAlg"] = "sha256";
  manifest["sigAlg"] = "ed25519";
  if (!manifest.contains("keyId")) manifest["keyId"] = key.key_id;
  if (!manifest.contains("engineVersionRange")) manifest["engineVersionRange"] = "*";
  SealResult seal{manifest, sign_canonical_json(manifest, key.key), key.public_b64};
  return artifact_file_json(make_artifact_file(seal, plan));
}

inline Json trust_store_json(const std::vector<Json>& entries) {
  Json doc = Json::object();
  doc["keys"] = entries;
  return doc;
}

// One JSON value per line of a runner's standard output.
inline std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(Json::parse(line));
  return lines;
}

struct ChildResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::filesystem::path runner_binary() { return std::filesystem::path(kx::test_paths::binary_dir()) / "kestrel-runner"; }

// A running child; the environment is the test's own with `env` applied
// (a value of none removes the variable).
class Child {
public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
        const std::filesystem::path& cwd, const std::string& input = "") {
    // Everything the child needs is prepared before the fork: after it, the child
    // only rearranges descriptors and calls exec.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value)
        vars[name] = *value;
      else
        vars.erase(name);
    }
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : vars) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string binary = runner_binary().string();
    std::vector<std::string> copies = args;
    std::vector<char*> argv{binary.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string dir = cwd.string();

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
      std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (!input.empty()) [[maybe_unused]] auto n = ::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard output until it holds `needle` (or ends); true when found.
  bool read_out_until(const std::string& needle) {
    while (result_.out.find(needle) == std::string::npos) {
      char buf[4096];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return false;
      result_.out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads standard error until it holds `needle` (or ends); true when found.
  bool read_err_until(const std::string& needle) {
    while (result_.err.find(needle) == std::string::npos) {
      char buf[4096];
      ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n <= 0) return false;
      result_.err.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads both streams (neither fills up and holds the program) until `done` holds
  // for what was read, or both end; true when it held.
  template <class Done>
  bool read_until(Done done) {
    while (!done(result_)) {
      if (out_fd_ < 0 && err_fd_ < 0) return false;
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) return false;
      if (fds[0].revents != 0) read_some(out_fd_, result_.out);
      if (fds[1].revents != 0) read_some(err_fd_, result_.err);
    }
    return true;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  ChildResult wait() {
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) break;
      if (fds[0].revents != 0) read_some(out_fd_, result_.out);
      if (fds[1].revents != 0) read_some(err_fd_, result_.err);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
  }

private:
  static void read_some(int& fd, std::string& into) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      return;
    }
    ::close(fd);
    fd = -1;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool waited_ = false;
  ChildResult result_;
};

// A home folder for runner runs: a trust store that trusts `key`, an environment
// that reads nothing of the developer's own, and the artifact "a.kvart" in it.
struct RunnerHome : ::testing::Test {
  TempFolder home;
  TestKey key;
  std::map<std::string, std::optional<std::string>> env;

  void SetUp() override {
    env = {{"HOME", home.path.string()},         {"USERPROFILE", std::nullopt},
           {"KESTREL_RUNTIME_PROFILE", std::nullopt}, {"KESTREL_CONFIG", std::nullopt},
           {"KESTREL_SIGNATURE_MODE", std::nullopt},  {"KESTREL_RUN_ID", std::nullopt},
           {"MONITOR_URL", std::nullopt},         {"MONITOR_TOKEN", std::nullopt},
           {"HOSTNAME", "test-host"},             {"KESTREL_RUNS_DIR", (home.path / "runs").string()},
           // No keyring but the one a test starts: the developer's own is never read.
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-test-bus"}};
    Json store = trust_store_json({key.trust_entry("Ann")});
    write_file(home.path / ".kestrel" / "trust-store.json", json_dump(store));
  }
  void write_artifact(const Json& plan, Json meta = Json::object()) {
    write_file(home.path / "a.kvart", json_dump(seal_with(key, plan, std::move(meta))));
  }
};

}  // namespace kx::runtime_test
