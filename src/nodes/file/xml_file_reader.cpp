/*
 * Turns one XML file into a single one-column row, testing the size limit on the raw file and
 * again on the decoded text.
 */
#include "nodes/file/xml_file_reader.hpp"

#include <filesystem>

#include "nodes/file/file_encoding.hpp"
#include "nodes/file/whole_file.hpp"

namespace kx {

std::expected<void, std::string> read_xml_content(const std::string& path, const FileReadOptions& options,
                                                  std::uint64_t& remaining, const RowSink& sink) {
  // The whole text is one value: the value limit holds for it.
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  // Refuses an oversized file before loading it; if the size can't be read, only the later check
  // applies.
  if (!size_error && size > options.limits.max_value_bytes) {
    return std::unexpected("'" + path + "': " + value_limit_message(options.limits));
  }
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = decode_text(*bytes, options.encoding);
  if (!text) return std::unexpected(text.error());
  // Decoding can change the byte count, so a file that passed above may still exceed the limit
  // here.
  if (text->size() > options.limits.max_value_bytes) {
    return std::unexpected("'" + path + "': " + value_limit_message(options.limits));
  }
  static const SchemaRef schema = schema_new({"content"});
  deliver_row(Row{{Value{std::move(*text)}}, schema}, remaining, sink);
  return {};
}

}  // namespace kx
