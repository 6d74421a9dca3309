/*
 * Keeps the on-disk record of one append to a target file and, after a crash, works out from the
 * target's bytes whether that append took place. The writing side hashes the source range, stores
 * the digest and first bytes with the target's earlier size, and later unlinks the record. The
 * settling side reads the record back, locks the target, and compares what lies past the earlier
 * size with the stored digest, then with the stored first bytes. Both sides share the same digest
 * and hex helpers, so their texts compare directly. No state is held in memory between calls.
 */
#include "engine/exec/intake_addition.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "engine/json/json.hpp"
#include "engine/text/hex_text.hpp"
#include "platform/atomic_file.hpp"

namespace kx {
namespace {

constexpr std::size_t kDigestChunk = 64 * 1024;

std::string os_text(int error) { return std::strerror(error); }

struct DigestContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The digest of [offset, offset + length) of an open file; nullopt when it holds fewer bytes.
std::expected<std::optional<std::string>, std::string> digest_of_fd(int fd, const std::string& name,
                                                                    std::uint64_t offset, std::uint64_t length) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("cannot start a SHA-256 digest"));
  std::string buffer(kDigestChunk, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    // The last chunk is trimmed so that bytes past the range never enter the digest: with full
    // reads, a length of 100000 is read as 65536 and then 34464.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    // pread takes its own offset and leaves the descriptor's position alone, so settling can hash
    // and then reread the same range through one descriptor.
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("cannot read '{}': {}", name, os_text(errno)));
    if (n == 0) return std::optional<std::string>();
    EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int out_length = 0;
  EVP_DigestFinal_ex(md.get(), out.data(), &out_length);
  // The array has room for the largest digest; only the out_length bytes written are turned into
  // text, 32 for SHA-256, giving 64 hex digits.
  return std::optional<std::string>(bytes_to_hex_text(std::span<const std::uint8_t>(out.data(), out_length)));
}

