// Upload rate of one 100 MB file (KX_BENCH_UPLOAD_MB to change it) per protocol
// against the test servers (scripts/services/net start; export its variables):
// FTP and FTPS to vsftpd, SFTP to sshd, through ftp_upload as the FTP sink calls
// it, and in the same run `curl -T` of the same file to the same server and
// folder. Each protocol runs KX_BENCH_UPLOAD_ROUNDS rounds (5) of each upload,
// in turns; counters: the best MB/s of each and the client's rate relative to curl's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "connect/ftp/remote_file_ops.hpp"
#include "connect/tls/tls_trust.hpp"

namespace kx {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::size_t upload_bytes() {
  const std::string v = env("KX_BENCH_UPLOAD_MB");
  return (v.empty() ? 100 : std::stoull(v)) * 1000 * 1000;
}

const std::string& payload() {
  static const std::string data = [] {
    std::string d(upload_bytes(), '\0');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : d) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>('a' + x % 26);
    }
    return d;
  }();
  return data;
}

const std::string& payload_file() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "kx-bench-upload.bin").string();
    std::ofstream(p, std::ios::binary) << payload();
    return p;
  }();
  return path;
}

struct Server {
  FtpConnectionParams params;
  std::string folder;  // remote folder of the uploads
  std::string url;     // curl's URL of that folder
};

std::optional<Server> server(const std::string& protocol) {
  Server s;
  s.params.protocol = protocol;
  const char* prefix = protocol == "sftp" ? "KX_TEST_SSH_" : "KX_TEST_FTP_";
  auto get = [&](const char* name) { return env((std::string(prefix) + name).c_str()); };
  if (get("HOST").empty()) return std::nullopt;
  s.params.host = get("HOST");
  s.params.port = static_cast<std::uint16_t>(std::stoul(get("PORT")));
  s.params.user = get("USER");
  s.params.password = get("PASSWORD");
  s.params.connect_timeout = 30;
  s.folder = protocol == "sftp" ? get("HOME") : "";
  const std::string scheme = protocol == "ftps" ? "ftp" : protocol;
  s.url = fmt::format("{}://{}:{}{}/", scheme, s.params.host, s.params.port, s.folder);
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int rounds() {
  const std::string v = env("KX_BENCH_UPLOAD_ROUNDS");
  return v.empty() ? 5 : std::max(1, std::stoi(v));
}

// sshd's host key for sftp_upload: HOME becomes a folder whose .ssh/known_hosts
// is the test servers' file (the run leaves the caller's own known_hosts alone).
void use_test_known_hosts() {
  const std::string known = env("KX_TEST_SSH_KNOWN_HOSTS");
  if (known.empty()) return;
  const auto home = std::filesystem::temp_directory_path() / "kx-bench-upload-home";
  std::filesystem::create_directories(home / ".ssh");
  std::filesystem::copy_file(known, home / ".ssh" / "known_hosts", std::filesystem::copy_options::overwrite_existing);
  ::setenv("HOME", home.c_str(), 1);
}

// One `curl -T` of the payload file; its seconds, or nothing when curl failed.
std::optional<double> curl_once(const std::string& protocol, const Server& s) {
  std::string options = fmt::format("-s -S --user '{}:{}'", s.params.user, *s.params.password);
  if (protocol == "ftps") options += fmt::format(" --ssl-reqd --cacert '{}'", env("KX_TEST_CA_FILE"));
  if (protocol == "sftp") options += " -k";  // curl's own known_hosts check is not what is measured
  const std::string command = fmt::format("curl {} -T '{}' '{}curl.bin'", options, payload_file(), s.url);
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = seconds_since(start);
  if (rc != 0) return std::nullopt;
  return seconds;
}

// One upload through the client the FTP sink uses, written in place like
// curl's, or atomically as the sink's default ("{path}.tmp", then a rename onto
// the file of the round before); its seconds or the client's error.
std::expected<double, std::string> kestrel_once(const Server& s, bool atomic) {
  const std::string path = s.folder + (atomic ? "/kestrel-atomic.bin" : "/kestrel.bin");
  const auto start = std::chrono::steady_clock::now();
  auto done = ftp_upload(s.params, path, payload(), FtpUploadOptions{std::nullopt, false, atomic, false});
  const double seconds = seconds_since(start);
  if (!done) return std::unexpected(done.error());
  return seconds;
}

// Rounds of one curl upload and the client's two, their order turned each round
// so the shared machine's load falls on all alike; the best of each. Counters:
// MB_per_s and rate_vs_curl of the client writing in place as curl does,
// atomic_rate_vs_curl of the atomic upload.
void BM_UploadVsCurl(benchmark::State& state, const std::string& protocol) {
  auto s = server(protocol);
  if (!s) return state.SkipWithError("the net servers' variables are not set");
  tls_set_ca_file_override(env("KX_TEST_CA_FILE"));
  if (protocol == "sftp") use_test_known_hosts();
  (void)payload_file();
  for (auto _ : state) {
    double best[3] = {1e300, 1e300, 1e300};  // curl, in place, atomic
    for (int round = 0; round < rounds(); ++round) {
      for (int turn = 0; turn < 3; ++turn) {
        const int which = (round + turn) % 3;
        std::expected<double, std::string> seconds;
        if (which == 0) {
          auto curl = curl_once(protocol, *s);
          if (!curl) return state.SkipWithError("curl failed");
          seconds = *curl;
        } else {
          seconds = kestrel_once(*s, which == 2);
          if (!seconds) return state.SkipWithError(seconds.error().c_str());
        }
        best[which] = std::min(best[which], *seconds);
      }
    }
    const double megabytes = static_cast<double>(payload().size()) / 1e6;
    state.SetIterationTime(best[1]);
    state.counters["MB_per_s"] = megabytes / best[1];
    state.counters["curl_MB_per_s"] = megabytes / best[0];
    state.counters["rate_vs_curl"] = best[0] / best[1];
    state.counters["atomic_MB_per_s"] = megabytes / best[2];
    state.counters["atomic_rate_vs_curl"] = best[0] / best[2];
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_UploadVsCurl, ftp, std::string("ftp"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UploadVsCurl, ftps, std::string("ftps"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UploadVsCurl, sftp, std::string("sftp"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace kx
