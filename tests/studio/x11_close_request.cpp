/*
 * Opens its own connection to the named display, looks through the root window's direct children
 * for a title that begins with the given text, and sends the first match a WM_DELETE_WINDOW
 * message, which asks the program to close and leaves the decision to it.
 */
#include "x11_close_request.hpp"

#include <X11/Xlib.h>

namespace kx {

bool send_close_request(const std::string& display_name, const std::string& title) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return false;
  Window root_back, parent;
  Window* kids = nullptr;
  unsigned count = 0;
  bool sent = false;
  if (XQueryTree(d, DefaultRootWindow(d), &root_back, &parent, &kids, &count)) {
    for (unsigned i = 0; i < count && !sent; ++i) {
      char* name = nullptr;
      // rfind from position 0 can match only at the start, so "Kestrel Studio" also finds "Kestrel
      // Studio - chosen.kvplan".
      if (XFetchName(d, kids[i], &name) && name != nullptr && std::string(name).rfind(title, 0) == 0) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = kids[i];
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(d, kids[i], False, NoEventMask, &ev) != 0;
      }
      if (name != nullptr) XFree(name);
    }
    if (kids != nullptr) XFree(kids);
  }
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

}  // namespace kx
