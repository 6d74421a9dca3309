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
#include <condition_variable>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "engine/exec/intake_addition.hpp"
#include "engine/exec/run_log.hpp"
#include "engine/exec/synced_file.hpp"
#include "engine/json/json.hpp"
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
  const std::uint64_t now_ms = wall_clock_ms();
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
    entry.at_ms = wall_clock_ms();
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
  if (auto added = add_seen_keys(state_->seen, keys, wall_clock_ms()); !added) return added;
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
  if (auto added = add_seen_keys(state_->seen, seen_keys_of(leaving), wall_clock_ms()); !added) return added;
  // The ids leaving the file are not given again.
  if (auto kept = keep_next_id(*state_); !kept) return kept;
  if (auto replaced = replace_synced(state_->path, text); !replaced) return replaced;
  state_->live = std::move(live);
  return {};
}

std::filesystem::path intake_journal_dir() { return runs_directory() / "intake"; }

}  // namespace kx
