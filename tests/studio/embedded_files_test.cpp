// The embedded front end: every file of frontend/dist is found under its URL path with its content
// type, and its gzip bytes inflate to the file's bytes. A build without frontend/dist embeds one
// page that says the front end is missing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/source_paths.hpp"
#include "studio/embedded_files.hpp"

namespace fs = std::filesystem;

namespace embedded_files_test {

std::string inflate_gzip(std::span<const unsigned char> gz) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = const_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END) << "the gzip stream is cut or corrupt";
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip stream";
  return out;
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path kDist = fs::path(kx::test_paths::source_dir()) / "frontend" / "dist";

// With frontend/dist built, every file of it; without, the one page that says it is missing.
TEST(EmbeddedFiles, EveryBuiltFileIsEmbeddedWithItsBytesAndType) {
  if (!fs::exists(kDist / "index.html")) {
    const kx::EmbeddedFile* f = kx::find_embedded_file("/index.html");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->content_type, "text/html; charset=utf-8");
    EXPECT_NE(inflate_gzip(f->gzip).find("built without its front end"), std::string::npos);
    return;
  }
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    std::string url = "/" + entry.path().lexically_relative(kDist).generic_string();
    const kx::EmbeddedFile* f = kx::find_embedded_file(url);
    ASSERT_NE(f, nullptr) << url << " is not embedded (rebuild after building the front end)";
    EXPECT_EQ(f->path, url);
    EXPECT_EQ(inflate_gzip(f->gzip), file_bytes(entry.path())) << url;
    const std::map<std::string, std::string_view> types = {{".html", "text/html; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"}};
    if (auto t = types.find(entry.path().extension().string()); t != types.end()) {
      EXPECT_EQ(f->content_type, t->second) << url;
    }
    ++files;
  }
  EXPECT_GE(files, 3) << "index.html, a script and a style sheet at least";
}

TEST(EmbeddedFiles, UnknownPathsAreNotFound) {
  for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html/", "/assets", "/../index.html",
                           "/zzz"})
    EXPECT_EQ(kx::find_embedded_file(path), nullptr) << path;
}

}  // namespace embedded_files_test
