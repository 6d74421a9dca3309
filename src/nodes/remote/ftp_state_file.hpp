// The FTP source's memory of the remote files it has processed: a JSON array of
// keys "{path}|{size}|{modified}" in a file of the node's own (under
// ~/.kestrel/ftp-state unless "stateFile" names one), sorted, only ever added to,
// replaced atomically. No lock: two nodes given one file may lose keys.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "connect/ftp/remote_file.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// The processed key of a file version.
std::string ftp_file_key(const RemoteFile& file);
// Whether `keys` holds the file's key, or the key an earlier listing made from the
// folder listing's own time (`listed_at`).
bool ftp_file_processed(const std::set<std::string, std::less<>>& keys, const RemoteFile& file);

std::filesystem::path ftp_state_path(const NodeSpec& spec, const std::string& node_id);

// A missing file is an empty set. Errors: "cannot read the state file '{}': {}",
// "the state file '{}' is not valid: {}".
std::expected<std::set<std::string, std::less<>>, std::string> read_ftp_state_file(const std::filesystem::path& path);

// Adds `keys` to the file. Errors: those of reading, "cannot write the state file '{}': {}".
std::expected<void, std::string> write_ftp_state_file(const std::filesystem::path& path,
                                                      const std::vector<std::string>& keys);

}  // namespace kx
