#include "support/system_trust.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/json/json.hpp"

namespace kx::test {
namespace {

constexpr const char* kChildVariable = "KX_SYSTEM_TRUST_CHILD";

// Run by sh in the new namespace with the CA file as $0 and the command after it: a copy of
// the system's folder, the CA added to its bundle and hashed names, mounted over the original.
// The copy keeps no owners: in a user namespace the system's owners are not mapped.
constexpr std::string_view kMountScript = R"(set -e
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
cp -R -P --preserve=mode,timestamps,links /etc/ssl/certs "$d/certs"
cp "$0" "$d/certs/kestrel-test-ca.pem"
cat /etc/ssl/certs/ca-certificates.crt "$0" >"$d/certs/ca-certificates.crt"
openssl rehash "$d/certs" 2>/dev/null
mount --bind "$d/certs" /etc/ssl/certs
"$@")";

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ChildRun {
  int status = -1;
  std::string output;
};

ChildRun run_shell(const std::string& command) {
  ChildRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  run.status = ::pclose(pipe);
  return run;
}

// Empty when the report shows exactly one test, run to its end without a failure.
std::string report_fault(const std::filesystem::path& report) {
  std::ifstream in(report);
  if (!in) return "it wrote no test report";
  const Json json = Json::parse(in, nullptr, false);
  if (json.is_discarded()) return "its test report is not JSON";
  if (json.value("tests", 0) != 1) return fmt::format("it ran {} tests, not 1", json.value("tests", 0));
  if (json.value("failures", 0) != 0) return "its test failed";
  const Json& test = json.at("testsuites").at(0).at("testsuite").at(0);
  if (test.value("result", "") != "COMPLETED")
    return fmt::format("its test ended {}", test.value("result", "?"));
  return {};
}

void run_child(const ::testing::TestInfo& info, const std::string& ca_file, bool trusted) {
  static int counter = 0;
  const std::filesystem::path report = std::filesystem::temp_directory_path() /
                                       fmt::format("kx-system-trust-{}-{}.json", ::getpid(), ++counter);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = fmt::format("--gtest_filter={}.{}", info.test_suite_name(), info.name());
  // Loading the system's bundle makes many small allocations, which the sanitizer's slow
  // unwinding of every allocation's stack turns into seconds per TLS context.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      fmt::format("{}{}fast_unwind_on_malloc=1", asan ? asan : "", asan ? ":" : "");
  // A user other than root mounts in a mount namespace of a user namespace of its own, as root there.
  const char* user_namespace = ::geteuid() == 0 ? "" : "--user --map-root-user ";
  const std::string command = fmt::format(
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT {}={} ASAN_OPTIONS={} timeout -k 5 180 "
      "unshare {}--mount --propagation private sh -c {} {} {} {} {} 2>&1",
      kChildVariable, trusted ? "trusted" : "untrusted", shell_quoted(asan_options), user_namespace,
      shell_quoted(kMountScript), shell_quoted(ca_file), shell_quoted(exe), shell_quoted(filter),
      shell_quoted("--gtest_output=json:" + report.string()));
  const ChildRun run = run_shell(command);
  std::string fault;
  if (run.status == -1 || !WIFEXITED(run.status)) {
    fault = "it could not be run or was killed";
  } else if (WEXITSTATUS(run.status) != 0) {
    fault = fmt::format("it ended with exit status {}", WEXITSTATUS(run.status));
  } else {
    fault = report_fault(report);
  }
  std::filesystem::remove(report);
  if (!fault.empty()) {
    ADD_FAILURE() << "the test in a system store that " << (trusted ? "trusts" : "does not trust")
                  << " the servers' CA (" << ca_file << "): " << fault << "\n"
                  << run.output;
  }
}

}  // namespace

std::optional<bool> system_trust_child() {
  const char* mode = std::getenv(kChildVariable);
  if (mode == nullptr) return std::nullopt;
  return std::string_view(mode) == "trusted";
}

void run_under_system_trust() {
  const char* ca = std::getenv("KX_TEST_CA_FILE");
  const char* other = std::getenv("KX_TEST_UNTRUSTED_CA_FILE");
  if (ca == nullptr || other == nullptr) {
    ADD_FAILURE()
        << "KX_TEST_CA_FILE and KX_TEST_UNTRUSTED_CA_FILE must name the test CAs (scripts/services/ca)";
    return;
  }
  const ::testing::TestInfo& info = *::testing::UnitTest::GetInstance()->current_test_info();
  run_child(info, ca, true);
  run_child(info, other, false);
}

}  // namespace kx::test
