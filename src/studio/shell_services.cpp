/*
 * Answers the shell services that the page calls by name. handle_shell_service compares the name
 * with a fixed list, turns the loose JSON arguments into typed requests, and hands them to the
 * ShellHost or to the folder functions here. An argument that is missing or of the wrong type
 * takes its default and is no error; only an unknown service or a failed folder removal gives an
 * error reply. No state is kept between calls: the environment is read anew each time, and calls
 * from several threads meet only in the host.
 */
#include "studio/shell_services.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/atomic_file.hpp"

namespace kx {
namespace {

// A value of another type counts as missing, so {"title": 5} gives the fallback, while an empty
// string is returned as it is.
std::string text_or(const Json& args, const char* key, std::string fallback) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Only a JSON true counts; 1 and "true" read as false.
bool flag(const Json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

FileDialogRequest file_request(const Json& args, bool save) {
  FileDialogRequest request;
  request.save = save;
  request.title = text_or(args, "title", "");
  // A save has one target, so both flags stay false for it whatever the page sent.
  request.multiple = !save && flag(args, "multiple");
  request.directory = !save && flag(args, "directory");
  if (args.is_object()) {
    if (auto it = args.find("defaultPath"); it != args.end() && it->is_string())
      request.default_path = it->get<std::string>();
    if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
      for (const Json& f : *it) {
        // A malformed filter is dropped alone. One without a list of extensions is still kept,
        // with an empty list.
        if (!f.is_object()) continue;
        DialogFilter filter{text_or(f, "name", ""), {}};
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
          for (const Json& e : *ext)
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        request.filters.push_back(std::move(filter));
      }
    }
  }
  return request;
}

// The value of NAME="value" in a user-dirs file line, with $HOME expanded.
std::optional<std::string> user_dirs_entry(const std::string& line, std::string_view name,
                                           const std::string& home) {
  // The 3 stands for "=" and two quotes, and the size test also keeps line[name.size()] in range.
  // The "=" must follow at once, so XDG_DOCUMENTS_DIR_OLD does not match XDG_DOCUMENTS_DIR.
  if (line.rfind(name, 0) != 0 || line.size() < name.size() + 3 || line[name.size()] != '=')
    return std::nullopt;
  std::string value = line.substr(name.size() + 1);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs"; 5 is the length of "$HOME".
  if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
  if (value.empty() || value.front() != '/') return std::nullopt;
  return value;
}

}  // namespace

std::string documents_folder() {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env ? home_env : "";
  const char* config_env = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset. If the file cannot be opened, the loop below reads
  // no line and the default folder is returned.
  const std::string config = config_env && *config_env ? config_env : home + "/.config";
  std::ifstream dirs(config + "/user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);)
    if (auto found = user_dirs_entry(line, "XDG_DOCUMENTS_DIR", home)) return *found;
  return home + "/Documents";
}

std::expected<std::string, std::string> clear_guide_folder(const std::string& documents, std::string_view folder) {
  // The length is tested first so that the three index reads stay in range. "07-intro" passes;
  // "07-" is too short, and "07-../x" fails on "." and "/", which keeps the path below inside the
  // guides folder.
  const bool named = folder.size() > 3 && std::isdigit(static_cast<unsigned char>(folder[0])) &&
                     std::isdigit(static_cast<unsigned char>(folder[1])) && folder[2] == '-' &&
                     folder.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", 3) == std::string_view::npos;
  if (!named) return std::unexpected(fmt::format("not a guide folder: \"{}\"", folder));
  const std::filesystem::path path = std::filesystem::path(documents) / kGuidesFolder / std::string(folder);
  std::error_code ec;
  // A symbolic link is removed itself; what it points at is left alone.
  std::filesystem::remove_all(path, ec);
  // Part of the folder's content may already be gone when this error is returned.
  if (ec) return std::unexpected(fmt::format("Could not remove {}: {}", path.string(), ec.message()));
  return path.string();
}

std::string recovery_folder() {
  const std::string home = home_folder().value_or("");
  // Without this test an empty home would give the relative path ".kestrel/recovery".
  return home.empty() ? std::string() : (std::filesystem::path(home) / ".kestrel" / "recovery").string();
}

CommandReply handle_shell_service(ShellHost& host, std::string_view service, const Json& args) {
  if (service == "app_version") return Json(kStudioVersion);
  if (service == "documents_dir") return Json(documents_folder());
  if (service == "recovery_folder") return Json(recovery_folder());
  if (service == "guide_folder_clear") {
    // A missing folder argument becomes "", which clear_guide_folder refuses before it touches the
    // disk.
    auto cleared = clear_guide_folder(documents_folder(), text_or(args, "folder", ""));
    if (!cleared) return command_error(cleared.error());
    return Json(*cleared);
  }
  if (service == "title") return Json(host.title());
  if (service == "native_dialogs") return Json(host.native_dialogs());
  if (service == "set_title") {
    host.set_title(text_or(args, "title", ""));
    return Json(nullptr);
  }
  if (service == "destroy") {
    host.destroy();
    return Json(nullptr);
  }
  if (service == "open_dialog") return host.file_dialog(file_request(args, false));
  if (service == "save_dialog") return host.file_dialog(file_request(args, true));
  if (service == "message_dialog") {
    MessageDialogRequest request;
    request.message = text_or(args, "message", "");
    request.title = text_or(args, "title", kProductName);
    request.kind = text_or(args, "kind", "info");
    request.ok_label = text_or(args, "okLabel", "OK");
    request.cancel_label = text_or(args, "cancelLabel", "Cancel");
    return Json(host.message_dialog(request));
  }
  return command_error(fmt::format("shell service {} is not permitted", service));
}

}  // namespace kx
