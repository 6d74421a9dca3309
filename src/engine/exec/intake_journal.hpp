// The durable intake journal of a consuming source: what the source acknowledged to
// its sender (a 2xx answer, a broker's acknowledgement) before every sink behind it
// committed it, one file per source in the runs folder ("intake/<key>.intake"). The
// key names the source, not the plan (a webhook server's port and path, a broker's
// client id and subscription), so the next run that opens that source replays the
// entries first, even after the plan was mended; an entry goes once its sinks have
// committed it.
//
// File: one JSON line per entry, {"id": n, "payload": text}, appended and flushed to
// disk before `append` returns; a line cut short by a crash is ignored. Appends that
// come while a flush is under way share the next one (group commit): the disk's
// flushes, not the callers, set the pace. Beside it,
// "<key>.intake.adding" is the record of an addition to a target that completes
// entries (intake_addition.hpp); `open` settles a left one before it reads on.
// "<key>.intake.state" holds the journal's token (random, made at its first open) and
// the next entry id: ids never repeat for a token, even once every entry was released,
// so a sink may record in its own target which (token, id) it has committed. A journal
// without that file (written before it existed) goes on from its highest id.
//
// An entry may carry its delivery key ({"id", "payload", "seen", "at"}); the key moves to
// "<key>.intake.seen" when the entry is released (intake_seen.hpp).
// An entry that failed in several runs is set aside into "<key>.intake.dead" (set_aside).
// "<key>.intake.lock" beside it is held (flock) by the one process that has the journal
// open: an open in another process fails while it lives. The first open in a process
// removes the temporary files a stopped holder left ("<file>.new", ".<file>.tmp-*" of
// the journal's own files); the process's later opens share its hold.
//
// Thread safety: a journal's copies share one state; every operation may be called
// from any thread (one lock per journal).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/intake_seen.hpp"

namespace kx {

struct IntakeEntry {
  std::uint64_t id = 0;
  std::string payload;
  std::string seen;  // its delivery key (intake_seen.hpp); empty: none
  std::uint64_t at_ms = 0;
};

// What is known of an entry's failed writes: the runs that failed on it, when, and the
// last error.
struct IntakeFailures {
  std::uint64_t runs = 0;
  std::uint64_t first_ms = 0;
  std::uint64_t last_ms = 0;
  std::string error;
};

// An entry set aside into the dead-letter file.
struct IntakeDeadLetter {
  IntakeEntry entry;
  IntakeFailures failures;
};

class IntakeJournal {
public:
  // Opens (creating the folder when missing) the journal of `key` in `dir`. The
  // delivery keys of the last `seen_window_sec` seconds are kept (0: none).
  static std::expected<IntakeJournal, std::string> open(const std::filesystem::path& dir, std::string_view key,
                                                        std::uint64_t seen_window_sec = 0);

  // The entries found at open, oldest first: to be replayed before anything new
  // (release leaves this list as it was).
  const std::vector<IntakeEntry>& pending() const;
  // Adds an entry; on success it is on disk. Blocks until the flush that holds it ends.
  // `seen`: its delivery key, kept (with the entry, then beside it) within the window.
  std::expected<std::uint64_t, std::string> append(std::string_view payload, std::string_view seen = {}) const;
  // The delivery keys found at open that are within the window, those of the pending
  // entries among them, oldest first.
  std::vector<SeenKey> seen_at_open() const;
  // The flushes appends have made, and the highest id the last one held.
  std::uint64_t sync_count() const;
  std::uint64_t synced_through() const;
  // Drops every entry, those found at open included: their sinks have committed them.
  std::expected<void, std::string> release_all() const;
  // Drops the entries of `ids`, those found at open among them: their sinks have
  // committed them. The file is rewritten with the rest in one step (a crash leaves
  // either the old file or the new one).
  std::expected<void, std::string> release(std::span<const std::uint64_t> ids) const;
  // This run failed to write the entries of `ids` (each counted once per run), kept in
  // "<key>.intake.failed" until they are released or set aside.
  std::expected<void, std::string> note_failed(std::span<const std::uint64_t> ids, std::string_view error) const;
  // Moves the pending entries that failed in at least `runs` runs (0: none) out of the
  // journal into "<key>.intake.dead", one JSON line each {"id", "payload", "error",
  // "failed_runs", "first_failed_at", "last_failed_at", "set_aside_at"} (times in RFC
  // 3339, UTC); they leave pending() and are not replayed. Gives those moved.
  std::expected<std::vector<IntakeDeadLetter>, std::string> set_aside(std::uint64_t runs) const;
  const std::filesystem::path& path() const;
  // The key the journal was opened with, and its token (32 hex digits).
  const std::string& key() const;
  const std::string& token() const;

private:
  struct Batch;
  struct State;
  void wait_idle(std::unique_lock<std::mutex>& lock) const;
  // Writes the next id to the state file once it is past what the file holds (under the
  // state's lock, or before the journal is shared).
  static std::expected<void, std::string> keep_next_id(State& state);
  static std::expected<void, std::string> read_failures(State& state);
  explicit IntakeJournal(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The folder of the intake journals: "intake" in the runs folder.
std::filesystem::path intake_journal_dir();
// The journal files in a folder hold an entry's payload per line; the dead-letter and
// failure files sit beside them.
std::filesystem::path intake_dead_letter_path(const std::filesystem::path& journal_file);
std::filesystem::path intake_failures_path(const std::filesystem::path& journal_file);

// What a folder of journals holds, per key with a journal or a dead-letter file, by key.
struct IntakeJournalSummary {
  std::string key;
  std::filesystem::path file;
  std::uint64_t pending = 0;       // entries to be replayed
  std::uint64_t dead_letters = 0;  // lines in the dead-letter file
};
std::vector<IntakeJournalSummary> intake_journal_summaries(const std::filesystem::path& dir);
// Puts the dead letters of `key` back into its journal as new entries (the next run
// replays them first) and removes the dead-letter file; gives how many. Fails while a
// running process holds the journal.
std::expected<std::uint64_t, std::string> requeue_dead_letters(const std::filesystem::path& dir, std::string_view key);

}  // namespace kx
