/*
 * Unpacks one fetched file, held in memory, into named byte strings: with zlib for gzip, with
 * libzip for zip, otherwise by passing it through. Both unpackers work in chunks of 32 KiB and
 * check the limits after each, so an oversized item is refused soon after it passes them instead
 * of first filling memory. A failure returns an error text and no members, even when earlier zip
 * entries unpacked well. A separate setter writes the fields that tell a row its origin.
 */
#include "nodes/remote/fetched_file.hpp"

#include <memory>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

namespace kx {

namespace {

constexpr std::size_t kFetchedChunk = 32 * 1024;

std::expected<std::vector<FetchedMember>, std::string> gunzip_member(const std::string& file_name,
                                                                     const std::string& content,
                                                                     const UnpackLimits& limits) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; raw deflate or
  // zlib-wrapped data is an error.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("not a valid gzip file: no decoder"));
  // zlib's input pointer is not const here, but inflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  std::string out;
  char chunk[kFetchedChunk];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // All input was handed over at the start, so a truncated file ends in a call that can make
      // no progress, which zlib reports as Z_BUF_ERROR.
      std::string why = rc == Z_BUF_ERROR ? "unexpected end of data" : (z.msg != nullptr ? z.msg : "corrupt data");
      // Nothing else frees the decoder, so every exit after a successful inflateInit2 has to call
      // inflateEnd.
      inflateEnd(&z);
      return std::unexpected(fmt::format("not a valid gzip file: {}", why));
    }
    // avail_out is the room left: 768 of 32,768 means that 32,000 bytes were written.
    out.append(chunk, sizeof chunk - z.avail_out);
    if (auto refused = unpack_limit_error(file_name, content.size(), out.size(), limits)) {
      inflateEnd(&z);
      return std::unexpected(*refused);
    }
  }
  inflateEnd(&z);
  std::string name = file_name;
  // Only lower-case endings are removed: "a.csv.gz" becomes "a.csv", "A.GZ" stays.
  if (name.ends_with(".gz")) {
    name.resize(name.size() - 3);
  } else if (name.ends_with(".gzip")) {
    name.resize(name.size() - 5);
  }
  std::vector<FetchedMember> members;
  members.push_back({std::move(name), std::move(out)});
  return members;
}

// Lets every return path release the archive; discarding suits one that is only read, as nothing
// is written back.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::expected<std::vector<FetchedMember>, std::string> unzip_members(const std::string& content,
                                                                     const UnpackLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller: libzip reads straight from content,
  // which must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(content.data(), content.size(), 0, &error);
  std::unique_ptr<zip_t, ZipDiscard> archive(source == nullptr ? nullptr
                                                                : zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // A successful open hands the source to the archive; after a failed one it is still ours to
    // free.
    if (source != nullptr) zip_source_free(source);
    // Copied before zip_error_fini, which may release the text.
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format("not a valid zip file: {}", why));
  }
  zip_error_fini(&error);
  std::vector<FetchedMember> members;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (stored == nullptr) return std::unexpected(fmt::format("zip entry {}: {}", i, zip_strerror(archive.get())));
    const std::string full = stored;
    // A name ending in a slash of either kind is a folder and gives no member.
    if (full.ends_with('/') || full.ends_with('\\')) continue;
    zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) return std::unexpected(fmt::format("zip entry {}: {}", i, zip_strerror(archive.get())));
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st);
    // When the entry's packed size is not known, the size of the whole archive is used for the
    // limit check.
    const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : content.size();
    std::string bytes;
    char chunk[kFetchedChunk];
    for (;;) {
      const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
      if (n < 0) {
        std::string why = zip_file_strerror(file);
        zip_fclose(file);
        return std::unexpected(fmt::format("zip entry '{}': {}", full, why));
      }
      if (n == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
      if (auto refused = unpack_limit_error(full, packed, bytes.size(), limits)) {
        zip_fclose(file);
        return std::unexpected(fmt::format("zip entry '{}': {}", full, *refused));
      }
    }
    if (zip_fclose(file) != 0) return std::unexpected(fmt::format("zip entry '{}': {}", full, zip_strerror(archive.get())));
    // "in/old/a.csv" becomes "a.csv", so entries from different folders can end up with the same
    // name.
    const std::size_t slash = full.rfind('/');
    members.push_back({slash == std::string::npos ? full : full.substr(slash + 1), std::move(bytes)});
  }
  return members;
}

}  // namespace

std::expected<std::vector<FetchedMember>, std::string> decompress_fetched_file(const std::string& compression,
                                                                              const std::string& file_name,
                                                                              std::string content,
                                                                              const UnpackLimits& limits) {
  if (compression == "gzip") return gunzip_member(file_name, content, limits);
  if (compression == "zip") return unzip_members(content, limits);
  std::vector<FetchedMember> members;
  members.push_back({file_name, std::move(content)});
  return members;
}

void set_file_meta_fields(Row& row, const std::string& member_name, const RemoteFile& file) {
  row_set(row, "_filename", Value(member_name));
  row_set(row, "_filepath", Value(file.path));
  // This is the size on the server, so for an unpacked member it is not the length of its bytes.
  row_set(row, "_filesize", Value(static_cast<std::int64_t>(file.size)));
  row_set(row, "_modified_at", file.modified_at ? Value(*file.modified_at) : Value());
}

}  // namespace kx
