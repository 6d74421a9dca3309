// The built front end, embedded in the program: one entry per file with its URL
// path ("/index.html", "/assets/index-3f2a.js"), its content type and its bytes
// compressed with gzip. The table is generated at build time from the front end's
// build output; the bridge server serves it.
#pragma once

#include <span>
#include <string_view>

namespace kx {

struct EmbeddedFile {
  std::string_view path;
  std::string_view content_type;
  std::span<const unsigned char> gzip;
};

// The entry of `path`, or null. Defined by the generated table (a build without
// the front end links a table with no entry).
const EmbeddedFile* find_embedded_file(std::string_view path);

using EmbeddedLookup = const EmbeddedFile* (*)(std::string_view path);

}  // namespace kx
