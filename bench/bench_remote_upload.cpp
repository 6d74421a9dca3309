// Upload rate of one 100 MB file (KX_BENCH_UPLOAD_MB to change it) per protocol
// against the test servers (scripts/services/net start; export its variables):
// FTP and FTPS to vsftpd through ftp_upload, SFTP to sshd through sftp_upload,
// and in the same run `curl -T` of the same file to the same server and folder.
// Counters: MB/s and the client's rate relative to curl's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "connect/ftp/remote_file_ops.hpp"
#include "connect/ssh/sftp_files.hpp"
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

std::map<std::string, double> g_curl_seconds;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CurlUpload(benchmark::State& state, const std::string& protocol) {
  auto s = server(protocol);
  if (!s) return state.SkipWithError("the net servers' variables are not set");
  const std::string& file = payload_file();
  std::string options = fmt::format("-s -S --user '{}:{}'", s->params.user, *s->params.password);
  if (protocol == "ftps") options += fmt::format(" --ssl-reqd --cacert '{}'", env("KX_TEST_CA_FILE"));
  if (protocol == "sftp") options += " -k";  // curl's own known_hosts check is not what is measured
  for (auto _ : state) {
    const std::string command = fmt::format("curl {} -T '{}' '{}curl.bin'", options, file, s->url);
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = seconds_since(start);
    if (rc != 0) return state.SkipWithError("curl failed");
    g_curl_seconds[protocol] = seconds;
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = static_cast<double>(payload().size()) / 1e6 / seconds;
  }
}

void BM_KestrelUpload(benchmark::State& state, const std::string& protocol) {
  auto s = server(protocol);
  if (!s) return state.SkipWithError("the net servers' variables are not set");
  tls_set_ca_file_override(env("KX_TEST_CA_FILE"));
  const std::string path = s->folder + "/kestrel.bin";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::expected<UploadOutcome, std::string> done;
    if (protocol == "sftp") done = sftp_upload(s->params, path, payload(), std::nullopt, false, false, true);
    else done = ftp_upload(s->params, path, payload(), FtpUploadOptions{std::nullopt, false, true, false});
    const double seconds = seconds_since(start);
    if (!done) return state.SkipWithError(done.error().c_str());
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = static_cast<double>(payload().size()) / 1e6 / seconds;
    if (auto peer = g_curl_seconds.find(protocol); peer != g_curl_seconds.end())
      state.counters["rate_vs_curl"] = peer->second / seconds;
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_CurlUpload, ftp, std::string("ftp"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KestrelUpload, ftp, std::string("ftp"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlUpload, ftps, std::string("ftps"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KestrelUpload, ftps, std::string("ftps"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlUpload, sftp, std::string("sftp"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KestrelUpload, sftp, std::string("sftp"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace kx
