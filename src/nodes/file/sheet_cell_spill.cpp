/*
 * Serialises cells into one byte buffer that doubles as write buffer and read buffer. add()
 * appends records and flush() empties the buffer into a file once it is large enough; finish()
 * turns from writing to reading, and next() decodes records that fill() makes available. The calls
 * must come in that order: add() for all cells, finish() once, then next() until it gives false.
 * The record layout is written in add() and read in next(), so the two must change together.
 */
#include "nodes/file/sheet_cell_spill.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kx {
namespace {

constexpr std::size_t kReadChunk = std::size_t{256} << 10;
// Must equal the three values add() puts first, as next() reads them after one fill().
constexpr std::size_t kHeaderBytes = 4 + 4 + 1;  // row, column, kind

// Bytes go out in the machine's own order, which suffices because the same process reads them
// back.
template <typename T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Does no bounds check: the caller must first have had true from fill() for these bytes. memcpy is
// used since `at` may be unaligned.
template <typename T>
T get(const std::string& in, std::size_t& at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof(T));
  at += sizeof(T);
  return v;
}

// Shared by add() and next(), so both agree on the payload. A kind that is neither Int, Bool,
// number nor text is stored as its header alone.
bool has_text(CellKind kind) {
  return kind == CellKind::String || kind == CellKind::IsoDateTime || kind == CellKind::IsoDuration ||
         kind == CellKind::Error;
}

bool has_number(CellKind kind) {
  return kind == CellKind::Float || kind == CellKind::DateTimeSerial || kind == CellKind::TimeSerial ||
         kind == CellKind::DurationSerial;
}

// The temporary folder, also when it is not there (as TMPDIR names it).
std::string temp_folder_text() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (!ec) return folder.string();
  const char* set = std::getenv("TMPDIR");
  return set != nullptr && *set != '\0' ? set : "/tmp";
}

std::string spill_error(std::string_view what, int err) {
  return fmt::format("cannot {} the sheet's cells in a temporary file in '{}': {}", what, temp_folder_text(),
                     std::strerror(err));
}

// A file in the temporary folder that no name refers to.
std::expected<int, std::string> unnamed_temp_file() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(spill_error("keep", ec.value()));
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, its name removed at once.
  std::string pattern = (folder / "kx-sheet-XXXXXX").string();
  // mkostemp writes the chosen name into `pattern`, which unlink then needs. The open descriptor
  // keeps the file usable after its name is gone.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(spill_error("keep", errno));
  ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor taken over here.
SheetCellSpill::SheetCellSpill(SheetCellSpill&& other) noexcept
    : buffer_(std::move(other.buffer_)), read_at_(other.read_at_), fd_(std::exchange(other.fd_, -1)) {}

SheetCellSpill& SheetCellSpill::operator=(SheetCellSpill&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    buffer_ = std::move(other.buffer_);
    read_at_ = other.read_at_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SheetCellSpill::~SheetCellSpill() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> SheetCellSpill::add(std::uint32_t row, std::uint32_t col, const ExcelCell& cell) {
  put(buffer_, row);
  put(buffer_, col);
  put(buffer_, static_cast<std::uint8_t>(cell.kind));
  // An Int cell takes 9 + 8 = 17 bytes, and the text "abc" takes 9 + 8 + 3 = 20, its length coming
  // before its bytes.
  if (cell.kind == CellKind::Int) put(buffer_, cell.int_value);
  else if (has_number(cell.kind)) put(buffer_, cell.number);
  else if (cell.kind == CellKind::Bool) put(buffer_, static_cast<std::uint8_t>(cell.flag ? 1 : 0));
  else if (has_text(cell.kind)) {
    put(buffer_, static_cast<std::uint64_t>(cell.text.size()));
    buffer_ += cell.text;
  }
  if (buffer_.size() < kMemoryBytes) return {};
  return flush();
}

std::expected<void, std::string> SheetCellSpill::flush() {
  // The file is made at the first flush, so a sheet that stays below kMemoryBytes never creates
  // one.
  if (fd_ < 0) {
    auto fd = unnamed_temp_file();
    if (!fd) return std::unexpected(fd.error());
    fd_ = *fd;
  }
  // write() may take only part of the buffer; `done` carries on from there, and an interrupted
  // call is repeated.
  for (std::size_t done = 0; done < buffer_.size();) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(spill_error("write", errno));
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, std::string> SheetCellSpill::finish() {
  read_at_ = 0;
  // With no file, all the cells are still in the buffer and are read straight from it.
  if (fd_ < 0) return {};
  // The last cells must follow the others into the file before the rewind, which also leaves the
  // buffer empty for reading.
  if (auto flushed = flush(); !flushed) return flushed;
  if (::lseek(fd_, 0, SEEK_SET) < 0) return std::unexpected(spill_error("read", errno));
  return {};
}

// At least `wanted` bytes from read_at_ on; false when the cells end first.
std::expected<bool, std::string> SheetCellSpill::fill(std::size_t wanted) {
  if (buffer_.size() - read_at_ >= wanted) return true;
  if (fd_ < 0) return false;
  // Drops the bytes already taken but keeps the unread tail, since a record may be split between
  // two reads.
  buffer_.erase(0, read_at_);
  read_at_ = 0;
  while (buffer_.size() < wanted) {
    const std::size_t before = buffer_.size();
    // Reads at least a chunk, or more when a single long text needs it.
    buffer_.resize(before + std::max(kReadChunk, wanted - before));
    const ssize_t n = ::read(fd_, buffer_.data() + before, buffer_.size() - before);
    // Cuts the buffer back to what was really read, so the filler bytes of resize() are never
    // decoded.
    buffer_.resize(before + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(spill_error("read", errno));
    if (n == 0) return false;
  }
  return true;
}

// Sets only the field that belongs to the cell's kind; the others keep what `cell` held before.
std::expected<bool, std::string> SheetCellSpill::next(std::uint32_t& row, std::uint32_t& col, ExcelCell& cell) {
  auto ready = fill(kHeaderBytes);
  if (!ready || !*ready) return ready;
  row = get<std::uint32_t>(buffer_, read_at_);
  col = get<std::uint32_t>(buffer_, read_at_);
  cell.kind = static_cast<CellKind>(get<std::uint8_t>(buffer_, read_at_));
  // For a text kind the 8 bytes are its length; the text itself is fetched by a further fill().
  const std::size_t payload = cell.kind == CellKind::Int || has_number(cell.kind) ? 8
                              : cell.kind == CellKind::Bool                       ? 1
                              : has_text(cell.kind)                               ? 8
                                                                                  : 0;
  auto more = fill(payload);
  if (!more) return more;
  // A header without its payload means the data was cut short, so it is an error and not the end
  // of the cells.
  if (!*more) return std::unexpected(spill_error("read", EIO));
  if (cell.kind == CellKind::Int) cell.int_value = get<std::int64_t>(buffer_, read_at_);
  else if (has_number(cell.kind)) cell.number = get<double>(buffer_, read_at_);
  else if (cell.kind == CellKind::Bool) cell.flag = get<std::uint8_t>(buffer_, read_at_) != 0;
  else if (has_text(cell.kind)) {
    const auto size = static_cast<std::size_t>(get<std::uint64_t>(buffer_, read_at_));
    // fill() may shift the buffer and reset read_at_, so the position is used only after it
    // returns.
    auto text = fill(size);
    if (!text) return text;
    if (!*text) return std::unexpected(spill_error("read", EIO));
    cell.text.assign(buffer_, read_at_, size);
    read_at_ += size;
  }
  return true;
}

}  // namespace kx
