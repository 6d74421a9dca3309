#include "commands/project_folder.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/run_registry.hpp"
#include "signing/studio_identity.hpp"

namespace kx::cmd {

namespace {

std::mutex g_folder_mutex;
// The folder held back while runs are active; absolute, so that it means the same
// folder whatever the working folder is when it is applied.
std::optional<std::filesystem::path> g_pending_folder;

// Called when the last active run has ended.
void apply_pending_folder() {
  std::lock_guard lock(g_folder_mutex);
  if (!g_pending_folder) return;
  // A run that started in between keeps the folder held back for its own end.
  run_registry().run_if_idle([] {
    auto changed = change_working_folder(*g_pending_folder);
    if (!changed) diag_line(fmt::format("[studio] {}\n", changed.error()));
    g_pending_folder.reset();
  });
}

}  // namespace

CommandReply studio_set_project_file(std::optional<std::string> path) {
  auto folder = working_folder_for(path);
  if (!folder) return std::unexpected(folder.error());
  static std::once_flag hook_installed;
  std::call_once(hook_installed, [] { run_registry().add_idle_hook(apply_pending_folder); });

  std::lock_guard lock(g_folder_mutex);
  std::expected<std::string, std::string> changed = folder_text(*folder);
  const bool now = run_registry().run_if_idle([&] {
    changed = change_working_folder(*folder);
    g_pending_folder.reset();
  });
  if (!now) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*folder, ec);
    g_pending_folder = ec ? *folder : absolute;
  }
  if (!changed) return std::unexpected(changed.error());
  return Json(std::move(*changed));
}

}  // namespace kx::cmd
