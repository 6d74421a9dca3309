#include "engine/exec/intake_journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "engine/exec/intake_addition.hpp"
#include "engine/exec/run_event.hpp"
#include "engine/exec/run_log.hpp"
#include "engine/exec/synced_file.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/json/json.hpp"
#include "engine/text/hex_text.hpp"
#include "platform/atomic_file.hpp"

namespace kx {

// The entries appended while no flush was free, written and flushed together by the
// first of their callers to find the journal idle.
struct IntakeJournal::Batch {
  std::string text;
  std::vector<IntakeEntry> entries;
  bool done = false;
  std::string error;  // empty: on disk
};

struct IntakeJournalLock;

struct IntakeJournal::State {
  std::shared_ptr<IntakeJournalLock> lock;  // held while any copy lives
  std::mutex mutex;
  std::condition_variable flushed;
  bool writing = false;                  // a batch is being written and flushed
  std::shared_ptr<Batch> open_batch;     // the batch new entries join
  std::uint64_t sync_count = 0;          // the batches flushed to disk
  std::uint64_t synced_through = 0;      // the highest id a completed flush holds
  std::filesystem::path path;
  std::string key;
  std::string token;
  std::uint64_t next_on_disk = 0;  // the next id the state file holds
  std::vector<IntakeEntry> pending;
  std::vector<IntakeEntry> live;  // found at open or appended since, not yet released
  SeenKeys seen;
  std::vector<SeenKey> seen_at_open;
  std::map<std::uint64_t, IntakeFailures> failures;  // of entries not yet released
  std::set<std::uint64_t> failed_this_run;
  std::uint64_t next_id = 1;
};

namespace {

std::string entry_line(const IntakeEntry& e) {
  Json line{{"id", e.id}, {"payload", e.payload}};
  if (!e.seen.empty()) {
    line["seen"] = e.seen;
    line["at"] = e.at_ms;
  }
  return line.dump() + "\n";
}

std::vector<SeenKey> seen_keys_of(const std::vector<IntakeEntry>& entries) {
  std::vector<SeenKey> keys;
  for (const IntakeEntry& e : entries)
    if (!e.seen.empty()) keys.push_back(SeenKey{e.seen, e.at_ms});
  return keys;
}

// A file name for the key: letters, digits, '-' and '.' kept, every other byte as "_xx".
std::string file_name_of(std::string_view key) {
  std::string name;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '.') name += static_cast<char>(c);
    else name += fmt::format("_{:02x}", c);
  }
  return name + ".intake";
}

std::string errno_text(int error) { return std::strerror(error); }

// The journal's files besides the journal itself: what a stopped process may have left a
// temporary copy of.
constexpr std::string_view kJournalFiles[] = {"", ".state", ".adding", ".seen", ".failed", ".dead"};

// Removes the temporary files a stopped holder of the journal left while it replaced one
// of the journal's files: "<file>.new" and write_file_atomically's ".<file>.tmp-XXXXXX".
void remove_left_temporaries(const std::filesystem::path& journal_file) {
  const std::string name = journal_file.filename().string();
  std::error_code ec;
  for (const auto& found : std::filesystem::directory_iterator(journal_file.parent_path(), ec)) {
    std::error_code kind;
    // Only plain files: a link or a folder of that name is not one of ours.
    if (found.symlink_status(kind).type() != std::filesystem::file_type::regular) continue;
    const std::string other = found.path().filename().string();
    for (std::string_view suffix : kJournalFiles) {
      const std::string file = name + std::string(suffix);
      if (other == file + ".new" || is_atomic_write_temporary(other, file)) {
        std::error_code removed;
        std::filesystem::remove(found.path(), removed);
        break;
      }
    }
  }
}

std::filesystem::path state_path(const std::filesystem::path& journal_file) {
  std::filesystem::path path = journal_file;
  path += ".state";
  return path;
}

std::string new_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
  return token;
}

