/*
 * Hands each line of a text file on as a row with its text and 1-based number, until the file
 * ends, `remaining` reaches zero or deliver_row returns false.
 */
#include "nodes/file/text_line_reader.hpp"

#include "nodes/file/line_reader.hpp"

namespace kx {

std::expected<void, std::string> read_text_lines(const std::string& path, const FileReadOptions& options,
                                                 std::uint64_t& remaining, const RowSink& sink) {
  auto reader = open_line_reader(path, options.encoding);
  if (!reader) return std::unexpected(reader.error());
  const SchemaRef schema = schema_new({"line", "line_number"});
  std::string line;
  std::uint64_t number = 0;
  while (remaining > 0) {
    auto got = next_line(*reader, line);
    if (!got) return std::unexpected(got.error());
    if (!*got) break;
    // Counted before the skip test, so with skip_rows 2 the first row delivered has line_number 3.
    ++number;
    if (number <= options.skip_rows) continue;
    Row row{{Value{std::move(line)}, Value{static_cast<std::int64_t>(number)}}, schema};
    if (!deliver_row(std::move(row), remaining, sink)) break;
  }
  return {};
}

}  // namespace kx
