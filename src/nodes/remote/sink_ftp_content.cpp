/*
 * Turns collected rows into the final upload bytes: build_file_bytes drives the local file sink's
 * writers into a temporary folder, reads the finished file back whole, and passes it to gzip_bytes
 * or zip_file_bytes when the settings ask for packing. The target has to be closed before the file
 * is read back. Failures travel as text in std::expected, and the first one ends the build.
 */
#include "nodes/remote/sink_ftp_content.hpp"

#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include "nodes/file/file_row_writer.hpp"
#include "nodes/output_target.hpp"
#include "nodes/render_folder.hpp"
#include "nodes/row_rendering.hpp"

namespace kx {
namespace {

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

std::string sink_zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

std::expected<FileBytes, std::string> build_file_bytes(const std::vector<Row>& rows, const SinkFtpSettings& settings,
                                                       bool write_header) {
  RenderFolder folder;
  if (folder.path.empty()) return std::unexpected(std::string("cannot create a temporary folder for the file"));
  FileSinkSettings render = settings.render;
  // The remote write mode plays no part here: the private file is written from scratch, also for
  // an append.
  render.write_mode = WriteMode::Overwrite;
  render.header = write_header ? render.header : HeaderMode::Never;
  const std::string path = (folder.path / (settings.format == "excel" && !settings.raw ? "file.xlsx" : "file")).string();
  render.path = path;
  auto target = open_file_target(render, path);
  if (!target) return std::unexpected(target.error());
  // The first row alone fixes the column list, sorted by name. Without rows the loop is skipped,
  // and the file is whatever opening and closing the target leave.
  const std::vector<std::string> columns = rows.empty() ? std::vector<std::string>{} : sorted_column_names(rows.front());
  ColumnHints hints;
  for (const Row& row : rows) {
    if (auto written = write_file_row(*target, row, columns, hints, render); !written)
      return std::unexpected(written.error());
  }
  FileBytes out;
  // Read before the close, which takes the target by move.
  out.unmappable = target->unmappable;
  if (auto closed = close_file_target(std::move(*target), render); !closed) return std::unexpected(closed.error());
  auto bytes = read_rendered_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (settings.compression == "gzip") {
    auto packed = gzip_bytes(*bytes);
    if (!packed) return std::unexpected(packed.error());
    out.bytes = std::move(*packed);
  } else if (settings.compression == "zip") {
    auto packed = zip_file_bytes(settings.zip_entry_name, *bytes);
    if (!packed) return std::unexpected(packed.error());
    out.bytes = std::move(*packed);
  } else {
    out.bytes = std::move(*bytes);
  }
  return out;
}

std::expected<std::string, std::string> gzip_bytes(std::string_view data) {
  z_stream stream{};
  // Adding 16 to the window bits 15 makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(fmt::format("gzip: {}", stream.msg != nullptr ? stream.msg : "cannot start"));
  std::string out;
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete;
  // anything but Z_STREAM_END counts as failure.
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const std::string message = stream.msg != nullptr ? stream.msg : "compression failed";
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::unexpected(fmt::format("gzip: {}", message));
  return out;
}

std::expected<std::string, std::string> zip_file_bytes(const std::string& entry_name, std::string_view data) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipSourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return std::unexpected(fmt::format("zip: {}", sink_zip_error_text(&error)));
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) return std::unexpected(fmt::format("zip: {}", sink_zip_error_text(&error)));
  // zip_close and zip_discard release the archive's reference to the source. The extra one taken
  // here keeps the buffer alive for reading the result, and the unique_ptr drops it.
  zip_source_keep(buffer.get());
  auto fail = [&](zip_error_t* cause) {
    // The text is copied first because the error belongs to the archive that zip_discard frees.
    std::string text = fmt::format("zip: {}", sink_zip_error_text(cause));
    zip_discard(archive);
    return std::unexpected(std::move(text));
  };
  zip_source_t* content = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (content == nullptr) return fail(zip_get_error(archive));
  const zip_int64_t index = zip_file_add(archive, entry_name.c_str(), content, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes over the content source only when zip_file_add succeeds, so it is freed by hand
    // here.
    zip_source_free(content);
    return fail(zip_get_error(archive));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  // 0x0021 is a DOS date: day 1 in the low five bits, month 1 above them (1 * 32 + 1 = 33), and
  // year 0 for 1980.
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, entry, 0, 0x0021, 0) != 0)
    return fail(zip_get_error(archive));
  // The archive is written into the buffer only at this point, so `data` must stay valid until
  // then.
  if (zip_close(archive) != 0) return fail(zip_get_error(archive));
  zip_stat_t stat;
  if (zip_source_open(buffer.get()) != 0 || zip_source_stat(buffer.get(), &stat) != 0)
    return std::unexpected(fmt::format("zip: {}", sink_zip_error_text(zip_source_error(buffer.get()))));
  std::string out(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t read = zip_source_read(buffer.get(), out.data(), stat.size);
  zip_source_close(buffer.get());
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
    return std::unexpected(fmt::format("zip: {}", sink_zip_error_text(zip_source_error(buffer.get()))));
  return out;
}

}  // namespace kx
