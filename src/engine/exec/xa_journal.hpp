// The journal of a two-phase group being ended: a small file in the runs folder that
// lists the group's branches before the first PREPARE ("preparing") and records the
// decision before the first COMMIT PREPARED ("commit"), so that a later run can finish
// the group when its runner died in between. Each journal "<name>.xa-journal" has a
// lock file "<name>.xa-lock" that its writer keeps locked (flock) until it removes
// both: a journal whose lock can be taken belongs to no living process.
//
// Thread safety: an `XaJournal` or `XaJournalClaim` belongs to one thread at a time;
// scans may run from any thread and never take a journal another scan holds.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Where one branch lives. No password is ever written.
struct XaJournalBranch {
  std::string resource;  // the member's resource id
  std::string gid;
  std::string host, port, database, user;
  friend bool operator==(const XaJournalBranch&, const XaJournalBranch&) = default;
};

struct XaJournalEntry {
  std::string run;    // the run id of the lane run that wrote it
  std::string group;  // the transaction id
  bool commit = false;  // false: "preparing", nothing decided; true: decided to commit
  std::vector<XaJournalBranch> branches;
  friend bool operator==(const XaJournalEntry&, const XaJournalEntry&) = default;
};

std::string xa_journal_text(const XaJournalEntry& entry);
std::expected<XaJournalEntry, std::string> xa_journal_parse(std::string_view text);

// A journal this process writes. Dropping it without `remove` releases the lock and
// leaves the journal for a later run to finish.
class XaJournal {
public:
  // Takes the lock, then writes `entry` durably (flushed before it returns).
  static std::expected<XaJournal, std::string> create(const std::filesystem::path& dir, std::string_view name,
                                                      const XaJournalEntry& entry);
  XaJournal(XaJournal&& other) noexcept;
  XaJournal& operator=(XaJournal&& other) noexcept;
  XaJournal(const XaJournal&) = delete;
  XaJournal& operator=(const XaJournal&) = delete;
  ~XaJournal();

  // Replaces the journal's content durably.
  std::expected<void, std::string> write(const XaJournalEntry& entry);
  // Deletes the journal and its lock file, then releases the lock.
  void remove();
  const std::filesystem::path& path() const { return journal_; }

private:
  XaJournal(std::filesystem::path journal, std::filesystem::path lock, int fd)
      : journal_(std::move(journal)), lock_(std::move(lock)), fd_(fd) {}
  void release();
  std::filesystem::path journal_, lock_;
  int fd_ = -1;
};

// A journal whose writer is gone, locked by the scan that found it until it is
// removed or dropped (dropping leaves it for a later run).
class XaJournalClaim {
public:
  XaJournalClaim(std::filesystem::path journal, std::filesystem::path lock, int fd, XaJournalEntry entry)
      : entry(std::move(entry)), journal_(std::move(journal)), lock_(std::move(lock)), fd_(fd) {}
  XaJournalClaim(XaJournalClaim&& other) noexcept;
  XaJournalClaim& operator=(XaJournalClaim&&) = delete;
  XaJournalClaim(const XaJournalClaim&) = delete;
  ~XaJournalClaim();
  void remove();
  const std::filesystem::path& path() const { return journal_; }
  XaJournalEntry entry;

private:
  std::filesystem::path journal_, lock_;
  int fd_ = -1;
};

struct XaJournalScan {
  std::vector<XaJournalClaim> orphaned;  // writer gone: to be finished by the caller
  std::set<std::string> gids;            // every gid of every readable journal, orphaned or not
  std::vector<std::string> problems;     // journals that could not be read, as diagnostic texts
};

// The journals in `dir` (none when it does not exist). Lock files left without their
// journal by a writer that died before its first write are deleted.
XaJournalScan xa_journal_scan(const std::filesystem::path& dir);

}  // namespace kx
