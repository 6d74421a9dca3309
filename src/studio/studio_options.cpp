/*
 * Turns argv into a StudioOptions value and holds the usage text. The arguments are read once from
 * left to right, and reading ends at the first error, --help or --version. Errors are returned in
 * the error field, so the caller decides what to print and which status to use.
 */
#include "studio/studio_options.hpp"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace kx {

std::string studio_usage() {
  return "Usage: kestrel-studio [--no-window] [--port N] [--test-dialogs FILE]\n"
         "       kestrel-studio --help | --version\n"
         "\n"
         "Kestrel Studio, the designer of Kestrel plans, in a window of its own.\n"
         "\n"
         "  --no-window          no window: print the address of the designer (on\n"
         "                       127.0.0.1) and serve it to a browser until Ctrl-C\n"
         "  --port N             listen on port N (default: a free port)\n"
         "  --test-dialogs FILE  answer the file and message dialogs from FILE, a JSON\n"
         "                       array of answers taken in order (for tests)\n"
         "  --help               print this text\n"
         "  --version            print the version\n"
         "\n"
         "Environment:\n"
         "  DISPLAY, WAYLAND_DISPLAY  the desktop the window opens on\n"
         "  HOME                      the user's folder: .kestrel, the Documents folder\n"
         "  KESTREL_RUNS_DIR          the folder of the run logs (default ~/.kestrel/runs)\n"
         "  XDG_CONFIG_HOME, XDG_DATA_HOME  where the Documents folder is named, and the\n"
         "                            application's data folder\n";
}

StudioOptions read_studio_options(int argc, const char* const* argv) {
  StudioOptions o;
  // Starts from fresh options, so nothing read before the bad argument reaches the caller.
  const auto fail = [](std::string text) {
    StudioOptions failed;
    failed.error = std::move(text);
    return failed;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takes_value = arg == "--port" || arg == "--test-dialogs";
    // The next argument is taken as the value whatever it looks like: "--port --help" fails as an
    // invalid port and shows no help as such.
    if (takes_value && i + 1 >= argc) return fail(fmt::format("option {} needs a value", arg));
    if (arg == "--help") {
      // What follows is not looked at: "--help --bad" gives the help, while "--bad --help" is an
      // error.
      o.help = true;
      return o;
    }
    if (arg == "--version") {
      o.version = true;
      return o;
    }
    if (arg == "--no-window") {
      o.no_window = true;
    } else if (arg == "--port") {
      const std::string_view text = argv[++i];
      unsigned value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The end test refuses "80x", which from_chars would read as 80. "70000" fits unsigned and
      // is caught by the range test, and "-1" fails because an unsigned read takes no minus sign.
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return fail(fmt::format("invalid port {}", text));
      o.port = static_cast<std::uint16_t>(value);
    } else if (arg == "--test-dialogs") {
      // The file is not opened here, so a wrong path shows only when the script is loaded.
      o.test_dialogs = std::string(argv[++i]);
    } else {
      return fail(fmt::format("unknown option {}", arg));
    }
  }
  return o;
}

}  // namespace kx
