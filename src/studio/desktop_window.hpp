// The desktop window: a GTK 3 window "Kestrel Studio" (1400 x 900, at least
// 1024 x 600) holding a WebKitGTK view of the bridge server's address. Navigation
// is kept to the bridge's origin (other addresses and new windows are ignored).
// Closing the window sends the page the event "kx:close-requested" and leaves the
// window open; the page confirms and calls the `destroy` shell service. When no
// page listens to events the window closes at once.
//
// GtkShellHost answers the shell services on the GTK main thread (the bridge's
// threads wait for it): native GTK file and message dialogs, the title, destroy.
// With a dialog script each dialog is shown and then answered by the script after
// a short delay, through the dialog itself (the chooser's file is set and read
// back), so tests see the real dialog round trip.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "studio/bridge_server.hpp"
#include "studio/dialog_script.hpp"
#include "studio/shell_services.hpp"

namespace kx {

struct WindowSetup {
  int min_width = 1024;
  int min_height = 600;
  int width = 1400;
  int height = 900;
};

// True when GTK can open the display (gtk_init_check).
bool desktop_display_available();

class GtkShellHost : public ShellHost {
 public:
  explicit GtkShellHost(std::shared_ptr<DialogScript> script);
  ~GtkShellHost() override;
  Json file_dialog(const FileDialogRequest& request) override;
  bool message_dialog(const MessageDialogRequest& request) override;
  bool native_dialogs() const override { return true; }
  void set_title(const std::string& title) override;
  std::string title() override;
  void destroy() override;

  // Builds the window, loads the bridge's address and runs the GTK main loop until
  // the window is destroyed; `on_ready` runs on the loop once it runs. Call on the
  // thread that initialised GTK. The error is the cause of a failed start.
  std::expected<void, std::string> run(BridgeServer& bridge, const WindowSetup& setup,
                                       std::function<void()> on_ready = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
