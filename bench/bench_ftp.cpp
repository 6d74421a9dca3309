// Remote files on loopback against the test servers (scripts/services/net start; export its
// variables): reading one KX_BENCH_FTP_MB (default 100) MB file over ftp and ftps (vsftpd) and
// sftp (sshd) with the engine's clients, and with libcurl fetching the same file from the same
// server in the same run (counter rate_vs_curl: the engine's MB/s over curl's); a recursive
// listing of 10,000 files in 100 folders (pyftpdlib: MLSD; vsftpd: LIST with MDTM per file);
// and one FTP trigger check over those 10,000 files with a 100,000-key state file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <curl/curl.h>
#include <fmt/format.h>

#include "connect/ftp/ftp_list_files.hpp"
#include "connect/ftp/remote_file_ops.hpp"
#include "connect/tls/tls_trust.hpp"
#include "nodes/remote/ftp_state_file.hpp"
#include "nodes/remote/ftp_trigger_check.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Measures remote file reads, recursive listings and a trigger check against local servers whose
// settings come from environment variables. The test files are written straight to the server's
// directory on disk and then fetched or listed through the protocol, so the benchmarks need write
// access to that directory. The curl read leaves its time in g_curl_seconds, where the engine read
// of the same protocol picks it up, so the curl benchmark has to run first. A benchmark whose
// server is not configured reports an error instead of a time.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  // Unset and empty variables both come back as an empty string, so callers test with empty().
  return v ? v : "";
}

struct BenchServer {
  FtpConnectionParams params;
  fs::path root;
  bool sftp = false;
  // The path as the server sees it. SFTP gets the full path on disk, FTP one relative to the
  // served root: with root /srv/data, "tree" becomes "/srv/data/tree" or "/tree".
  std::string remote(const std::string& rel) const { return sftp ? (root / rel).string() : "/" + rel; }
};

// "vsftpd", "pyftpd" or "sshd" with the protocol; none when its variables are not set.
std::optional<BenchServer> server(const std::string& name, const std::string& protocol) {
  const std::string prefix = name == "vsftpd" ? "KX_TEST_FTP_" : name == "pyftpd" ? "KX_TEST_PYFTP_" : "KX_TEST_SSH_";
  auto get = [&](const char* key) { return env((prefix + key).c_str()); };
  // Port and password decide whether the server counts as configured; the other variables are
  // taken as they are.
  if (get("PORT").empty() || get("PASSWORD").empty()) return std::nullopt;
  BenchServer s;
  s.params = FtpConnectionParams{protocol, "127.0.0.1", static_cast<std::uint16_t>(std::stoul(get("PORT"))),
                                 get("USER"), get("PASSWORD"), std::nullopt, std::nullopt, 30};
  s.root = name == "sshd" ? get("HOME") : get("ROOT");
  s.sftp = name == "sshd";
  return s;
}

// Writes below the server's root and hands the file and its parent folder to the owner of that
// root. An existing file of the same size is kept without comparing its content, which makes
// repeated setup cheap; new content of unchanged length would therefore not be written.
void put_file(const BenchServer& s, const std::string& rel, const std::string& content) {
  struct stat owner{};
  ::stat(s.root.c_str(), &owner);
  const fs::path target = s.root / rel;
  if (fs::exists(target) && fs::file_size(target) == content.size()) return;
  fs::create_directories(target.parent_path());
  (void)::chown(target.parent_path().c_str(), owner.st_uid, owner.st_gid);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its owner changes.
  std::ofstream(target, std::ios::binary) << content;
  (void)::chown(target.c_str(), owner.st_uid, owner.st_gid);
}

// A HOME whose known_hosts holds the test sshd's key, for the SFTP client.
void trust_ssh_host() {
  // The static initialiser runs once per process, so the folder is made and known_hosts copied on
  // the first call; later calls just set HOME again. The change of HOME stays in force for the
  // rest of the process.
  static const fs::path home = [] {
    fs::path h = fs::temp_directory_path() / fmt::format("kx-bench-home-{}", ::getpid());
    fs::create_directories(h / ".ssh");
    fs::copy_file(env("KX_TEST_SSH_KNOWN_HOSTS"), h / ".ssh/known_hosts", fs::copy_options::overwrite_existing);
    return h;
  }();
  ::setenv("HOME", home.c_str(), 1);
}

std::size_t megabytes() {
  const std::string v = env("KX_BENCH_FTP_MB");
  return v.empty() ? 100 : std::stoull(v);
}

// Seconds of the last successful curl read, keyed by protocol ("ftp", "ftps", "sftp").
std::map<std::string, double> g_curl_seconds;

