#include "nodes/file/json_document_reader.hpp"

#include "nodes/file/document_input.hpp"
#include "nodes/file/json_document_path.hpp"
#include "nodes/file/json_lines_reader.hpp"

namespace kx {

std::string json_file_error(const std::string& path, const JsonDataError& error) {
  switch (error.kind) {
    case JsonDataFailure::Input: return error.message;
    case JsonDataFailure::Syntax: return "'" + path + "' is not valid JSON: " + error.text();
    case JsonDataFailure::Limit: break;
  }
  return "'" + path + "': " + error.text();
}

std::expected<void, std::string> read_json_document(const std::string& path, const FileReadOptions& options,
                                                    std::uint64_t& remaining, const RowSink& sink) {
  auto steps = parse_json_document_path(options.json_path);
  if (!steps) return std::unexpected(steps.error());
  auto input = DocumentInput::open(path, options.encoding);
  if (!input) return std::unexpected(input.error());
  const JsonDataQuery query{*steps, options.json_whole_value ? JsonTake::Whole : JsonTake::Elements,
                            options.limits};
  const TextPieces pieces = input->pieces();
  auto read = read_json_data(pieces, query, [&](Json&& value) {
    return deliver_row(json_record_row(std::move(value)), remaining, sink) && remaining > 0;
  });
  if (!read) return std::unexpected(json_file_error(path, read.error()));
  if (!read->found && !read->stopped) {
    return std::unexpected(json_document_path_error(options.json_path, *steps, read->missed_step));
  }
  return {};
}

}  // namespace kx
