/*
 * Records each transaction group's branches and commit decision in a journal file, and finds the
 * journals whose writer is gone. Next to each journal is a lock file, and the flock on it, not the
 * file's existence, tells whether a writer is alive: the kernel drops it when the process ends.
 * XaJournal::create takes the lock before the first write, and remove deletes both files once the
 * group is settled. A journal that is dropped without remove stays on disk, and xa_journal_scan
 * hands it out as a claim that holds the same lock.
 */
#include "engine/exec/xa_journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "engine/json/json.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/json/json_writer.hpp"
#include "platform/atomic_file.hpp"

namespace kx {
namespace {

constexpr std::string_view kJournalSuffix = ".xa-journal";
constexpr std::string_view kLockSuffix = ".xa-lock";

// The lock file opened and locked; -1 when another process holds it (`busy`) or it
// cannot be opened (`error`).
int lock_file(const std::filesystem::path& lock, bool* busy, std::string* error) {
  // O_CLOEXEC matters for the lock: a descriptor inherited across exec would keep it held after
  // this process closed its own.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Tells a live holder from a real failure; the caller reports only the latter. `busy` is
    // written just on this path, so the caller must set it to false beforehand. The errno text is
    // taken before close, which may change errno.
    if (busy) *busy = errno == EWOULDBLOCK;
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string* text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// The keys and the two state words must match what xa_journal_parse looks for.
std::string xa_journal_text(const XaJournalEntry& entry) {
  Json branches = Json::array();
  for (const XaJournalBranch& b : entry.branches)
    branches.push_back(Json{{"resource", b.resource}, {"gid", b.gid}, {"host", b.host}, {"port", b.port},
                            {"database", b.database}, {"user", b.user}});
  Json doc{{"run", entry.run},
           {"group", entry.group},
           {"state", entry.commit ? "commit" : "preparing"},
           {"branches", std::move(branches)}};
  return json_dump(doc) + "\n";
}

// Strict on purpose of recovery: one missing or non-text member rejects the whole entry, so no
// branch is dropped silently. Additional members are ignored, and an empty "branches" array is
// accepted.
std::expected<XaJournalEntry, std::string> xa_journal_parse(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("not a JSON object"));
  XaJournalEntry entry;
  const std::string* run = text_member(*doc, "run");
  const std::string* group = text_member(*doc, "group");
  const std::string* state = text_member(*doc, "state");
  auto branches = doc->find("branches");
  if (!run || !group || !state || branches == doc->end() || !branches->is_array())
    return std::unexpected(std::string("\"run\", \"group\", \"state\" or \"branches\" missing"));
  if (*state != "commit" && *state != "preparing") return std::unexpected(fmt::format("unknown state '{}'", *state));
  entry.run = *run;
  entry.group = *group;
  entry.commit = *state == "commit";
  for (const Json& b : *branches) {
    XaJournalBranch branch;
    // `fields` and `keys` run in parallel, so a new member needs the same position in both.
    std::string* fields[] = {&branch.resource, &branch.gid, &branch.host, &branch.port, &branch.database, &branch.user};
    const char* keys[] = {"resource", "gid", "host", "port", "database", "user"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      // Numbers are not converted: a branch with the port 5432 as a JSON number fails with: a
      // branch without "port".
      const std::string* value = b.is_object() ? text_member(b, keys[i]) : nullptr;
      if (!value) return std::unexpected(fmt::format("a branch without \"{}\"", keys[i]));
      *fields[i] = *value;
    }
    entry.branches.push_back(std::move(branch));
  }
  return entry;
}

std::expected<XaJournal, std::string> XaJournal::create(const std::filesystem::path& dir, std::string_view name,
                                                        const XaJournalEntry& entry) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  std::filesystem::path lock = dir / (std::string(name) + std::string(kLockSuffix));
  // A scan deletes lock files without a journal: the lock must be held on the file that
  // is still at the path.
  int fd = -1;
  // While this call waits in flock, a scan may delete the file it has open. The lock would then be
  // on a file without a name, and another process could create and lock a new one at the path.
  // Comparing inode and device of the descriptor with those of the path detects this, and the loop
  // opens the file again, up to ten times.
  for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
    fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", lock.string(), std::strerror(errno)));
    struct stat held {}, named {};
    // Unlike lock_file this waits for a holder instead of giving up. A failed or interrupted call
    // uses up one attempt.
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0 || ::stat(lock.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return std::unexpected(fmt::format("cannot lock {}", lock.string()));
  // From here the object owns the descriptor, so a failed first write can clean up through remove
  // and leave no lock file behind.
  XaJournal journal(dir / (std::string(name) + std::string(kJournalSuffix)), std::move(lock), fd);
  if (auto written = journal.write(entry); !written) {
    journal.remove();
    return std::unexpected(written.error());
  }
  return journal;
}

// The source is left with -1, so its destructor does not close the descriptor that has moved here.
XaJournal::XaJournal(XaJournal&& other) noexcept
    : journal_(std::move(other.journal_)), lock_(std::move(other.lock_)), fd_(std::exchange(other.fd_, -1)) {}

XaJournal& XaJournal::operator=(XaJournal&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far, but the journal it guarded stays on disk for a scan to find.
    release();
    journal_ = std::move(other.journal_);
    lock_ = std::move(other.lock_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

XaJournal::~XaJournal() { release(); }

std::expected<void, std::string> XaJournal::write(const XaJournalEntry& entry) {
  // The whole entry replaces the previous one, so the file holds one entry and not a log of
  // states.
  auto written = write_file_atomically(journal_, xa_journal_text(entry), 0600);
  if (!written) return std::unexpected(fmt::format("cannot write {}: {}", journal_.string(), written.error()));
  return {};
}

// Both files are deleted while the lock is still held, the journal first. Were the lock file
// removed first, a scan could create a new one and claim the journal of a finished group. A second
// call finds fd_ at -1 and does nothing.
void XaJournal::remove() {
  if (fd_ < 0) return;
  std::error_code ec;
  std::filesystem::remove(journal_, ec);
  std::filesystem::remove(lock_, ec);
  release();
}

void XaJournal::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  fd_ = -1;
}

XaJournalClaim::XaJournalClaim(XaJournalClaim&& other) noexcept
    : entry(std::move(other.entry)), journal_(std::move(other.journal_)), lock_(std::move(other.lock_)),
      fd_(std::exchange(other.fd_, -1)) {}

// A claim dropped without remove frees the lock and keeps the files, so a later scan can claim the
// journal again.
XaJournalClaim::~XaJournalClaim() {
  if (fd_ >= 0) ::close(fd_);
}

void XaJournalClaim::remove() {
  // Keeps the same order as XaJournal::remove, for the same reason.
  if (fd_ < 0) return;
  std::error_code ec;
  std::filesystem::remove(journal_, ec);
  std::filesystem::remove(lock_, ec);
  ::close(std::exchange(fd_, -1));
}

XaJournalScan xa_journal_scan(const std::filesystem::path& dir) {
  XaJournalScan scan;
  std::error_code ec;
  std::vector<std::filesystem::path> journals, locks;
  // Paths are collected first because the loops below create and delete lock files in this
  // directory. A directory that cannot be opened gives an empty scan without a problem entry.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(kJournalSuffix)) journals.push_back(it->path());
    if (name.ends_with(kLockSuffix)) locks.push_back(it->path());
  }
  for (const std::filesystem::path& journal : journals) {
    // "g1.xa-journal" has the stem "g1" and so the lock file "g1.xa-lock".
    const std::string stem = journal.filename().string().substr(0, journal.filename().string().size() -
                                                                       kJournalSuffix.size());
    std::filesystem::path lock = dir / (stem + std::string(kLockSuffix));
    bool busy = false;
    std::string error;
    int fd = lock_file(lock, &busy, &error);
    // A busy lock is no problem: its writer is alive, and the journal is still read below for its
    // gids. A flock belongs to the open file, so a writer in this same process shows up as busy
    // too.
    if (fd < 0 && !busy) {
      scan.problems.push_back(fmt::format("cannot lock {}: {}", lock.string(), error));
      continue;
    }
    // Read after the lock is held: a writer that ended meanwhile has removed its journal.
    auto text = read_text(journal);
    if (!text) {
      if (fd >= 0) {
        // lock_file creates a missing lock file, so the one left by a vanished journal is removed
        // here.
        std::filesystem::remove(lock, ec);
        ::close(fd);
      }
      continue;
    }
    auto entry = xa_journal_parse(*text);
    if (!entry) {
      // The journal stays on disk for someone to look at; only the lock is released.
      scan.problems.push_back(fmt::format("unreadable journal {}: {}", journal.string(), entry.error()));
      if (fd >= 0) ::close(fd);
      continue;
    }
    // Gids of running groups are gathered too, so `gids` covers more than the orphaned entries.
    for (const XaJournalBranch& b : entry->branches) scan.gids.insert(b.gid);
    // The claim takes over the descriptor and keeps the lock, so another scan sees this journal as
    // busy while the claim lives.
    if (fd >= 0) scan.orphaned.emplace_back(journal, std::move(lock), fd, std::move(*entry));
  }
  for (const std::filesystem::path& lock : locks) {
    const std::string name = lock.filename().string();
    std::filesystem::path journal = dir / (name.substr(0, name.size() - kLockSuffix.size()) + std::string(kJournalSuffix));
    // Spares the locking when the journal is there.
    if (std::filesystem::exists(journal, ec)) continue;
    bool busy = false;
    int fd = lock_file(lock, &busy, nullptr);
    if (fd < 0) continue;  // its writer is about to write the journal
    // Asked again under the lock, since a writer may have stored its journal after the first look.
    // A writer waiting for this lock notices the deletion by the inode check in create.
    if (!std::filesystem::exists(journal, ec)) std::filesystem::remove(lock, ec);
    ::close(fd);
  }
  return scan;
}

}  // namespace kx
