// The file and folder commands: text and base64 file reading and writing, folder
// listing, the application's data folder and the memory report.
//
// Paths are used exactly as given (relative ones against the process's working
// folder). Writing creates missing parent folders, then writes a temporary file
// beside the target (named by the writing process: platform/temp_beside.hpp) and
// renames it over the target, so a failed write leaves the old file as it was and
// no temporary file behind; the temporary files of the same target that a killed
// writer left are removed first (never one whose process still runs; one of an earlier
// build, which names no writer, once it is not written for ten minutes); an existing file keeps its
// permission bits, and a symbolic link keeps pointing at its target, which is the
// file replaced.
// Failure texts: "Directory creation error: {}", "Write error {}: {}",
// "Read error {}: {}", "Base64 decode error: {}", "Directory read error {}: {}".
// Stateless; any number may run at once (two writers of one file are not
// coordinated: the last rename wins).
#pragma once

#include <string>

#include "commands/app_handle.hpp"
#include "commands/command_reply.hpp"

namespace kx {

CommandReply write_file(const std::string& path, const std::string& content);
CommandReply read_file(const std::string& path);
CommandReply read_file_bytes(const std::string& path);
CommandReply write_file_bytes(const std::string& path, const std::string& content_base64);
// DirEntry objects {name, path, is_dir, size}: folders first, then by name bytes.
CommandReply list_directory(const std::string& path);
// $XDG_DATA_HOME (else $HOME/.local/share) joined with the application identifier.
CommandReply get_app_data_dir(const AppHandle& app);
CommandReply get_memory_info();

}  // namespace kx
