// The command line of kestrel-studio: the options, the usage text that --help
// prints, and the reading of argv. Pure; reads nothing but its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

struct StudioOptions {
  bool no_window = false;
  std::uint16_t port = 0;                   // 0: any free port
  std::optional<std::string> test_dialogs;  // file of scripted dialog answers
  bool help = false;
  bool version = false;
  std::string error;  // set for an unknown option or a bad value; the rest is then unset
};

// Exit status of a command line that cannot be read.
inline constexpr int kUsageStatus = 2;

// The usage text (several lines, each ended by a new line).
std::string studio_usage();

// Reads argv[1..argc); --help or --version stop the reading.
StudioOptions read_studio_options(int argc, const char* const* argv);

}  // namespace kx
