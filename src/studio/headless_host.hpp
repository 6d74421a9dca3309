// The shell host of the program without a window (--no-window): dialogs answer
// from the dialog script when one is given (else cancelled: null, or false for a
// message; native_dialogs is then false and the page asks in its own dialogs), the
// title is kept for the `title` service, and destroy releases wait_destroyed.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "studio/dialog_script.hpp"
#include "studio/shell_services.hpp"

namespace kx {

class HeadlessShellHost : public ShellHost {
 public:
  explicit HeadlessShellHost(std::shared_ptr<DialogScript> script) : script_(std::move(script)) {}
  Json file_dialog(const FileDialogRequest& request) override;
  bool message_dialog(const MessageDialogRequest& request) override;
  bool native_dialogs() const override { return script_ != nullptr; }
  void set_title(const std::string& title) override;
  std::string title() override;
  void destroy() override;
  // Blocks until destroy was called.
  void wait_destroyed();

 private:
  std::shared_ptr<DialogScript> script_;
  std::mutex mutex_;
  std::condition_variable destroyed_changed_;
  std::string title_ = kProductName;
  bool destroyed_ = false;
};

}  // namespace kx
