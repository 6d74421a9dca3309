// The write-ahead record of one addition to a target file that completes entries of
// an intake journal. A sink that commits as it goes writes the record (flushed to
// disk) before the first byte goes to the target, makes the addition and flushes the
// target, releases the entries, and drops the record. A crash anywhere in between
// leaves the record beside the journal, and the journal's next open settles it from
// the target's bytes (settle_intake_addition):
//   - the bytes at [size before, size before + length) have the recorded digest: the
//     addition was made, its entries are released;
//   - the target has exactly its size before (or less, or is gone): it was not made,
//     the entries stay to be replayed;
//   - fewer bytes than the addition's length follow the size before, and they begin
//     as the addition did: an addition cut short, the target is cut back to its size
//     before, and the entries stay;
//   - anything else is another writer's bytes after an addition not made: they are
//     left, and the entries stay.
// Free functions; the caller holds the source's journal (one process at a time).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kx {

struct IntakeAddition {
  std::string target;  // the file added to (a symbolic link's final file)
  std::uint64_t size_before = 0;
  std::uint64_t length = 0;
  std::string digest;  // SHA-256 of the bytes added, hex
  std::string head;    // the first bytes added (up to kAdditionHeadBytes), hex; empty in older records
  std::vector<std::uint64_t> entry_ids;
};

inline constexpr std::uint64_t kAdditionHeadBytes = 256;

enum class AdditionFound : std::uint8_t { None, Made, NotMade, CutShort };

struct SettledAddition {
  AdditionFound found = AdditionFound::None;
  std::vector<std::uint64_t> entry_ids;  // the entries to release (Made only)
};

// The record's place beside the journal file.
std::filesystem::path intake_addition_path(const std::filesystem::path& journal_file);

// SHA-256 (hex) of `length` bytes of `file` from `offset`; an error when it is shorter.
std::expected<std::string, std::string> file_range_digest(const std::filesystem::path& file, std::uint64_t offset,
                                                          std::uint64_t length);

// The record of adding `length` bytes of `source` from `offset` to `target`, which
// holds `size_before` bytes, completing `entry_ids`: their digest and first bytes.
std::expected<IntakeAddition, std::string> describe_intake_addition(const std::filesystem::path& source,
                                                                    std::uint64_t offset, std::uint64_t length,
                                                                    std::string target, std::uint64_t size_before,
                                                                    std::vector<std::uint64_t> entry_ids);

// Writes the record and flushes it, and its folder, to disk.
std::expected<void, std::string> record_intake_addition(const std::filesystem::path& record,
                                                        const IntakeAddition& addition);
// Removes the record; none there is no error.
std::expected<void, std::string> drop_intake_addition(const std::filesystem::path& record);

// Reads a left record and tells what became of its addition, cutting a cut-short one
// back (under the target's lock). The record itself stays: the caller drops it once
// it has released what Made says. No record, or one a crash cut short while it was
// written (before any byte was added): None, to be dropped as well.
std::expected<SettledAddition, std::string> settle_intake_addition(const std::filesystem::path& record);

}  // namespace kx
