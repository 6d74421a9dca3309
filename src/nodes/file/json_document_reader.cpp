#include "nodes/file/json_document_reader.hpp"

#include "engine/json/json_reader.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/file/json_document_path.hpp"
#include "nodes/file/json_lines_reader.hpp"
#include "nodes/file/whole_file.hpp"

namespace kx {

std::expected<void, std::string> read_json_document(const std::string& path, const FileReadOptions& options,
                                                    std::uint64_t& remaining, const RowSink& sink) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = decode_text(*bytes, options.encoding);
  if (!text) return std::unexpected(text.error());
  bytes->clear();
  bytes->shrink_to_fit();
  auto document = parse_json(*text);
  if (!document) return std::unexpected("'" + path + "' is not valid JSON: " + document.error());
  auto selected = select_json_document_path(*document, options.json_path);
  if (!selected) return std::unexpected(selected.error());
  Json& value = const_cast<Json&>(**selected);  // owned by `document`, which is ours
  if (value.is_array() && !options.json_whole_value) {
    for (Json& element : value) {
      if (!deliver_row(json_record_row(std::move(element)), remaining, sink)) break;
    }
    return {};
  }
  deliver_row(json_record_row(std::move(value)), remaining, sink);
  return {};
}

}  // namespace kx
