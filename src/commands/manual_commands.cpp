/*
 * Finds the folder that holds manuals.json, returns its parsed index and opens a listed PDF
 * through the app's launcher. Both commands load the index anew on each call, so a changed file
 * shows without a restart. A manual is opened only from the folder its index came from.
 */
#include "commands/manual_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/json/json_reader.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace fs = std::filesystem;
namespace {

// An empty folder is refused first, since the bare file name would be looked up in the working
// directory. With the error code, a path that cannot be examined counts as no index instead of
// throwing.
bool holds_index(const fs::path& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_regular_file(folder / "manuals.json", ec);
}

// Without dots and slashes, the id plus ".pdf" names a file directly in the manuals folder; "../x"
// is refused.
bool valid_manual_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::expected<ManualsIndex, std::string> load_manuals_index(const AppHandle& app) {
  fs::path folder;
  if (holds_index(app.resource_dir / "manuals")) folder = app.resource_dir / "manuals";
  else if (holds_index(app.dev_manuals_dir)) folder = app.dev_manuals_dir;
  else return std::unexpected(std::string("the manuals are not installed"));
  std::ifstream in(folder / "manuals.json", std::ios::binary);
  if (!in) return std::unexpected(fmt::format("manuals.json: {}", std::system_category().message(errno)));
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  // Checked before parsing, so wrong bytes get a message of their own.
  if (!utf8_is_valid(content)) return std::unexpected(std::string("manuals.json: stream did not contain valid UTF-8"));
  auto parsed = parse_json(content);
  if (!parsed) return std::unexpected(fmt::format("manuals.json: {}", parsed.error()));
  return ManualsIndex{std::move(folder), std::move(*parsed)};
}

std::string pdf_viewer_error(const std::string& viewer, const std::string& cause) {
  return fmt::format("cannot open the PDF viewer ({}): {}", viewer, cause);
}

CommandReply manuals_list(const AppHandle& app) {
  auto loaded = load_manuals_index(app);
  if (!loaded) return command_error(loaded.error());
  return std::move(loaded->index);
}

CommandReply manual_open(const AppHandle& app, const std::string& id) {
  auto loaded = load_manuals_index(app);
  if (!loaded) return command_error(loaded.error());
  const Json& index = loaded->index;
  bool listed = false;
  if (valid_manual_id(id) && index.is_object()) {
    auto manuals = index.find("manuals");
    if (manuals != index.end() && manuals->is_array())
      listed = std::any_of(manuals->begin(), manuals->end(), [&](const Json& entry) {
        if (!entry.is_object()) return false;
        auto entry_id = entry.find("id");
        return entry_id != entry.end() && entry_id->is_string() && entry_id->get<std::string>() == id;
      });
  }
  if (!listed) return command_error(fmt::format("unknown manual: {}", id));
  const fs::path file = loaded->folder / (id + ".pdf");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return command_error(fmt::format("manual file missing: {}", file.string()));
  if (!app.launch) return command_error(pdf_viewer_error(kPdfViewer, "no launcher"));
  auto started = app.launch(kPdfViewer, {utf8_lossy(file.string())});
  if (!started) return command_error(pdf_viewer_error(kPdfViewer, started.error()));
  return Json(nullptr);
}

}  // namespace kx