bool is_token(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string utc_text(std::uint64_t ms) {
  return utc_rfc3339(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

std::string failure_line(std::uint64_t id, std::string_view error, std::uint64_t at_ms) {
  return Json{{"id", id}, {"error", std::string(error)}, {"at", at_ms}}.dump() + "\n";
}

}  // namespace

// The process's hold on one journal: "<name>.lock" beside it under flock, shared by every
// open of that journal in this process and let go when the last one ends (or the
// process does). Two processes never hold one journal.
struct IntakeJournalLock {
  std::string path;
  ~IntakeJournalLock();
};

namespace {

struct HeldJournal {
  int fd = -1;
  int users = 0;
};

struct HeldJournals {
  std::mutex mutex;
  std::map<std::string, HeldJournal> by_path;
};

HeldJournals& held_journals() {
  static auto* held = new HeldJournals;
  return *held;
}

struct TakenLock {
  std::shared_ptr<IntakeJournalLock> lock;
  bool first = false;  // no other open of this process held it
};

std::expected<TakenLock, std::string> take_journal_lock(const std::filesystem::path& journal_file) {
  std::filesystem::path lock_file = journal_file;
  lock_file += ".lock";
  HeldJournals& held = held_journals();
  std::lock_guard guard(held.mutex);
  HeldJournal& entry = held.by_path[lock_file.string()];
  const bool first = entry.users == 0;
  if (first) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno;
      ::close(fd);
    }
    if (error != 0) {
      held.by_path.erase(lock_file.string());
      if (error == EWOULDBLOCK)
        return std::unexpected(fmt::format(
            "the intake journal '{}' is in use by another process (a runner or studio serving the same source)",
            journal_file.string()));
      return std::unexpected(fmt::format("cannot lock '{}': {}", lock_file.string(), errno_text(error)));
    }
    entry.fd = fd;
  }
  ++entry.users;
  auto lock = std::make_shared<IntakeJournalLock>();
  lock->path = lock_file.string();
  return TakenLock{std::move(lock), first};
}

}  // namespace

IntakeJournalLock::~IntakeJournalLock() {
  HeldJournals& held = held_journals();
  std::lock_guard guard(held.mutex);
  auto it = held.by_path.find(path);
  if (it == held.by_path.end() || --it->second.users > 0) return;
  ::close(it->second.fd);
  held.by_path.erase(it);
}

// The failures noted for the pending entries; lines of entries no longer there go.
std::expected<void, std::string> IntakeJournal::read_failures(State& state) {
  const std::filesystem::path file = intake_failures_path(state.path);
  std::ifstream in(file);
  if (!in) return {};
  std::set<std::uint64_t> pending;
  for (const IntakeEntry& e : state.pending) pending.insert(e.id);
  std::string line;
  std::uint64_t lines = 0;
  std::uint64_t kept = 0;
  std::string text;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++lines;
    auto parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_object()) continue;
    const std::uint64_t id = parsed.value("id", std::uint64_t{0});
    const std::uint64_t at = parsed.value("at", std::uint64_t{0});
    if (!pending.contains(id)) continue;
    IntakeFailures& f = state.failures[id];
    ++f.runs;
    if (f.first_ms == 0) f.first_ms = at;
    f.last_ms = at;
    f.error = parsed.value("error", std::string());
    text += line + "\n";
    ++kept;
  }
  in.close();
  if (kept == lines) return {};
  return replace_synced(file, text);
}

std::expected<void, std::string> IntakeJournal::keep_next_id(State& state) {
  if (state.next_on_disk >= state.next_id) return {};
  const std::string text = Json{{"token", state.token}, {"next_id", state.next_id}}.dump() + "\n";
  if (auto ok = replace_synced(state_path(state.path), text); !ok) return ok;
  state.next_on_disk = state.next_id;
  return {};
}

