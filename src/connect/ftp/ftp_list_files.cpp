/*
 * Lists a remote folder by handing the request to the client that fits the protocol. For FTP and
 * FTPS one session serves the whole walk: folders wait on a stack, each is listed and its lines
 * parsed, and sub-folders found on the way are pushed for later rounds.
 */
#include "connect/ftp/ftp_list_files.hpp"

#include <utility>

#include <fmt/format.h>

#include "connect/ftp/ftp_list_line.hpp"
#include "connect/ftp/ftp_session.hpp"
#include "connect/ssh/sftp_list.hpp"
#include "engine/text/glob_match_ci.hpp"

namespace kx {

namespace {

// "pub/a.txt" gives "a.txt"; a name ending in "/" gives an empty text, which the listing skips.
std::string ftp_last_component(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::expected<std::vector<RemoteFile>, std::string> list_over_ftp(const FtpConnectionParams& params,
                                                                  const std::string& remote_path,
                                                                  const std::optional<std::string>& pattern,
                                                                  bool recursive) {
  auto session = ftp_connect(params);
  if (!session) return std::unexpected(session.error());
  std::vector<RemoteFile> result;
  std::vector<std::pair<std::string, unsigned>> folders{{remote_path, 0}};
  while (!folders.empty()) {
    // The pair is moved out before `pop_back` destroys the element it came from.
    auto [folder, depth] = std::move(folders.back());
    folders.pop_back();
    // MLSD is tried afresh for each folder, and the flag tells the parser which form the lines
    // have.
    bool machine = true;
    auto lines = session->list_lines("MLSD", folder);
    if (!lines) {
      machine = false;
      lines = session->list_lines("LIST", folder);
    }
    if (!lines) {
      if (depth == 0) return std::unexpected(fmt::format("FTP list '{}': {}", folder, lines.error()));
      continue;
    }
    for (const std::string& line : *lines) {
      auto entry = parse_ftp_list_line(line, machine);
      // Lines that give no entry, such as "total 12", are passed over without failing the listing.
      if (!entry) continue;
      std::string name = ftp_last_component(entry->name);
      if (name.empty() || name == "." || name == "..") continue;
      std::string path = remote_child_path(folder, name);
      // This comes before the pattern test, so a folder whose name does not match is still
      // searched. `path` is copied here because it is moved into the record below. A folder at
      // depth 32 is listed, but its sub-folders are not entered.
      if (entry->is_dir && recursive && depth < kFtpListMaxDepth) folders.emplace_back(path, depth + 1);
      if (pattern && !glob_match(*pattern, name)) continue;
      RemoteFile file{std::move(name), std::move(path), entry->is_dir, entry->size, entry->modified, std::nullopt};
      if (!machine && !file.is_dir) {
        if (auto exact = session->modified_time(file.path)) {
          // With 10:30:00 listed and 10:30:42 from MDTM, `modified_at` becomes 10:30:42 and
          // `listed_at` keeps 10:30:00.
          file.listed_at = std::exchange(file.modified_at, *exact);
        }
      }
      result.push_back(std::move(file));
    }
  }
  session->quit();
  return result;
}

}  // namespace

// "/pub/" with "a" gives "/pub/a", and "/" with "a" gives "/a".
std::string remote_child_path(std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return fmt::format("{}/{}", folder, name);
}

std::expected<std::vector<RemoteFile>, std::string> ftp_list_files(const FtpConnectionParams& params,
                                                                   const std::string& remote_path,
                                                                   const std::optional<std::string>& pattern,
                                                                   bool recursive) {
  if (params.protocol == "ftp" || params.protocol == "ftps") return list_over_ftp(params, remote_path, pattern, recursive);
  if (params.protocol == "sftp") return sftp_list(params, remote_path, pattern, recursive);
  return std::unexpected(ftp_protocol_not_supported(params.protocol));
}

}  // namespace kx
