// The delimited-text reader with its options drawn from the input.
// Round trip (first byte even): the rest is a table (cells split at 0x1F, rows at
// 0x1E); written with the CSV quoting, one record per line, it reads back as the same
// cells. What the format cannot carry unquoted is left out of this mode: rows of empty
// cells, cells with white space at either end or a CR, invalid UTF-8.
// Raw (first byte odd): the rest is a file read with the options of the next two
// bytes; reading never crashes, honours the row limit, and each row keeps every field
// of its record.
#include <algorithm>
#include <string>
#include <vector>

#include "nodes/file/csv_reader.hpp"
#include "engine/rows/csv_quote.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"
#include "fuzz_support.hpp"

namespace kx {
namespace {

constexpr char32_t kDelimiters[] = {U',', U';', U'\t', U'|', U'\u00A6', U'\u2192'};
constexpr char32_t kQuotes[] = {U'"', U'\'', U'\u00AB'};

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(sep, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::expected<std::vector<Row>, std::string> read_all(const std::string& path, const FileReadOptions& options,
                                                      std::uint64_t limit, ReadWarnings& warnings) {
  std::vector<Row> rows;
  std::uint64_t remaining = limit;
  auto done = read_delimited(path, options, remaining,
                             [&](Row&& row) {
                               rows.push_back(std::move(row));
                               return true;
                             },
                             warnings);
  KX_FUZZ_CHECK(rows.size() <= limit && remaining == limit - rows.size(), "the row limit holds");
  if (!done) return std::unexpected(done.error());
  return rows;
}

bool carries(const std::string& cell) {
  return utf8_is_valid(cell) && cell.find('\r') == std::string::npos &&
         trim_unicode_white_space(cell).size() == cell.size();
}

void round_trip(std::uint8_t how, std::string_view rest) {
  FileReadOptions options;
  options.delimiter = kDelimiters[how % std::size(kDelimiters)];
  options.quote = kQuotes[(how / 8) % std::size(kQuotes)];
  options.escape = std::nullopt;
  options.comment = std::nullopt;
  options.has_header = false;
  std::string delimiter;
  utf8_append(delimiter, options.delimiter);

  std::vector<std::vector<std::string>> table;
  for (const auto& line : split(rest, '\x1e')) table.push_back(split(line, '\x1f'));
  std::string file;
  for (const auto& cells : table) {
    // A record of empty cells is a blank line when the delimiter is white space.
    if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); })) return;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (!carries(cells[k])) return;
      if (k) file += delimiter;
      file += csv_quote(cells[k], options.delimiter, options.quote);
    }
    file += '\n';
  }
  if (file.starts_with("\xEF\xBB\xBF")) return;  // read as a byte order mark
  ReadWarnings warnings;
  const auto rows = read_all(fuzz::scratch_file(file, ".csv"), options, kNoRowLimit, warnings);
  KX_FUZZ_CHECK(rows.has_value(), "written records read back: " + (rows ? std::string() : rows.error()));
  KX_FUZZ_CHECK(rows->size() == table.size(), "one row per written record");
  for (std::size_t r = 0; r < table.size(); ++r) {
    const Row& row = (*rows)[r];
    KX_FUZZ_CHECK(row.values.size() == table[r].size(), "each row has its written cells");
    for (std::size_t k = 0; k < table[r].size(); ++k) {
      const auto* text = std::get_if<std::string>(&row.values[k]);
      KX_FUZZ_CHECK(text && *text == table[r][k],
                    "cell read back as written: \"" + table[r][k] + "\" got \"" + value_to_text(row.values[k]) + "\"");
    }
  }
}

void raw(std::uint8_t a, std::uint8_t b, std::string_view rest) {
  static const char* const kEncodings[] = {"utf-8", "latin1", "utf-16", "windows-1252"};
  FileReadOptions options;
  options.delimiter = kDelimiters[a % std::size(kDelimiters)];
  options.quote = kQuotes[(a / 8) % std::size(kQuotes)];
  switch ((a / 32) % 3) {
    case 0: options.escape = std::nullopt; break;
    case 1: options.escape = U'\\'; break;
    case 2: options.escape = options.quote; break;
  }
  options.comment = (a & 0x80) ? std::optional<char32_t>(U'#') : std::nullopt;
  options.has_header = (b & 1) != 0;
  options.skip_rows = (b / 2) % 3;
  options.encoding = kEncodings[(b / 8) % std::size(kEncodings)];
  const std::uint64_t limit = (b & 0x80) ? (b / 32) % 4 : kNoRowLimit;
  ReadWarnings warnings;
  const std::string path = fuzz::scratch_file(rest, ".csv");
  (void)read_all(path, options, limit, warnings);
  // Row by row: every field of a record is kept, under the header's names and then
  // under extra columns.
  auto reader = open_csv_reader(path, options);
  if (!reader) return;
  Row row;
  for (int n = 0; n < 1000; ++n) {
    const auto got = csv_next_row(*reader, row, warnings);
    if (!got || !*got) break;
    const std::size_t fields = reader->views.size();
    const std::size_t want = options.has_header ? std::max(reader->header.size(), fields) : fields;
    KX_FUZZ_CHECK(row.values.size() == want && row.schema->columns.size() == want,
                  "a row keeps every field of its record (" + std::to_string(row.values.size()) + " values for " +
                      std::to_string(fields) + " fields, " + std::to_string(reader->header.size()) + " header names)");
  }
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = kx::fuzz::as_text(data, size);
  const std::uint8_t mode = kx::fuzz::take_byte(in);
  if (mode % 2 == 0) {
    kx::round_trip(mode / 2, in);
  } else {
    const std::uint8_t a = kx::fuzz::take_byte(in);
    const std::uint8_t b = kx::fuzz::take_byte(in);
    kx::raw(a, b, in);
  }
  return 0;
}