std::expected<IntakeJournal, std::string> IntakeJournal::open(const std::filesystem::path& dir, std::string_view key,
                                                              std::uint64_t seen_window_sec) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create the folder '{}': {}", dir.string(), ec.message()));
  auto state = std::make_shared<State>();
  state->path = dir / file_name_of(key);
  state->key = std::string(key);
  auto taken = take_journal_lock(state->path);
  if (!taken) return std::unexpected(std::move(taken.error()));
  state->lock = std::move(taken->lock);
  // Only a first holder finds what a stopped one left; this process's other opens of the
  // journal may be writing theirs.
  if (taken->first) remove_left_temporaries(state->path);
  {
    std::ifstream kept(state_path(state->path));
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_object()) {
      auto token = parsed.find("token");
      auto next = parsed.find("next_id");
      if (token != parsed.end() && token->is_string() && is_token(token->get<std::string>()) && next != parsed.end() &&
          next->is_number_unsigned()) {
        state->token = token->get<std::string>();
        state->next_id = std::max<std::uint64_t>(next->get<std::uint64_t>(), 1);
        state->next_on_disk = state->next_id;
      }
    }
  }
  if (state->token.empty()) state->token = new_token();
  std::ifstream in(state->path);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) continue;  // cut short by a crash
    auto id = parsed.find("id");
    auto payload = parsed.find("payload");
    if (id == parsed.end() || !id->is_number_unsigned() || payload == parsed.end() || !payload->is_string()) continue;
    IntakeEntry entry{id->get<std::uint64_t>(), payload->get<std::string>(), {}, 0};
    auto seen = parsed.find("seen");
    auto at = parsed.find("at");
    if (seen != parsed.end() && seen->is_string() && at != parsed.end() && at->is_number_unsigned()) {
      entry.seen = seen->get<std::string>();
      entry.at_ms = at->get<std::uint64_t>();
    }
    state->next_id = std::max(state->next_id, entry.id + 1);
    state->pending.push_back(std::move(entry));
  }
  // An addition a crash interrupted is settled first: made, its entries go; not
  // made or cut back, they stay to be replayed.
  const std::filesystem::path record = intake_addition_path(state->path);
  auto settled = settle_intake_addition(record);
  if (!settled) return std::unexpected(std::move(settled.error()));
  const std::vector<std::uint64_t>& made = settled->entry_ids;
  std::erase_if(state->pending,
                [&made](const IntakeEntry& e) { return std::find(made.begin(), made.end(), e.id) != made.end(); });
  state->live = state->pending;
  if (auto read = read_failures(*state); !read) return std::unexpected(std::move(read.error()));
  const std::uint64_t now_ms = unix_millis_now();
  auto seen = read_seen_keys(seen_keys_path(state->path), seen_window_sec, now_ms);
  if (!seen) return std::unexpected(std::move(seen.error()));
  state->seen = std::move(*seen);
  state->seen_at_open.assign(state->seen.live.begin(), state->seen.live.end());
  for (const SeenKey& k : seen_keys_of(state->pending))
    if (state->seen.window_ms != 0 && k.at_ms + state->seen.window_ms > now_ms) state->seen_at_open.push_back(k);
  std::stable_sort(state->seen_at_open.begin(), state->seen_at_open.end(),
                   [](const SeenKey& a, const SeenKey& b) { return a.at_ms < b.at_ms; });
  if (auto kept = keep_next_id(*state); !kept) return std::unexpected(std::move(kept.error()));
  IntakeJournal journal(std::move(state));
  if (settled->found == AdditionFound::Made)
    if (auto released = journal.release(made); !released) return std::unexpected(std::move(released.error()));
  if (auto dropped = drop_intake_addition(record); !dropped) return std::unexpected(std::move(dropped.error()));
  return journal;
}

const std::vector<IntakeEntry>& IntakeJournal::pending() const { return state_->pending; }

const std::filesystem::path& IntakeJournal::path() const { return state_->path; }

const std::string& IntakeJournal::key() const { return state_->key; }

const std::string& IntakeJournal::token() const { return state_->token; }

std::expected<std::uint64_t, std::string> IntakeJournal::append(std::string_view payload, std::string_view seen) const {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t id = state_->next_id++;
  if (!state_->open_batch) state_->open_batch = std::make_shared<Batch>();
  const std::shared_ptr<Batch> batch = state_->open_batch;
  IntakeEntry entry{id, std::string(payload), {}, 0};
  if (state_->seen.window_ms != 0 && !seen.empty()) {
    entry.seen = std::string(seen);
    entry.at_ms = unix_millis_now();
  }
  // A line that starts a fresh one, so that a line a crash cut short stays alone.
  batch->text += "\n" + entry_line(entry);
  batch->entries.push_back(std::move(entry));
  while (!batch->done) {
    if (state_->writing) {
      state_->flushed.wait(lock);
      continue;
    }
    // This caller writes the open batch, its own entry among them, for everyone in it.
    std::shared_ptr<Batch> taken = std::move(state_->open_batch);
    state_->writing = true;
    lock.unlock();
    auto written = append_synced(state_->path, taken->text);
    lock.lock();
    state_->writing = false;
    taken->done = true;
    if (!written) {
      taken->error = std::move(written.error());
    } else {
      ++state_->sync_count;
      state_->synced_through = taken->entries.back().id;
      for (IntakeEntry& e : taken->entries) state_->live.push_back(std::move(e));
    }
    taken->text.clear();
    state_->flushed.notify_all();
  }
  if (!batch->error.empty()) return std::unexpected(batch->error);
  return id;
}

