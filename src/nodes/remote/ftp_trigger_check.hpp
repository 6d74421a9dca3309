// One poll of an FTP listening trigger: lists the source's folder and returns the
// files that two successive successful checks saw with the same size and time and
// whose version the source's state file does not hold, ordered by "fileOrder" and
// capped by "maxFiles". A failed check leaves the observations as they were.
// One check at a time per observation map; checks of different triggers may run at once.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connect/ftp/remote_file.hpp"
#include "engine/exec/lane_services.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

struct FileObservation {
  std::uint64_t size = 0;
  std::optional<std::string> modified_at;
};
using FtpObservations = std::map<std::string, FileObservation>;

// Errors: the options reader's text; "listing of '{}' failed: {}"; the state file's.
std::expected<std::vector<RemoteFile>, std::string> check_ftp_trigger(const std::string& node_id,
                                                                      const NodeSpec& spec,
                                                                      FtpObservations& observations);

// The lane runner's form: the observations live in `memory`; the ready files are
// handed over with set_pending_ftp_files.
std::expected<FtpReadyFiles, std::string> ftp_trigger_lane_check(const std::string& node_id, const NodeSpec& spec,
                                                                 std::any& memory);

}  // namespace kx
