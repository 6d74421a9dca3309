/*
 * Keeps the installation's id and label in a small JSON file and moves the process to the folder
 * of the open project. Loading reads the file or creates a new identity, and changing the label
 * goes through that same load, so an existing id survives. The folder functions work in two steps:
 * one picks and checks the folder, the other switches to it. Only the second step has a
 * process-wide effect.
 */
#include "signing/studio_identity.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/json/json_file.hpp"
#include "platform/atomic_file.hpp"
#include "signing/random_source.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

namespace {

constexpr mode_t kIdentityFileMode = 0644;

// A variable that is set and holds valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    // A set but empty variable yields an empty string, not none, so it stops the value_or
    // fallbacks that follow it.
    const char* value = std::getenv(name);
    if (!value || !utf8_is_valid(value)) return std::nullopt;
    return std::string(value);
}

// Any defect, from an unreadable file to a member of the wrong type, gives none, which makes
// load_studio_identity create a new identity.
std::optional<StudioIdentity> read_identity(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto value = parse_json_text(*text);
    if (!value || !value->is_object()) return std::nullopt;
    auto id = value->find("id");
    auto label = value->find("label");
    if (id == value->end() || label == value->end() || !id->is_string() || !label->is_string()) return std::nullopt;
    // Only emptiness is tested: an id that is not in UUID form is accepted, and so is an empty
    // label.
    if (id->get_ref<const std::string&>().empty()) return std::nullopt;
    return StudioIdentity{id->get<std::string>(), label->get<std::string>()};
}

}  // namespace

std::filesystem::path studio_settings_path() {
    std::string home = env_text("HOME").value_or(env_text("USERPROFILE").value_or("."));
    return std::filesystem::path(home) / ".kestrel" / "studio.json";
}

std::string default_studio_label() {
    for (const char* name : {"HOSTNAME", "COMPUTERNAME"}) {
        if (auto value = env_text(name)) {
            std::string_view trimmed = trim_unicode_white_space(*value);
            // A blank value does not end the search; the next name, and then the host file, still
            // gets its turn.
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    std::ifstream file("/etc/hostname", std::ios::binary);
    if (file) {
        std::ostringstream content;
        content << file.rdbuf();
        std::string text = content.str();
        if (utf8_is_valid(text)) {
            std::string_view trimmed = trim_unicode_white_space(text);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    // The user names are a last resort and are returned untrimmed, unlike the host names above.
    for (const char* name : {"USER", "USERNAME"})
        if (auto value = env_text(name)) return *value;
    return "studio";
}

std::string new_uuid_v4() {
    ensure_sodium();
    std::array<std::uint8_t, 16> b{};
    // When the replaceable source fails, libsodium's generator fills the bytes directly, so this
    // function has no error to report.
    if (!system_random_bytes(b)) randombytes_buf(b.data(), b.size());
    // The high four bits become version 4: 0xAB turns into 0x4B, so the third group starts with
    // "4".
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits become the variant 10: 0x12 turns into 0x92, so the fourth group starts
    // with 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0xF]);
    }
    return out;
}

Json studio_identity_value(const StudioIdentity& identity) {
    Json out = Json::object();
    out["id"] = identity.id;
    out["label"] = identity.label;
    return out;
}

std::string studio_identity_json(const StudioIdentity& identity) { return json_dump_pretty(studio_identity_value(identity), "  "); }

StudioIdentity load_studio_identity(const std::filesystem::path& path) {
    if (auto existing = read_identity(path)) return *existing;
    // A failed write is ignored: the caller gets a usable identity, but it lasts only as long as
    // the caller keeps it, since the next load draws another id.
    StudioIdentity identity{new_uuid_v4(), default_studio_label()};
    (void)write_file_atomically(path, studio_identity_json(identity), kIdentityFileMode);
    return identity;
}

std::expected<StudioIdentity, std::string> set_studio_label(std::string_view label,
                                                            const std::filesystem::path& path) {
    // Takes the id from the file; on first use this call also creates and writes the file, which
    // is then written again with the new label.
    StudioIdentity identity = load_studio_identity(path);
    std::string_view trimmed = trim_unicode_white_space(label);
    // A blank label resets to the default instead of being stored empty.
    identity.label = trimmed.empty() ? default_studio_label() : std::string(trimmed);
    // Here a failed write is an error, because the caller asked for a lasting change.
    if (auto written = write_file_atomically(path, studio_identity_json(identity), kIdentityFileMode); !written)
        return std::unexpected(written.error());
    return identity;
}

std::expected<std::filesystem::path, std::string> working_folder_for(std::optional<std::string_view> project_file) {
    std::filesystem::path folder;
    std::string_view trimmed = project_file ? trim_unicode_white_space(*project_file) : std::string_view{};
    if (!trimmed.empty()) {
        // Trailing separators name the same file: "a/b/" has the parent "a".
        std::string text(trimmed);
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        std::filesystem::path file(text);
        // The root itself, such as "/", names no file and therefore has no containing folder.
        if (file.has_root_path() && file.relative_path().empty())
            return std::unexpected("no folder for " + std::string(trimmed));
        folder = file.parent_path();
    } else {
        // A HOME that is not valid UTF-8 counts as unset and lets USERPROFILE take over.
        auto home = env_text("HOME");
        if (!home) home = env_text("USERPROFILE");
        if (!home) return std::unexpected(std::string("home folder not found"));
        folder = *home;
    }
    // With the error code overload, a folder that cannot be examined is reported as not a folder
    // instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::unexpected("not a folder: " + folder_text(folder));
    return folder;
}

std::expected<std::string, std::string> change_working_folder(const std::filesystem::path& folder) {
    std::string shown = folder_text(folder);
    // Relative paths in every thread resolve against the new folder from here on.
    if (::chdir(folder.c_str()) != 0)
        return std::unexpected("cannot use " + shown + " as working folder: " + std::string(std::strerror(errno)));
    return shown;
}

// For messages and replies only: replaced bytes mean the text may no longer name the folder, so
// chdir above uses the path itself.
std::string folder_text(const std::filesystem::path& folder) { return utf8_lossy(folder.string()); }

std::expected<std::string, std::string> set_working_folder(std::optional<std::string_view> project_file) {
    auto folder = working_folder_for(project_file);
    // A refused folder leaves the working folder as it was.
    if (!folder) return std::unexpected(folder.error());
    return change_working_folder(*folder);
}

}  // namespace kx
