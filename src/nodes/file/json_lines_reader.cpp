#include "nodes/file/json_lines_reader.hpp"

#include "engine/json/json_data_reader.hpp"
#include "engine/json/json_writer.hpp"
#include "nodes/file/line_reader.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

Row json_record_row(Json value) {
  static const SchemaRef schema = schema_new({"raw", "content"});
  std::string raw = json_dump(value);
  return Row{{Value{std::move(raw)}, Value{std::in_place_type<Json>, std::move(value)}}, schema};
}

std::expected<void, std::string> read_json_lines(const std::string& path, const FileReadOptions& options,
                                                 std::uint64_t& remaining, const RowSink& sink) {
  auto reader = open_line_reader(path, options.encoding);
  if (!reader) return std::unexpected(reader.error());
  std::string line;
  std::uint64_t number = 0;
  while (remaining > 0) {
    auto got = next_line(*reader, line);
    if (!got) return std::unexpected(got.error());
    if (!*got) break;
    ++number;
    if (number <= options.skip_rows || trim_unicode_white_space(line).empty()) continue;
    auto value = parse_json_data(line, options.limits);
    if (!value) {
      const JsonDataError& e = value.error();
      if (e.kind == JsonDataFailure::Limit) return std::unexpected("line " + std::to_string(number) + ": " + e.message);
      return std::unexpected("line " + std::to_string(number) + " is not valid JSON: " + e.message + " at column " +
                             std::to_string(e.column));
    }
    if (!deliver_row(json_record_row(std::move(*value)), remaining, sink)) break;
  }
  return {};
}

}  // namespace kx