std::vector<SeenKey> IntakeJournal::seen_at_open() const { return state_->seen_at_open; }

std::uint64_t IntakeJournal::sync_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sync_count;
}

std::uint64_t IntakeJournal::synced_through() const {
  std::lock_guard lock(state_->mutex);
  return state_->synced_through;
}

// Waits until no batch is being written: a release rewrites the file, and an append
// in flight would go to the file it replaces.
void IntakeJournal::wait_idle(std::unique_lock<std::mutex>& lock) const {
  state_->flushed.wait(lock, [this] { return !state_->writing; });
}

std::expected<void, std::string> IntakeJournal::release_all() const {
  std::unique_lock lock(state_->mutex);
  wait_idle(lock);
  if (auto kept = keep_next_id(*state_); !kept) return kept;
  // The delivery keys are kept beside the journal before their entries leave it.
  const std::vector<SeenKey> keys = seen_keys_of(state_->live);
  if (auto added = add_seen_keys(state_->seen, keys, unix_millis_now()); !added) return added;
  std::error_code ec;
  std::filesystem::remove(state_->path, ec);
  if (ec) return std::unexpected(fmt::format("cannot remove '{}': {}", state_->path.string(), ec.message()));
  state_->pending.clear();
  state_->live.clear();
  return {};
}

std::expected<void, std::string> IntakeJournal::release(std::span<const std::uint64_t> ids) const {
  std::unique_lock lock(state_->mutex);
  wait_idle(lock);
  std::vector<IntakeEntry> live;
  std::vector<IntakeEntry> leaving;
  for (const IntakeEntry& e : state_->live)
    (std::find(ids.begin(), ids.end(), e.id) != ids.end() ? leaving : live).push_back(e);
  std::string text;
  for (const IntakeEntry& e : live) text += entry_line(e);
  // The delivery keys are kept beside the journal before their entries leave it.
  if (auto added = add_seen_keys(state_->seen, seen_keys_of(leaving), unix_millis_now()); !added) return added;
  // The ids leaving the file are not given again.
  if (auto kept = keep_next_id(*state_); !kept) return kept;
  if (auto replaced = replace_synced(state_->path, text); !replaced) return replaced;
  state_->live = std::move(live);
  return {};
}

std::expected<void, std::string> IntakeJournal::note_failed(std::span<const std::uint64_t> ids,
                                                            std::string_view error) const {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t now_ms = unix_millis_now();
  std::string text;
  std::vector<std::uint64_t> noted;
  for (std::uint64_t id : ids) {
    const bool live = std::any_of(state_->live.begin(), state_->live.end(), [id](const IntakeEntry& e) { return e.id == id; });
    if (!live || !state_->failed_this_run.insert(id).second) continue;
    text += failure_line(id, error, now_ms);
    noted.push_back(id);
  }
  if (text.empty()) return {};
  if (auto appended = append_synced(intake_failures_path(state_->path), text); !appended) return appended;
  for (std::uint64_t id : noted) {
    IntakeFailures& f = state_->failures[id];
    ++f.runs;
    if (f.first_ms == 0) f.first_ms = now_ms;
    f.last_ms = now_ms;
    f.error = std::string(error);
  }
  return {};
}

std::expected<std::vector<IntakeDeadLetter>, std::string> IntakeJournal::set_aside(std::uint64_t runs) const {
  std::unique_lock lock(state_->mutex);
  wait_idle(lock);
  std::vector<IntakeDeadLetter> moved;
  if (runs == 0) return moved;
  for (const IntakeEntry& e : state_->pending) {
    auto f = state_->failures.find(e.id);
    if (f != state_->failures.end() && f->second.runs >= runs) moved.push_back(IntakeDeadLetter{e, f->second});
  }
  if (moved.empty()) return moved;
  const std::uint64_t now_ms = unix_millis_now();
  std::string text;
  std::vector<SeenKey> keys;
  for (const IntakeDeadLetter& d : moved) {
    text += Json{{"id", d.entry.id},
                 {"payload", d.entry.payload},
                 {"error", d.failures.error},
                 {"failed_runs", d.failures.runs},
                 {"first_failed_at", utc_text(d.failures.first_ms)},
                 {"last_failed_at", utc_text(d.failures.last_ms)},
                 {"set_aside_at", utc_text(now_ms)}}
                .dump() +
            "\n";
    if (!d.entry.seen.empty()) keys.push_back(SeenKey{d.entry.seen, d.entry.at_ms});
  }
  // In the dead-letter file first: a crash after it leaves the entry in both, and the
  // next open sets it aside again (a second line for the same id).
  if (auto appended = append_synced(intake_dead_letter_path(state_->path), text); !appended)
    return std::unexpected(std::move(appended.error()));
  if (auto added = add_seen_keys(state_->seen, keys, now_ms); !added) return std::unexpected(std::move(added.error()));
  const auto is_moved = [&moved](const IntakeEntry& e) {
    return std::any_of(moved.begin(), moved.end(), [&e](const IntakeDeadLetter& d) { return d.entry.id == e.id; });
  };
  std::vector<IntakeEntry> live = state_->live;
  std::erase_if(live, is_moved);
  std::string rest;
  for (const IntakeEntry& e : live) rest += entry_line(e);
  if (auto replaced = replace_synced(state_->path, rest); !replaced) return std::unexpected(std::move(replaced.error()));
  state_->live = std::move(live);
  std::erase_if(state_->pending, is_moved);
  for (const IntakeDeadLetter& d : moved) state_->failures.erase(d.entry.id);
  return moved;
}

