#include "nodes/file/xml_file_reader.hpp"

#include "nodes/file/file_encoding.hpp"
#include "nodes/file/whole_file.hpp"

namespace kx {

std::expected<void, std::string> read_xml_content(const std::string& path, const FileReadOptions& options,
                                                  std::uint64_t& remaining, const RowSink& sink) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = decode_text(*bytes, options.encoding);
  if (!text) return std::unexpected(text.error());
  static const SchemaRef schema = schema_new({"content"});
  deliver_row(Row{{Value{std::move(*text)}}, schema}, remaining, sink);
  return {};
}

}  // namespace kx
