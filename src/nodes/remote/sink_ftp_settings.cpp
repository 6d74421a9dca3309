/*
 * Turns the node's props into one checked SinkFtpSettings. read_sink_ftp_settings resolves the
 * path first, through build_remote_path and upload_file_name, then the modes, format and
 * compression, and last fills the render block from values already decided. The clock is read
 * while the path is built, so a name with "{timestamp}" is settled here and not at upload.
 * Fallbacks differ by prop: an unknown write mode means overwrite, while an unknown compression or
 * permission text is an error.
 */
#include "nodes/remote/sink_ftp_settings.hpp"

#include <ctime>

#include <fmt/format.h>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/remote/ftp_node_connection.hpp"

namespace kx {
namespace {

// Searching resumes behind the inserted value, so a value is never scanned for its own token. The
// token must not be empty, or the loop would not end.
std::string replace_name_token(std::string text, std::string_view token, std::string_view value) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
  return text;
}

bool sink_path_ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct RemotePath {
  std::string path;
  std::string zip_entry;
};

// The path before its compression suffix, and the zip entry's name.
std::expected<RemotePath, std::string> build_remote_path(std::string_view remote_path, std::string_view file_name,
                                                         std::string_view run_id) {
  RemotePath out;
  // With a file name, the remote path is a folder: "/in//" and "a.csv" give "/in/a.csv", and "/"
  // gives "/a.csv". Without one it is the full path, taken literally with no tokens replaced.
  if (!file_name.empty()) {
    std::string_view folder = remote_path;
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    out.path = fmt::format("{}/{}", folder, upload_file_name(file_name, run_id));
  } else {
    out.path = std::string(remote_path);
  }
  if (out.path.empty() || out.path.back() == '/')
    return std::unexpected(std::string("no file name: set the remote directory and the file name"));
  // Taken before any suffix is added, so "/in/a.csv" uploaded as "/in/a.csv.zip" holds an entry
  // called "a.csv".
  const std::size_t slash = out.path.rfind('/');
  out.zip_entry = slash == std::string::npos ? out.path : out.path.substr(slash + 1);
  return out;
}

std::optional<std::uint32_t> parse_octal_mode(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::uint32_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    // "644" runs through 6, 52 and 420, which is 0644.
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  // 07777 leaves room for the setuid, setgid and sticky bits above the nine permission bits.
  if (mode > 07777) return std::nullopt;
  return mode;
}

}  // namespace

std::string upload_file_name(std::string_view name_template, std::string_view run_id,
                             std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char date[16];
  char datetime[24];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(datetime, sizeof datetime, "%Y%m%d_%H%M%S", &local);
  std::string safe_run_id;
  for (char c : run_id) {
    // Slashes, spaces and braces are dropped, so a run id can neither add a folder level nor form
    // a token: "run/7 a" becomes "run7a".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
      safe_run_id += c;
  }
  std::string name = replace_name_token(std::string(name_template), "{date}", date);
  name = replace_name_token(std::move(name), "{datetime}", datetime);
  name = replace_name_token(std::move(name), "{timestamp}", std::to_string(static_cast<long long>(seconds)));
  return replace_name_token(std::move(name), "{run_id}", safe_run_id);
}

