#include "nodes/remote/source_ftp_options.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

namespace {

constexpr std::array<std::string_view, 9> kFtpFormats = {"raw",  "text",  "csv", "tsv",   "excel",
                                                         "json", "jsonl", "xml", "binary"};
constexpr std::uint64_t kFtpSourceDefaultPoll = 30;
constexpr std::uint64_t kFtpSourceLeastPoll = 5;

}  // namespace

std::expected<SourceFtpOptions, std::string> read_source_ftp_options(const NodeSpec& spec) {
  SourceFtpOptions o;
  o.fileFormat = ascii_lower(get_prop_str(spec, "fileFormat", "csv"));
  if (std::find(kFtpFormats.begin(), kFtpFormats.end(), o.fileFormat) == kFtpFormats.end()) {
    return std::unexpected(fmt::format(
        "format '{}' is not available \u2014 choose raw, text, CSV, TSV, Excel, JSON, JSON Lines, XML or binary",
        o.fileFormat));
  }
  o.compression = get_prop_str(spec, "compression", "none");
  if (o.compression != "none" && o.compression != "gzip" && o.compression != "zip") {
    return std::unexpected(fmt::format("compression '{}' is not supported (use none, gzip or zip)", o.compression));
  }
  o.afterFetch = get_prop_str(spec, "afterFetch", "leave");
  o.archivePath = get_prop_str(spec, "archivePath", "");
  if (o.afterFetch == "move" && o.archivePath.empty()) {
    return std::unexpected(std::string("'Move' after processing needs the archive directory"));
  }
  o.onFileError = get_prop_str(spec, "onFileError", "skip");
  o.errorPath = get_prop_str(spec, "errorPath", "");
  if (o.onFileError == "move_error" && o.errorPath.empty()) {
    return std::unexpected(std::string("'Move to error directory' needs the error directory"));
  }
  if (std::string pattern = get_prop_str(spec, "filePattern", ""); !pattern.empty()) o.filePattern = pattern;
  o.remotePath = get_prop_str(spec, "remotePath", "/");
  if (o.remotePath.empty()) o.remotePath = "/";
  o.recursive = get_prop_bool(spec, "recursive", false);
  o.list_mode = get_prop_str(spec, "outputMode", "content") == "list_files";
  const std::string fetch_mode = get_prop_str(spec, "fetchMode", "list");
  o.watch_mode = fetch_mode == "watch";
  o.continuous_mode = fetch_mode == "continuous";
  const std::uint64_t poll = get_prop_u64(spec, "pollInterval", kFtpSourceDefaultPoll);
  o.pollInterval = std::chrono::seconds(std::max(poll, kFtpSourceLeastPoll));
  o.encoding = get_prop_str(spec, "encoding", "utf-8");
  o.fileOrder = get_prop_str(spec, "fileOrder", "name_asc");
  o.maxFiles = get_prop_u64(spec, "maxFiles", 0);
  return o;
}

}  // namespace kx