// A record that cannot be opened, is not a JSON object, or lacks a required member or has one of
// the wrong type gives nullopt, which settling reports as None.
std::optional<IntakeAddition> read_record(const std::filesystem::path& record) {
  std::ifstream in(record);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  IntakeAddition a;
  try {
    a.target = j.at("target").get<std::string>();
    a.size_before = j.at("size_before").get<std::uint64_t>();
    a.length = j.at("length").get<std::uint64_t>();
    a.digest = j.at("sha256").get<std::string>();
    a.entry_ids = j.at("entries").get<std::vector<std::uint64_t>>();
    // The one optional member: without it the head stays empty and settling skips its comparison
    // of first bytes.
    a.head = j.value("head", std::string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return a;
}

// Up to `length` bytes of an open file from `offset`; fewer when it ends before.
std::expected<std::string, std::string> bytes_of_fd(int fd, const std::string& name, std::uint64_t offset,
                                                    std::uint64_t length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  // A read may return less than asked, so the loop goes on until the buffer is full or the file
  // ends; the resize then drops the unread tail.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("cannot read '{}': {}", name, os_text(errno)));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace

std::filesystem::path intake_addition_path(const std::filesystem::path& journal_file) {
  std::filesystem::path p = journal_file;
  // Appends to the file name itself, with no separator: "a.intake" becomes "a.intake.adding" in
  // the same folder.
  p += ".adding";
  return p;
}

std::expected<std::string, std::string> file_range_digest(const std::filesystem::path& file, std::uint64_t offset,
                                                          std::uint64_t length) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot read '{}': {}", file.string(), os_text(errno)));
  auto digest = digest_of_fd(fd, file.string(), offset, length);
  ::close(fd);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // For offset 100 and length 50, a file of 120 bytes fails here with "fewer than 150 bytes".
  if (!*digest) return std::unexpected(fmt::format("'{}' holds fewer than {} bytes", file.string(), offset + length));
  return std::move(**digest);
}

std::expected<IntakeAddition, std::string> describe_intake_addition(const std::filesystem::path& source,
                                                                    std::uint64_t offset, std::uint64_t length,
                                                                    std::string target, std::uint64_t size_before,
                                                                    std::vector<std::uint64_t> entry_ids) {
  auto digest = file_range_digest(source, offset, length);
  if (!digest) return std::unexpected(std::move(digest.error()));
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot read '{}': {}", source.string(), os_text(errno)));
  auto head = bytes_of_fd(fd, source.string(), offset, std::min(length, kAdditionHeadBytes));
  ::close(fd);
  if (!head) return std::unexpected(std::move(head.error()));
  return IntakeAddition{std::move(target), size_before, length, std::move(*digest), bytes_to_hex_text(*head),
                        std::move(entry_ids)};
}

std::expected<void, std::string> record_intake_addition(const std::filesystem::path& record,
                                                        const IntakeAddition& addition) {
  const Json j{{"target", addition.target},   {"size_before", addition.size_before}, {"length", addition.length},
               {"sha256", addition.digest},   {"head", addition.head}, {"entries", addition.entry_ids}};
  if (auto written = write_file_atomically(record, j.dump(), 0600); !written)
    return std::unexpected(fmt::format("cannot write '{}': {}", record.string(), written.error()));
  return {};
}

std::expected<void, std::string> drop_intake_addition(const std::filesystem::path& record) {
  // A missing record counts as success, so the journal's open can drop it without asking whether
  // there was one.
  if (::unlink(record.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("cannot remove '{}': {}", record.string(), os_text(errno)));
  return {};
}

std::expected<SettledAddition, std::string> settle_intake_addition(const std::filesystem::path& record) {
  const std::optional<IntakeAddition> a = read_record(record);
  if (!a) return SettledAddition{};
  // Opened for writing too, as the same descriptor may be truncated below, and without O_CREAT, so
  // a target that is gone is not brought back empty.
  const int fd = ::open(a->target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return SettledAddition{AdditionFound::NotMade, {}};
    return std::unexpected(fmt::format("cannot open '{}': {}", a->target, os_text(errno)));
  }
  // Under the lock every append to the target takes.
  int locked;
  do locked = ::flock(fd, LOCK_EX);
  while (locked != 0 && errno == EINTR);
  // A lambda, so that every outcome passes through the one close below, which also lets go of the
  // flock.
  auto settle = [&]() -> std::expected<SettledAddition, std::string> {
    // The size is taken after the flock call, so that bytes appended while it waited are counted.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("cannot read '{}': {}", a->target, os_text(errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A target shorter than before was replaced or cut by someone else: nothing of ours to undo.
    if (size <= a->size_before) return SettledAddition{AdditionFound::NotMade, {}};
    auto digest = digest_of_fd(fd, a->target, a->size_before, a->length);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // Tested before the length, so later appends do not hide a finished addition: with 1000 bytes
    // before, a length of 500 and a size of 1800, only bytes 1000 to 1499 are hashed.
    if (*digest && **digest == a->digest) return SettledAddition{AdditionFound::Made, a->entry_ids};
    // Only a prefix of the addition is ours to cut: longer, or other, bytes are another
    // writer's, appended after an addition that was never made.
    if (size - a->size_before > a->length) return SettledAddition{AdditionFound::NotMade, {}};
    if (!a->head.empty()) {
      // Compares only what both sides have. With 1000 bytes before, a length of 500 and a size of
      // 1200, 200 bytes are present and a full head covers 256, so 200 bytes are checked against
      // the first 400 hex digits.
      const std::uint64_t present = std::min<std::uint64_t>(size - a->size_before, a->head.size() / 2);
      auto bytes = bytes_of_fd(fd, a->target, a->size_before, present);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (bytes_to_hex_text(*bytes) != std::string_view(a->head).substr(0, bytes->size() * 2))
        return SettledAddition{AdditionFound::NotMade, {}};
    }
    // The cut is flushed before CutShort is returned, because the caller then drops the record,
    // and without it a partial addition could no longer be recognised.
    if (::ftruncate(fd, static_cast<off_t>(a->size_before)) != 0 || ::fsync(fd) != 0)
      return std::unexpected(fmt::format("cannot cut '{}' back to {} bytes: {}", a->target, a->size_before,
                                         os_text(errno)));
    return SettledAddition{AdditionFound::CutShort, {}};
  };
  auto settled = settle();
  ::close(fd);
  return settled;
}

}  // namespace kx
