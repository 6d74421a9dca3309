// The window-shell services the page may call beside the named commands: the
// application version, the user's Documents folder, the window title, destroying
// the window, and the open, save and message dialogs. Every other service name is
// refused with "shell service {} is not permitted".
//
// Dialog arguments (JSON objects, camelCase keys):
//   open_dialog    {title, filters: [{name, extensions: [..]}], multiple, directory, defaultPath}
//                  -> a path, a list of paths (multiple), or null when cancelled
//   save_dialog    {title, filters, defaultPath} -> a path or null
//   message_dialog {message, title, kind, okLabel, cancelLabel} -> true for OK
//   native_dialogs -> true when the host shows (or scripts) these dialogs; false
//                  when it has no window, and the page asks in dialogs of its own
// set_title {title} -> null; title -> the window's title; destroy -> null;
// app_version -> "0.9.0"; documents_dir -> the folder's path; recovery_folder -> where pages
//                  keep the unsaved changes of untitled projects when the studio stops (empty
//                  without a home folder);
// guide_folder_clear {folder} -> the path of "<Documents>/Kestrel Guides/<folder>", removed with
//                  everything in it (a guide's "NN-id" folder only; nothing else is removed).
//
// A ShellHost answers the parts that need the window; it is called from the bridge
// server's threads and must be thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_reply.hpp"
#include "engine/json/json.hpp"

namespace kx {

inline constexpr const char* kStudioVersion = "0.9.0";
inline constexpr const char* kProductName = "Kestrel Studio";

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
};

struct MessageDialogRequest {
  std::string message;
  std::string title;
  std::string kind = "info";
  std::string ok_label = "OK";
  std::string cancel_label = "Cancel";
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // The chosen path (a list with `multiple`), or null when cancelled.
  virtual Json file_dialog(const FileDialogRequest& request) = 0;
  virtual bool message_dialog(const MessageDialogRequest& request) = 0;
  // Whether file_dialog and message_dialog answer the user; without them every
  // dialog would come back cancelled.
  virtual bool native_dialogs() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() = 0;
  virtual void destroy() = 0;
};

CommandReply handle_shell_service(ShellHost& host, std::string_view service, const Json& args);

// XDG_DOCUMENTS_DIR from the user-dirs file, else $HOME/Documents.
std::string documents_folder();
// <home>/.kestrel/recovery (the home folder of platform/atomic_file.hpp); empty without one.
std::string recovery_folder();

inline constexpr const char* kGuidesFolder = "Kestrel Guides";

// Removes DOCUMENTS/Kestrel Guides/FOLDER and all it holds, FOLDER being a guide's "NN-id" name
// (two digits, "-", lower-case letters, digits and "-"); a missing folder is no error. The path
// removed, or why nothing was.
std::expected<std::string, std::string> clear_guide_folder(const std::string& documents, std::string_view folder);

}  // namespace kx
