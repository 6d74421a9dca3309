/*
 * Lets a test find a top-level window by the start of its title, then either ask it to close or
 * read its size and minimum size. Both public functions open a display connection for the one call
 * and close it before returning, so no X resource outlives them, and both report a missing display
 * or window through their return value.
 */
#include "x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kx {

namespace {

// The first top-level window whose name starts with `title`, or 0.
Window find_window(Display* d, const std::string& title) {
  Window root_back, parent;
  Window* kids = nullptr;
  unsigned count = 0;
  Window found = 0;
  // Only direct children of the root are searched, not windows nested deeper.
  if (XQueryTree(d, DefaultRootWindow(d), &root_back, &parent, &kids, &count)) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(d, kids[i], &name) && name != nullptr && std::string(name).rfind(title, 0) == 0)
        found = kids[i];
      if (name != nullptr) XFree(name);
    }
    if (kids != nullptr) XFree(kids);
  }
  return found;
}

}  // namespace

bool send_close_request(const std::string& display_name, const std::string& title) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return false;
  bool sent = false;
  if (Window w = find_window(d, title)) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // True says that the event was sent, not that the program has acted on it; a caller has to
    // watch for the effect itself.
    sent = XSendEvent(d, w, False, NoEventMask, &ev) != 0;
  }
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

WindowGeometry window_geometry(const std::string& display_name, const std::string& title) {
  WindowGeometry out;
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return out;
  if (Window w = find_window(d, title)) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, w, &attributes)) {
      out.width = attributes.width;
      out.height = attributes.height;
    }
    XSizeHints hints{};
    long supplied = 0;
    // The hints can be present without a minimum size, so the flag decides whether the two fields
    // mean anything; otherwise the minimum stays 0.
    if (XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMinSize)) {
      out.min_width = hints.min_width;
      out.min_height = hints.min_height;
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace kx
