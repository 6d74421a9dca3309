// The designer installation's identity (a random v4 UUID that never changes and
// an editable label) kept in `studio.json`, and the process working folder that
// follows the open project.
// Thread safety: the identity functions may run on any thread but assume that
// one caller at a time touches the file; `set_working_folder` changes the folder
// of the whole process.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx {

struct StudioIdentity {
    std::string id;     // lowercase 36-character UUID v4
    std::string label;
};

// HOME, else USERPROFILE, else "." joined with ".kestrel/studio.json".
std::filesystem::path studio_settings_path();
// HOSTNAME, COMPUTERNAME or /etc/hostname (first not blank, trimmed), else USER, else USERNAME, else "studio".
std::string default_studio_label();
// A fresh random UUID v4, lowercase with hyphens.
std::string new_uuid_v4();

// Pretty-printed {"id", "label"} without a final line feed.
std::string studio_identity_json(const StudioIdentity& identity);
Json studio_identity_value(const StudioIdentity& identity);

// Never fails: a missing or damaged file gives a new identity, written if possible.
StudioIdentity load_studio_identity(const std::filesystem::path& path = studio_settings_path());
std::expected<StudioIdentity, std::string> set_studio_label(std::string_view label,
                                                            const std::filesystem::path& path = studio_settings_path());
// The project file's folder (or, with no path, the home folder), checked to be an
// existing folder; the errors are "no folder for {}", "home folder not found" and
// "not a folder: {}".
std::expected<std::filesystem::path, std::string> working_folder_for(std::optional<std::string_view> project_file);
// Makes the folder the process working folder; answers it as text, or
// "cannot use {} as working folder: {}".
std::expected<std::string, std::string> change_working_folder(const std::filesystem::path& folder);
// The folder as the replies show it (invalid UTF-8 replaced).
std::string folder_text(const std::filesystem::path& folder);
// Both steps: makes the project file's folder (or, with no path, the home folder)
// the working folder; answers it.
std::expected<std::string, std::string> set_working_folder(std::optional<std::string_view> project_file);

}  // namespace kx
