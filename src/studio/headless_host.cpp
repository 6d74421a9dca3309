/*
 * Stands in for the window without a display: dialogs are answered from the script at once, and
 * title and destroyed flag sit behind one mutex.
 */
#include "studio/headless_host.hpp"

namespace kx {

Json HeadlessShellHost::file_dialog(const FileDialogRequest&) {
  if (script_)
    if (auto answer = script_->next()) return *answer;
  return Json(nullptr);
}

bool HeadlessShellHost::message_dialog(const MessageDialogRequest&) {
  if (script_)
    if (auto answer = script_->next()) return answer->is_boolean() && answer->get<bool>();
  return false;
}

void HeadlessShellHost::set_title(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
}

std::string HeadlessShellHost::title() {
  std::lock_guard lock(mutex_);
  return title_;
}

void HeadlessShellHost::destroy() {
  std::lock_guard lock(mutex_);
  destroyed_ = true;
  destroyed_changed_.notify_all();
}

void HeadlessShellHost::wait_destroyed() {
  std::unique_lock lock(mutex_);
  // The flag is never reset, so a `destroy` that came first returns at once.
  destroyed_changed_.wait(lock, [&] { return destroyed_; });
}

}  // namespace kx
