/*
 * Packs a file's path and reading options into a one-column row, and unpacks such a row again for
 * the parser. Both directions share a reserved column name and a set of Json keys, so a key
 * renamed in one must be renamed in the other. The hand-over first checks that the file opens,
 * then sends this row in place of the text.
 */
#include "nodes/file/document_file_row.hpp"

#include "nodes/file/document_input.hpp"

namespace kx {
namespace {

// No field of a file's rows is named so: the designer cannot write this name.
constexpr const char* kDocumentFileColumn = "\x1b" "document_file";

}  // namespace

Row document_file_row(const std::string& path, const FileReadOptions& options) {
  static const SchemaRef schema = schema_new({kDocumentFileColumn});
  Json file{{"path", path},
            {"encoding", options.encoding},
            {"jsonPath", options.json_path},
            {"maxValueBytes", options.limits.max_value_bytes},
            {"maxDepth", options.limits.max_depth}};
  // The Json alternative is named outright because document_file_of looks for exactly that one.
  return Row{{Value{std::in_place_type<Json>, std::move(file)}}, schema};
}

std::optional<DocumentFile> document_file_of(const Row& row) {
  if (row.values.size() != 1 || row.schema->columns.front() != kDocumentFileColumn) return std::nullopt;
  const Json* file = std::get_if<Json>(&row.values.front());
  if (!file || !file->is_object()) return std::nullopt;
  DocumentFile out;
  out.path = file->value("path", "");
  out.encoding = file->value("encoding", "utf-8");
  out.json_path = file->value("jsonPath", "$");
  // A missing limit keeps the value DocumentLimits starts with.
  out.limits.max_value_bytes = file->value("maxValueBytes", out.limits.max_value_bytes);
  out.limits.max_depth = file->value("maxDepth", out.limits.max_depth);
  return out;
}

std::expected<void, std::string> hand_over_document_file(const std::string& path, const FileReadOptions& options,
                                                         std::uint64_t& remaining, const RowSink& sink) {
  // Opened only to report a bad path or encoding name here; no content is read, and the descriptor
  // closes on return.
  auto input = DocumentInput::open(path, options.encoding);
  if (!input) return std::unexpected(input.error());
  deliver_row(document_file_row(path, options), remaining, sink);
  return {};
}

}  // namespace kx
