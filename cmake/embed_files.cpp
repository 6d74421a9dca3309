// Build tool: embed_files DIST_DIR OUT_CPP
// Writes a C++ source that holds every regular file under DIST_DIR (the front end's build
// output), each gzip-compressed, as the table behind kx::find_embedded_file. Paths become URL
// paths ("/index.html", "/assets/x.js"); the table is sorted by path. Without DIST_DIR/index.html
// the table holds one page, "/index.html", saying that the program was built without its front end.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string url_path;
  std::string content_type;
  std::string gzip;
};

const char* const kNoFrontendPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Kestrel Studio</title></head>\n"
    "<body><h1>Kestrel Studio</h1>\n"
    "<p>This kestrel-studio was built without its front end. Build it with <code>npm ci &amp;&amp; npm run "
    "build</code> in <code>frontend/</code>, then build kestrel-studio again (scripts/run and scripts/test do "
    "both).</p>\n</body></html>\n";

std::string content_type_of(const fs::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".map", "application/json"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".ico", "image/x-icon"},               {".woff", "font/woff"},
      {".woff2", "font/woff2"},               {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},  {".wasm", "application/wasm"},
  };
  std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

// gzip with no name and a zero time stamp, so equal input gives equal output.
bool gzip(const std::string& in, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, in.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool read_file(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A string literal of raw bytes: printable ASCII as is, everything else as three-digit octal.
void write_bytes(std::ostream& os, const std::string& bytes) {
  os << '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      os << "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      os << static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      os << buf;
      col += 4;
    }
  }
  os << '"';
}

std::string quoted(const std::string& text) {
  std::ostringstream os;
  write_bytes(os, text);
  return os.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_files DIST_DIR OUT_CPP\n");
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_file = argv[2];

  std::vector<Entry> entries;
  std::error_code ec;
  if (fs::is_regular_file(dist / "index.html", ec)) {
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string bytes;
      if (!read_file(it->path(), bytes)) {
        std::fprintf(stderr, "embed_files: cannot read %s\n", it->path().c_str());
        return 1;
      }
      Entry e{"/" + it->path().lexically_relative(dist).generic_string(), content_type_of(it->path()), {}};
      if (!gzip(bytes, e.gzip)) {
        std::fprintf(stderr, "embed_files: cannot compress %s\n", it->path().c_str());
        return 1;
      }
      entries.push_back(std::move(e));
    }
    if (ec) {
      std::fprintf(stderr, "embed_files: cannot list %s: %s\n", dist.c_str(), ec.message().c_str());
      return 1;
    }
  } else {
    Entry e{"/index.html", "text/html; charset=utf-8", {}};
    gzip(kNoFrontendPage, e.gzip);
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.url_path < b.url_path; });

  std::ostringstream os;
  os << "// Generated by embed_files from the front end's build output; do not edit.\n"
        "#include <algorithm>\n#include <array>\n\n#include \"studio/embedded_files.hpp\"\n\n"
        "namespace kx {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    os << "// " << entries[i].url_path << "\nconstexpr unsigned char kFile" << i << "[] =\n    ";
    write_bytes(os, entries[i].gzip);
    os << ";\n\n";
  }
  os << "const std::array<EmbeddedFile, " << entries.size() << "> kFiles{{\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    os << "    {" << quoted(entries[i].url_path) << ", " << quoted(entries[i].content_type) << ", {kFile" << i
       << ", sizeof kFile" << i << " - 1}},\n";
  os << "}};\n\n}  // namespace\n\n"
        "const EmbeddedFile* find_embedded_file(std::string_view path) {\n"
        "  auto it = std::lower_bound(kFiles.begin(), kFiles.end(), path,\n"
        "                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });\n"
        "  return it != kFiles.end() && it->path == path ? &*it : nullptr;\n"
        "}\n\n}  // namespace kx\n";

  std::string text = os.str();
  fs::path tmp = out_file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "embed_files: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  fs::rename(tmp, out_file, ec);
  if (ec) {
    std::fprintf(stderr, "embed_files: cannot write %s: %s\n", out_file.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