// Write callback for curl: it must return the number of bytes it was given, since any other count
// makes curl abort the transfer.
std::size_t to_string(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_CurlRead(benchmark::State& state, const char* name, const char* protocol) {
  auto s = server(name, protocol);
  if (!s) return state.SkipWithError("server variables not set");
  const std::size_t bytes = megabytes() << 20;
  put_file(*s, "bench/big.bin", std::string(bytes, 'k'));
  const std::string scheme = std::string(protocol) == "sftp" ? "sftp" : "ftp";
  const std::string url = fmt::format("{}://127.0.0.1:{}{}", scheme, s->params.port, s->remote("bench/big.bin"));
  for (auto _ : state) {
    std::string body;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERPWD, fmt::format("{}:{}", s->params.user, *s->params.password).c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_string);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (std::string(protocol) == "ftps") {
      // The option is read from a variable argument list as a long, hence the cast of the enum.
      curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(h, CURLOPT_CAINFO, env("KX_TEST_CA_FILE").c_str());
    }
    if (s->sftp) curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, env("KX_TEST_SSH_KNOWN_HOSTS").c_str());
    // The clock covers connect, login and transfer but not the option setup. The handle is new in
    // each iteration, so no connection is reused.
    const auto t0 = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(h);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    curl_easy_cleanup(h);
    if (rc != CURLE_OK || body.size() != bytes) return state.SkipWithError(curl_easy_strerror(rc));
    g_curl_seconds[protocol] = seconds;
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = static_cast<double>(megabytes()) / seconds;
  }
}

void BM_EngineRead(benchmark::State& state, const char* name, const char* protocol) {
  auto s = server(name, protocol);
  if (!s) return state.SkipWithError("server variables not set");
  tls_set_ca_file_override(env("KX_TEST_CA_FILE"));
  if (s->sftp) trust_ssh_host();
  const std::size_t bytes = megabytes() << 20;
  put_file(*s, "bench/big.bin", std::string(bytes, 'k'));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto read = read_remote_file(s->params, s->remote("bench/big.bin"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!read || read->size() != bytes) return state.SkipWithError(read ? "short read" : read.error().c_str());
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = static_cast<double>(megabytes()) / seconds;
    // Both reads move the same number of bytes, so the ratio of times is the ratio of rates: 2 s
    // for curl and 1 s here give 2.0. Without a stored curl time the counter is left out.
    if (g_curl_seconds.contains(protocol)) state.counters["rate_vs_curl"] = g_curl_seconds[protocol] / seconds;
  }
}

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

void make_tree(const BenchServer& s) {
  for (int f = 0; f < kFolders; ++f)
    for (int i = 0; i < kFilesPerFolder; ++i) put_file(s, fmt::format("tree/d{:03}/f{:03}.csv", f, i), "id\n1\n");
}

void BM_ListTree(benchmark::State& state, const char* name) {
  auto s = server(name, "ftp");
  if (!s) return state.SkipWithError("server variables not set");
  make_tree(*s);
  for (auto _ : state) {
    auto listed = ftp_list_files(s->params, s->remote("tree"), std::string("*.csv"), true);
    // The count must be exactly 10,000, so a partial listing is not reported as a fast one.
    if (!listed || listed->size() != kFolders * kFilesPerFolder) {
      return state.SkipWithError(listed ? "wrong count" : listed.error().c_str());
    }
  }
  state.counters["entries_per_s"] =
      benchmark::Counter(static_cast<double>(kFolders * kFilesPerFolder), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TriggerCheck(benchmark::State& state) {
  auto s = server("pyftpd", "ftp");
  if (!s) return state.SkipWithError("server variables not set");
  make_tree(*s);
  const fs::path state_file = fs::temp_directory_path() / fmt::format("kx-bench-state-{}.json", ::getpid());
  std::vector<std::string> keys;
  // These paths lie under /old, outside the listed /tree, so the state file is large yet names
  // none of the tree's files; the check is expected to report all 10,000 of them.
  for (int i = 0; i < 100000; ++i) keys.push_back(fmt::format("/old/file{:06}.csv|100|2024-01-01T00:00:00+00:00", i));
  fs::remove(state_file);
  (void)write_ftp_state_file(state_file, keys);
  auto spec = build_node_spec(Json{
      {"props", {{"remotePath", "/tree"}, {"recursive", true}, {"stateFile", state_file.string()}}},
      {"resource",
       {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", s->params.port}, {"user", s->params.user},
        {"password", *s->params.password}}}});
  // Carried from one check to the next. The call below runs once outside the timed loop, so the
  // timed check starts with observations already made.
  FtpObservations seen;
  (void)check_ftp_trigger("bench", *spec, seen);
  for (auto _ : state) {
    auto ready = check_ftp_trigger("bench", *spec, seen);
    if (!ready || ready->size() != kFolders * kFilesPerFolder) {
      return state.SkipWithError(ready ? "wrong count" : ready.error().c_str());
    }
  }
  fs::remove(state_file);
}


// Benchmarks run in the order they are registered, so for each protocol the curl read stands
// before the engine read that divides by its time. Manual time makes SetIterationTime the reported
// figure.
BENCHMARK_CAPTURE(BM_CurlRead, ftp, "vsftpd", "ftp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineRead, ftp, "vsftpd", "ftp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlRead, ftps, "vsftpd", "ftps")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineRead, ftps, "vsftpd", "ftps")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlRead, sftp, "sshd", "sftp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineRead, sftp, "sshd", "sftp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListTree, mlsd_pyftpdlib, "pyftpd")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListTree, list_mdtm_vsftpd, "vsftpd")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriggerCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
