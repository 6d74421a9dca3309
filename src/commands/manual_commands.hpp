// The manuals: PDF files listed in `manuals.json` in the "manuals" folder of the
// program's resource folder, else in the build tree's development folder.
// manuals_list answers the parsed index unchanged; manual_open opens "{id}.pdf" of
// the first index entry with that id with the desktop's viewer (xdg-open, through
// the application's launcher), without waiting for it.
// Failure texts: "the manuals are not installed", "manuals.json: {}",
// "unknown manual: {}", "manual file missing: {}",
// "cannot open the PDF viewer ({}): {}".
// Nothing is cached; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "commands/app_handle.hpp"
#include "commands/command_reply.hpp"

namespace kx {

inline constexpr const char* kPdfViewer = "xdg-open";

struct ManualsIndex {
  std::filesystem::path folder;
  Json index;
};

std::expected<ManualsIndex, std::string> load_manuals_index(const AppHandle& app);
std::string pdf_viewer_error(const std::string& viewer, const std::string& cause);

CommandReply manuals_list(const AppHandle& app);
CommandReply manual_open(const AppHandle& app, const std::string& id);

}  // namespace kx
