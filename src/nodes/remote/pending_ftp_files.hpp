// The files an FTP listening trigger found ready, handed to the FTP source node of
// the lane run it starts (one process-wide map, keyed by the run's watch key, under
// one lock), and the order of remote files by the source's "fileOrder".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connect/ftp/remote_file.hpp"

namespace kx {

// Stores `files` under `key`, replacing a list stored earlier.
void set_pending_ftp_files(const std::string& key, std::vector<RemoteFile> files);
// Removes and returns the list stored under `key`; empty when there is none.
std::vector<RemoteFile> take_pending_ftp_files(const std::string& key);

// Stable: "date_asc" / "date_desc" by `modified_at` (files without one last),
// "size_asc" (ties by path), "name_desc" by path, anything else by path ascending.
void sort_remote_entries(std::vector<RemoteFile>& files, std::string_view order);

}  // namespace kx
