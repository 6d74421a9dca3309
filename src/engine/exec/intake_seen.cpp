/*
 * Holds recent keys in a list and mirrors them in a file of JSON lines. Reading filters and sorts
 * the file's keys into `live`; adding extends both and then trims the list from its front. `lines`
 * counts what the file holds, so its distance from the size of `live` tells when a rewrite pays.
 * Nothing here locks: calls on one SeenKeys must not overlap.
 */
#include "engine/exec/intake_seen.hpp"

#include <algorithm>
#include <fstream>

#include "engine/exec/synced_file.hpp"
#include "engine/json/json.hpp"

namespace kx {
namespace {

std::string seen_line(const SeenKey& k) { return Json{{"key", k.key}, {"at", k.at_ms}}.dump() + "\n"; }

// A key goes at the very moment its age reaches the window: with 60000 ms, one taken at 1000 is
// live at 60999 and expired at 61000.
bool expired(const SeenKeys& seen, const SeenKey& k, std::uint64_t now_ms) {
  return seen.window_ms == 0 || k.at_ms + seen.window_ms <= now_ms;
}

std::expected<void, std::string> rewrite(SeenKeys& seen) {
  std::string text;
  for (const SeenKey& k : seen.live) text += seen_line(k);
  if (auto replaced = replace_synced(seen.file, text); !replaced) return replaced;
  // Set only after the replacement succeeded; after a failure the old count stands, so a later add
  // tries the rewrite again.
  seen.lines = seen.live.size();
  return {};
}

}  // namespace

std::filesystem::path seen_keys_path(const std::filesystem::path& journal_file) {
  std::filesystem::path path = journal_file;
  path += ".seen";
  return path;
}

std::expected<SeenKeys, std::string> read_seen_keys(const std::filesystem::path& file, std::uint64_t window_sec,
                                                    std::uint64_t now_ms) {
  SeenKeys seen{file, window_sec * 1000, {}, 0};
  // Without a window nothing is kept, and the file stays as it is for an open with one
  // (the requeue command opens a journal so).
  if (seen.window_ms == 0) return seen;
  std::ifstream in(file);
  std::string line;
  std::uint64_t found = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Counted before parsing, so an unreadable line also makes `found` exceed the live keys and is
    // cleared from the file below.
    ++found;
    auto parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_object()) continue;  // cut short by a crash
    auto key = parsed.find("key");
    auto at = parsed.find("at");
    if (key == parsed.end() || !key->is_string() || at == parsed.end() || !at->is_number_unsigned()) continue;
    SeenKey k{key->get<std::string>(), at->get<std::uint64_t>()};
    if (!expired(seen, k, now_ms)) seen.live.push_back(std::move(k));
  }
  // add_seen_keys drops expired keys from the front only, which relies on this order by time.
  std::stable_sort(seen.live.begin(), seen.live.end(),
                   [](const SeenKey& a, const SeenKey& b) { return a.at_ms < b.at_ms; });
  seen.lines = found;
  if (found > seen.live.size()) {
    if (seen.live.empty()) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      seen.lines = 0;
    } else if (auto rewritten = rewrite(seen); !rewritten) {
      return std::unexpected(std::move(rewritten.error()));
    }
  }
  return seen;
}

std::expected<void, std::string> add_seen_keys(SeenKeys& seen, std::span<const SeenKey> keys, std::uint64_t now_ms) {
  std::string text;
  for (const SeenKey& k : keys) {
    if (expired(seen, k, now_ms)) continue;
    text += seen_line(k);
    seen.live.push_back(k);
  }
  if (!text.empty()) {
    if (auto appended = append_synced(seen.file, text); !appended) return appended;
    // JSON escapes a newline inside a key, so each newline counted here is one key's line.
    seen.lines += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  }
  while (!seen.live.empty() && expired(seen, seen.live.front(), now_ms)) seen.live.pop_front();
  // With 100 live keys the rewrite comes once the file passes 1224 lines; the margin spares a
  // short list from being rewritten at nearly every add.
  if (seen.lines > 2 * seen.live.size() + kSeenFileMargin) return rewrite(seen);
  return {};
}

}  // namespace kx
