/*
 * Loads a whole file into memory, turns it into text and hands the sink a single row; a failed
 * read returns its error before any row goes out.
 */
#include "nodes/file/binary_file_reader.hpp"

#include <array>
#include <utility>

#include "nodes/file/whole_file.hpp"
#include "engine/text/hex_text.hpp"
#include "engine/text/base64.hpp"

namespace kx {
namespace {

// Keys are lower case without the dot, as the lookup compares them with a lower-cased ending.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kMimeTypes = {{
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"csv", "text/csv"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

}  // namespace

std::string mime_type_for_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // "a.tar.GZ" gives "gz"; a path without a dot is looked up whole, so "pdf" still matches.
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [key, mime] : kMimeTypes) {
    if (key == ext) return std::string(mime);
  }
  return "application/octet-stream";
}

std::expected<void, std::string> read_binary_file(const std::string& path, const FileReadOptions& options,
                                                  std::uint64_t& remaining, const RowSink& sink, bool pdf_binary) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // Taken before the bytes are dropped, and counts raw bytes: 3 for a file whose base64 text has 4
  // characters.
  const auto size = static_cast<std::int64_t>(bytes->size());
  std::string data = options.binary_hex
                         ? bytes_to_hex_text(*bytes)
                         : base64_encode(std::span<const std::uint8_t>(
                               reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  bytes->clear();
  // clear() alone keeps the capacity; this asks for its release before the sink runs.
  bytes->shrink_to_fit();
  // Built once and shared by later calls; the names follow the order of the row's values.
  static const SchemaRef schema = schema_new({"data", "mime_type", "size"});
  Row row{{Value{std::move(data)}, Value{pdf_binary ? std::string("application/pdf") : mime_type_for_path(path)},
           Value{size}},
          schema};
  deliver_row(std::move(row), remaining, sink);
  return {};
}

}  // namespace kx
