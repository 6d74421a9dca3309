// `studio_set_project_file`: the folder of the open project (the home folder
// without one) becomes the process working folder, against which every relative
// path of the commands and of plan runs resolves.
//
// While a plan run is active the change is held back: the folder is checked, kept
// and answered at once, and becomes the working folder when the last active run
// has ended (before its final event), so a running plan never resolves its paths
// against two folders. A later call replaces a folder still held back.
//
// Thread safety: any thread; one lock orders the calls and the deferred change.
#pragma once

#include <optional>
#include <string>

#include "commands/command_reply.hpp"

namespace kx::cmd {

// The folder as text; "no folder for {}", "home folder not found", "not a folder: {}",
// "cannot use {} as working folder: {}".
CommandReply studio_set_project_file(std::optional<std::string> path);

}  // namespace kx::cmd
