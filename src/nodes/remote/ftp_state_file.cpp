/*
 * Remembers processed remote files as text keys, so a file whose size or time changes counts as
 * new. ftp_state_path finds the file, read_ftp_state_file loads its keys for ftp_file_processed to
 * test against, and write_ftp_state_file adds more. Writing reads the file again and merges, so a
 * caller need pass only the new keys. Content that is not valid fails both reading and writing
 * instead of counting as empty.
 */
#include "nodes/remote/ftp_state_file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "engine/json/json.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/char_filters.hpp"
#include "platform/atomic_file.hpp"

namespace kx {

namespace {

// An unknown time leaves the last part empty: "/in/a.csv" of 120 bytes gives "/in/a.csv|120|".
std::string key_with(const RemoteFile& file, const std::optional<std::string>& time) {
  return fmt::format("{}|{}|{}", file.path, file.size, time.value_or(""));
}

}  // namespace

std::string ftp_file_key(const RemoteFile& file) { return key_with(file, file.modified_at); }

bool ftp_file_processed(const std::set<std::string, std::less<>>& keys, const RemoteFile& file) {
  if (keys.contains(ftp_file_key(file))) return true;
  // Without this second lookup, a file recorded under the listing's time would count as new once
  // modified_at differs from it.
  return file.listed_at && keys.contains(key_with(file, file.listed_at));
}

std::filesystem::path ftp_state_path(const NodeSpec& spec, const std::string& node_id) {
  const std::filesystem::path folder =
      std::filesystem::path(home_folder().value_or(".")) / ".kestrel" / "ftp-state";
  const std::string configured = get_prop_str(spec, "stateFile", "");
  if (!configured.empty()) {
    const std::filesystem::path given(configured);
    // A relative name is taken from the state folder, not from the working folder.
    return given.is_absolute() ? given : folder / given;
  }
  return folder / fmt::format("{}.json", sanitize_file_chars(node_id));
}

std::expected<std::set<std::string, std::less<>>, std::string> read_ftp_state_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return std::set<std::string, std::less<>>{};
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened has failed without reaching its end, and is reported here.
  if (!in.good() && !in.eof()) {
    return std::unexpected(
        fmt::format("cannot read the state file '{}': {}", path.string(), std::generic_category().message(errno)));
  }
  // With exceptions off, bad text gives a discarded value; an empty file ends the same way, as
  // "not JSON".
  const Json parsed = Json::parse(text.str(), nullptr, false);
  auto invalid = [&](std::string_view why) {
    return std::unexpected(fmt::format("the state file '{}' is not valid: {}", path.string(), why));
  };
  if (parsed.is_discarded()) return invalid("not JSON");
  if (!parsed.is_array()) return invalid("not an array of texts");
  std::set<std::string, std::less<>> keys;
  for (const Json& item : parsed) {
    if (!item.is_string()) return invalid("an element is not a text");
    keys.insert(item.get<std::string>());
  }
  return keys;
}

std::expected<void, std::string> write_ftp_state_file(const std::filesystem::path& path,
                                                      const std::vector<std::string>& keys) {
  auto current = read_ftp_state_file(path);
  // Returning before the write leaves a file that cannot be read as it is.
  if (!current) return std::unexpected(current.error());
  current->insert(keys.begin(), keys.end());
  Json array = Json::array();
  for (const std::string& key : *current) array.push_back(key);
  // Without the replace handler, dump would throw on a remote path that is not valid UTF-8.
  if (auto written = write_file_atomically(path, array.dump(2, ' ', false, Json::error_handler_t::replace), 0644); !written) {
    return std::unexpected(fmt::format("cannot write the state file '{}': {}", path.string(), written.error()));
  }
  return {};
}

}  // namespace kx