std::filesystem::path intake_journal_dir() { return runs_directory() / "intake"; }

std::filesystem::path intake_dead_letter_path(const std::filesystem::path& journal_file) {
  std::filesystem::path path = journal_file;
  path += ".dead";
  return path;
}

std::filesystem::path intake_failures_path(const std::filesystem::path& journal_file) {
  std::filesystem::path path = journal_file;
  path += ".failed";
  return path;
}

namespace {

// The key of a journal file name (file_name_of backwards); none for another name.
std::optional<std::string> key_of_file_name(std::string_view name) {
  if (!name.ends_with(".intake")) return std::nullopt;
  name.remove_suffix(7);
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '_') {
      key += name[i];
      continue;
    }
    const auto byte = i + 2 < name.size() ? hex_text_to_bytes(name.substr(i + 1, 2)) : std::nullopt;
    if (!byte) return std::nullopt;
    key += static_cast<char>(byte->front());
    i += 2;
  }
  return key;
}

// The JSON objects of a file of JSON lines; a line a crash cut short is left out.
std::vector<Json> json_objects_of(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = Json::parse(line, nullptr, false);
    if (parsed.is_object()) out.push_back(std::move(parsed));
  }
  return out;
}

}  // namespace

std::vector<IntakeJournalSummary> intake_journal_summaries(const std::filesystem::path& dir) {
  std::map<std::string, IntakeJournalSummary> by_key;
  std::error_code ec;
  for (const auto& found : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = found.path().filename().string();
    const bool dead = name.ends_with(".intake.dead");
    if (dead) name.resize(name.size() - 5);
    const std::optional<std::string> key = key_of_file_name(name);
    if (!key) continue;
    IntakeJournalSummary& summary = by_key[*key];
    summary.key = *key;
    summary.file = dir / name;
    const std::uint64_t count = json_objects_of(found.path()).size();
    (dead ? summary.dead_letters : summary.pending) = count;
  }
  std::vector<IntakeJournalSummary> out;
  for (auto& [key, summary] : by_key)
    if (summary.pending > 0 || summary.dead_letters > 0) out.push_back(std::move(summary));
  return out;
}

std::expected<std::uint64_t, std::string> requeue_dead_letters(const std::filesystem::path& dir, std::string_view key) {
  const std::string given(key);
  const std::string journal_key = key_of_file_name(given).value_or(given);
  const std::filesystem::path dead = intake_dead_letter_path(dir / file_name_of(journal_key));
  if (!std::filesystem::exists(dead))
    return std::unexpected(fmt::format("no dead letters for '{}' ({} is not there)", journal_key, dead.string()));
  auto journal = IntakeJournal::open(dir, journal_key);
  if (!journal) return std::unexpected(std::move(journal.error()));
  std::uint64_t count = 0;
  for (const Json& letter : json_objects_of(dead)) {
    auto payload = letter.find("payload");
    if (payload == letter.end() || !payload->is_string()) continue;
    if (auto appended = journal->append(payload->get<std::string>()); !appended)
      return std::unexpected(std::move(appended.error()));
    ++count;
  }
  // Once they are all in the journal: a crash before this line requeues them twice.
  std::error_code ec;
  std::filesystem::remove(dead, ec);
  if (ec) return std::unexpected(fmt::format("cannot remove '{}': {}", dead.string(), ec.message()));
  return count;
}

}  // namespace kx
