// The delivery keys an intake journal's source has taken within a time window, kept
// durably beside the journal ("<key>.intake.seen"), so that a sender's retry after a
// restart is known as a duplicate. A key is first kept in its journal entry (in the
// flush that answers it); when the entry is released its key moves here. One JSON line
// per key, {"key": text, "at": ms since the Unix epoch}, oldest first; a line a crash
// cut short is ignored. Keys older than the window are dropped as they are read and
// added, and the file is rewritten with the rest once it holds more than twice their
// number (plus a margin): its size follows the keys taken within the window.
// Plain record and free functions; the journal calls them under its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace kx {

struct SeenKey {
  std::string key;
  std::uint64_t at_ms = 0;
};

struct SeenKeys {
  std::filesystem::path file;
  std::uint64_t window_ms = 0;  // 0: nothing is kept
  std::deque<SeenKey> live;     // within the window, oldest first
  std::uint64_t lines = 0;      // lines in the file
};

inline constexpr std::uint64_t kSeenFileMargin = 1024;

// The file beside the journal file.
std::filesystem::path seen_keys_path(const std::filesystem::path& journal_file);
// Reads the keys taken within `window_sec` before `now_ms`; the file is rewritten
// without the older ones when it held any.
std::expected<SeenKeys, std::string> read_seen_keys(const std::filesystem::path& file, std::uint64_t window_sec,
                                                    std::uint64_t now_ms);
// Adds `keys` (on disk when it returns), drops those older than the window, and
// rewrites the file once it is more than twice as long as what it keeps.
std::expected<void, std::string> add_seen_keys(SeenKeys& seen, std::span<const SeenKey> keys, std::uint64_t now_ms);

}  // namespace kx
