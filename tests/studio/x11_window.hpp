// What the tests ask of the X server directly (Xlib kept out of the test files: its
// macros clash with GoogleTest's names): a window's size and minimum size hints,
// and the close request a window manager sends when the user closes a window.
#pragma once

#include <string>

namespace kx {

// WM_DELETE_WINDOW to the top-level window on `display_name` whose name starts
// with `title`; false when no such window is found.
bool send_close_request(const std::string& display_name, const std::string& title);

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int min_width = 0;  // from the size hints; 0 when none are set
  int min_height = 0;
};
// The same window's geometry; all zero when no such window is found.
WindowGeometry window_geometry(const std::string& display_name, const std::string& title);

}  // namespace kx
