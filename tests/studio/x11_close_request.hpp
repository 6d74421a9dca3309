// Sends what a window manager sends when the user closes a window (Xlib kept out
// of the test files: its macros clash with GoogleTest's names).
#pragma once

#include <string>

namespace kx {

// WM_DELETE_WINDOW to the top-level window on `display_name` whose name starts
// with `title`; false when no such window is found.
bool send_close_request(const std::string& display_name, const std::string& title);

}  // namespace kx
