/*
 * Lists an FTP folder and reports the files that have stopped changing: not yet processed, and
 * with the same size and time as at the last check that saw them. The observations carry those
 * values from call to call, so a new file is ready on the second check at the earliest. The lane
 * wrapper keeps them in the caller's std::any and packs the ready files into a callback that
 * stores them under a key.
 */
#include "nodes/remote/ftp_trigger_check.hpp"

#include <memory>
#include <set>

#include <fmt/format.h>

#include "connect/ftp/ftp_list_files.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "nodes/remote/ftp_node_connection.hpp"
#include "nodes/remote/ftp_state_file.hpp"
#include "nodes/remote/pending_ftp_files.hpp"
#include "nodes/remote/source_ftp_options.hpp"

namespace kx {

std::expected<std::vector<RemoteFile>, std::string> check_ftp_trigger(const std::string& node_id,
                                                                      const NodeSpec& spec,
                                                                      FtpObservations& observations) {
  auto options = read_source_ftp_options(spec);
  if (!options) return std::unexpected(options.error());
  const FtpConnectionParams params = ftp_node_connection(spec);
  // Stands before the listing, so an unresolved secret is named as the cause instead of showing up
  // as a server error.
  if (auto cause = unresolved_secret_cause(spec)) return std::unexpected(fmt::format("source_ftp {}: {}", node_id, *cause));
  auto listed = ftp_list_files(params, options->remotePath, options->filePattern, options->recursive);
  if (!listed) return std::unexpected(fmt::format("listing of '{}' failed: {}", options->remotePath, listed.error()));
  auto processed = read_ftp_state_file(ftp_state_path(spec, node_id));
  if (!processed) return std::unexpected(processed.error());

  std::vector<RemoteFile> ready;
  std::set<std::string, std::less<>> seen;
  for (RemoteFile& file : *listed) {
    if (file.is_dir) continue;
    seen.insert(file.path);
    if (ftp_file_processed(*processed, file)) {
      observations.erase(file.path);
      continue;
    }
    auto known = observations.find(file.path);
    // A file seen with 100, 250 and 250 bytes, its time equal in the last two checks, is ready on
    // the third.
    if (known != observations.end() && known->second.size == file.size &&
        known->second.modified_at == file.modified_at) {
      // Its observation stays, so a file not processed by the next check is ready again.
      ready.push_back(std::move(file));
      continue;
    }
    observations[file.path] = FileObservation{file.size, file.modified_at};
  }
  // Forgets paths that left the listing; one that comes back has to prove itself stable anew.
  std::erase_if(observations, [&](const auto& entry) { return !seen.contains(entry.first); });
  sort_remote_entries(ready, options->fileOrder);
  // Cutting after the sort makes fileOrder decide who stays; the rest wait for a later check. 0
  // means no limit.
  if (options->maxFiles != 0 && ready.size() > options->maxFiles) ready.resize(options->maxFiles);
  return ready;
}

std::expected<FtpReadyFiles, std::string> ftp_trigger_lane_check(const std::string& node_id, const NodeSpec& spec,
                                                                 std::any& memory) {
  // The memory must be empty or come from an earlier call, because the cast gives null for another
  // type.
  if (!memory.has_value()) memory = FtpObservations{};
  auto* observations = std::any_cast<FtpObservations>(&memory);
  auto ready = check_ftp_trigger(node_id, spec, *observations);
  if (!ready) return std::unexpected(ready.error());
  FtpReadyFiles out;
  out.count = ready->size();
  // Copies of the callback share this one list, which lives as long as they do.
  auto files = std::make_shared<std::vector<RemoteFile>>(std::move(*ready));
  out.hand_over = [files](const std::string& key) { set_pending_ftp_files(key, *files); };
  return out;
}

}  // namespace kx