std::expected<SinkFtpSettings, std::string> read_sink_ftp_settings(const NodeSpec& spec, std::string_view run_id) {
  SinkFtpSettings s;
  if (!spec.resource.is_object())
    return std::unexpected(std::string("no FTP resource configured (select a connection in the node panel)"));
  s.connection = ftp_node_connection(spec);

  const std::string remote_dir = get_prop_str(spec, "remotePath", "");
  const std::string file_name = get_prop_str(spec, "fileName", "");
  auto path = build_remote_path(remote_dir, file_name, run_id);
  if (!path) return std::unexpected(path.error());
  const std::string write_mode = get_prop_str(spec, "writeMode", "overwrite");
  // The writeMode prop may hold a content mode instead. "raw_field" there leaves the file mode at
  // overwrite and becomes the default for writeMode2, which wins when set.
  std::optional<std::string> content_in_write_mode;
  if (write_mode == "append") s.write_mode = WriteMode::Append;
  else if (write_mode == "new") s.write_mode = WriteMode::New;
  else if (write_mode == "error") s.write_mode = WriteMode::Error;
  else if (write_mode == "rows" || write_mode == "raw_field") content_in_write_mode = write_mode;
  s.content_mode = get_prop_str(spec, "writeMode2", content_in_write_mode.value_or("rows"));
  s.raw = s.content_mode == "raw_field";

  s.format = get_prop_str(spec, "fileFormat", get_prop_str(spec, "format", "csv"));
  // Raw output ignores the format, so any text passes in that mode.
  if (!s.raw && s.format != "csv" && s.format != "tsv" && s.format != "json" && s.format != "jsonl" &&
      s.format != "xml" && s.format != "excel")
    return std::unexpected(fmt::format(
        "file format '{}' is not available \u2014 choose csv, tsv, json, jsonl, xml or excel", s.format));
  s.compression = get_prop_str(spec, "compression", "none");
  if (s.compression != "none" && s.compression != "gzip" && s.compression != "zip")
    return std::unexpected(
        fmt::format("compression '{}' is not available \u2014 choose none, gzip or zip", s.compression));
  s.json_lines = s.format == "jsonl" || get_prop_str(spec, "jsonStructure", "") == "lines";
  if (s.write_mode == WriteMode::Append) {
    // Appendable output is a run of lines or raw bytes; XML, a workbook and a JSON array have an
    // ending that appended bytes would land behind. Gzip stays allowed because concatenated gzip
    // members form one valid stream, which does not hold for zip archives.
    const bool appendable = s.raw || s.format == "csv" || s.format == "tsv" || s.format == "jsonl" ||
                            (s.format == "json" && s.json_lines);
    if (!appendable || s.compression == "zip")
      return std::unexpected(fmt::format("append works with CSV, TSV and JSON Lines, without ZIP (here: {}{})",
                                         s.format, s.compression == "zip" ? " + zip" : ""));
  }
  s.encoding = get_prop_str(spec, "encoding", "utf-8");
  // The text prop atomicWrite wins over the boolean atomic, and any text other than "true" turns
  // atomic upload off.
  s.atomic = get_prop_str(spec, "atomicWrite", get_prop_bool(spec, "atomic", true) ? "true" : "false") == "true";
  s.create_dirs = get_prop_bool(spec, "createDirs", true);
  const std::string permissions = get_prop_str(spec, "filePermissions", "");
  if (!permissions.empty()) {
    s.permissions = parse_octal_mode(permissions);
    if (!s.permissions)
      return std::unexpected(
          fmt::format("file permissions '{}' are not a valid octal mode (e.g. 644)", permissions));
  }
  s.output_mode = get_prop_str(spec, "outputMode", "signal");

  FileSinkSettings& r = s.render;
  r.format = s.raw ? "raw" : s.format;
  r.raw = s.raw;
  r.json_lines = s.json_lines;
  r.encoding = normalize_encoding_name(s.encoding);
  const std::string delimiter = get_prop_str(spec, "delimiter", s.format == "tsv" ? "\t" : ",");
  // The two characters backslash and t stand for a tab; otherwise only the first code point
  // counts, so ";;" means ';'.
  r.delimiter = delimiter == "\\t" ? U'\t' : utf8_next(delimiter, 0).code;
  r.line_ending = get_prop_str(spec, "lineEnding", "lf") == "crlf" ? "\r\n" : "\n";
  r.quote = utf8_next(get_prop_str(spec, "quoteChar", "\""), 0).code;
  r.header = get_prop_bool(spec, "writeHeader", true) ? HeaderMode::Always : HeaderMode::Never;
  const std::string indent = get_prop_str(spec, "jsonIndent", "");
  r.json_indent = indent == "2" || indent == "4" ? 2 : 0;
  r.raw_field = get_prop_str(spec, "rawField", "content");
  r.base64 = get_prop_str(spec, "rawEncoding", "text") == "base64";
  r.header_style = "none";
  r.sheet_name = "Sheet1";

  s.remote_path = std::move(path->path);
  s.zip_entry_name = std::move(path->zip_entry);
  const std::string_view suffix = s.compression == "gzip" ? ".gz" : s.compression == "zip" ? ".zip" : "";
  // Adds the suffix only where it is missing: with gzip, "a.csv" becomes "a.csv.gz" and "a.csv.gz"
  // stays. The comparison is case-sensitive, so "a.GZ" turns into "a.GZ.gz".
  if (!suffix.empty() && !sink_path_ends_with(s.remote_path, suffix)) s.remote_path += suffix;

  return s;
}

}  // namespace kx
