/*
 * Polls a sink's folder until enough stored messages contain a token, then loads each one with its
 * envelope and, if asked, a parsed form. Parsing is handed to a short Python script that gets all
 * the files at once and prints one JSON array. Results are matched to files by position, so the
 * same sorted set of paths drives both the command line and the loop that fills the mails.
 */
#include "support/mail_capture.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

#include "engine/text/ascii_text.hpp"

namespace kx::testing_util {
namespace {

// walk() also yields the multipart containers, which are skipped so that only leaves are listed.
// Text with a filename counts as an attachment and goes out as base64, which keeps its bytes
// exact.
constexpr const char* kReader = R"PY(
import base64, email, email.policy, json, sys
def tree(p):
    t = p.get_content_type()
    return t + "(" + ",".join(tree(c) for c in p.iter_parts()) + ")" if p.is_multipart() else t
def read(path):
    m = email.message_from_binary_file(open(path, "rb"), policy=email.policy.default)
    parts = []
    for p in m.walk():
        if p.is_multipart():
            continue
        d = {"type": p.get_content_type(), "filename": p.get_filename()}
        if p.get_content_maintype() == "text" and p.get_filename() is None:
            d["text"] = p.get_content()
        else:
            d["base64"] = base64.b64encode(p.get_payload(decode=True) or b"").decode()
        parts.append(d)
    return {"headers": [[k, str(v)] for k, v in m.items()], "tree": tree(m), "parts": parts}
print(json.dumps([read(path) for path in sys.argv[1:]]))
)PY";

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One parse per file, in order; one Python start for all of them.
Json parse_with_python(const std::set<std::filesystem::path>& emls) {
  // The process id keeps test processes running side by side from sharing a script file.
  const auto script = std::filesystem::temp_directory_path() / fmt::format("kx_mail_reader_{}.py", ::getpid());
  // The temporary stream is closed at the end of this statement, so the script is fully written
  // before Python starts.
  std::ofstream(script) << kReader;
  std::string command = fmt::format("python3 '{}'", script.string());
  for (const auto& eml : emls) command += fmt::format(" '{}'", eml.string());
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  std::error_code ec;
  std::filesystem::remove(script, ec);
  // With exceptions off, empty or broken output gives a discarded value, which the caller's
  // is_array() check turns away.
  return Json::parse(out, nullptr, false);
}

}  // namespace

std::optional<std::vector<CapturedMail>> captured_mails(const std::string& maildir, const std::string& sink,
                                                        const std::string& token, std::size_t count,
                                                        std::chrono::milliseconds timeout, bool parse) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::filesystem::path dir = std::filesystem::path(maildir) / sink;
  for (;;) {
    // Rebuilt on every pass and sorted by path, so the mails come back in file name order.
    std::set<std::filesystem::path> found;
    std::error_code ec;
    // With the error code, a folder that does not exist yet counts as empty and the wait goes on.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".eml") continue;
      if (read_file(entry.path()).find(token) != std::string::npos) found.insert(entry.path());
    }
    // More than count matches are all returned, not cut down to count.
    if (found.size() >= count) {
      std::vector<CapturedMail> mails;
      const Json parsed = parse ? parse_with_python(found) : Json();
      for (const auto& path : found) {
        CapturedMail m;
        m.raw = read_file(path);
        auto meta = path;
        // replace_extension changes the path in place, hence the copy: "a.eml" becomes "a.json"
        // beside it.
        m.envelope = Json::parse(read_file(meta.replace_extension(".json")), nullptr, false);
        // Before the push_back, mails.size() is the index of the current file. If the sizes
        // differ, no result is assigned, as positions could no longer be relied on.
        if (parsed.is_array() && parsed.size() == found.size()) m.parsed = parsed[mails.size()];
        mails.push_back(std::move(m));
      }
      return mails;
    }
    // Checked after the scan, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<std::string> mail_header(const CapturedMail& mail, std::string_view name) {
  // Covers both a mail loaded without parsing and one whose parse failed.
  if (!mail.parsed.is_object()) return std::nullopt;
  for (const Json& h : mail.parsed["headers"])
    if (ascii_iequals(h[0].get<std::string>(), name)) return h[1].get<std::string>();
  return std::nullopt;
}

// Zero padding gives eight hex digits each time: prefix "reset" and the number 31 make
// "reset-0000001f".
std::string mail_token(std::string_view prefix) { return fmt::format("{}-{:08x}", prefix, randombytes_random()); }

}  // namespace kx::testing_util
