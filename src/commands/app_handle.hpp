// What the window shell hands to the commands that take the application handle
// (`app`): the application identifier, the program's resource folder, the
// build-tree folder of the manuals used when none is installed, the launcher that
// starts an outside program without waiting for it (replaceable, so tests can
// record what would be opened), and the sender of window events.
// Filled once at start-up and read-only afterwards: safe to share between threads
// (the two functions must be callable from any thread).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace kx {

// Starts `program` (looked up on PATH) with `args`, stdin from /dev/null and no
// other descriptor of this program, and does not wait; the failure is the system's
// text.
using ProgramLauncher = std::function<std::expected<void, std::string>(const std::string& program,
                                                                       const std::vector<std::string>& args)>;

// Event names the page accepts: non-empty, of ASCII letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// Sends a named event with a JSON payload to the page; false when refused.
using EventEmitter = std::function<bool(std::string_view name, const Json& payload)>;

struct AppHandle {
  std::string identifier = "org.kestrel.studio";
  std::filesystem::path resource_dir;
  std::filesystem::path dev_manuals_dir;
  ProgramLauncher launch;
  EventEmitter emit;
};

// The launcher of the real program (platform/spawn_child.hpp), not waited for (the child is
// reaped by a small thread so it leaves no zombie).
std::expected<void, std::string> launch_program(const std::string& program,
                                                const std::vector<std::string>& args);

}  // namespace kx
