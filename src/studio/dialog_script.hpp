// Scripted dialog answers for tests (the program's --test-dialogs flag): a list of
// JSON values read from a file, handed out in order, one per dialog shown. A file
// dialog takes the value as its answer (a path, a list of paths, or null); a
// message dialog takes true as OK. Once the list is used up, none is left.
// Thread-safe.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/json/json.hpp"

namespace kx {

class DialogScript {
 public:
  DialogScript() = default;
  explicit DialogScript(Json answers);
  // Reads a JSON array of answers; the error names the file.
  static std::expected<std::shared_ptr<DialogScript>, std::string> load(const std::filesystem::path& file);

  // The next answer, or none when the list is used up.
  std::optional<Json> next();

 private:
  std::mutex mutex_;
  std::deque<Json> answers_;
};

}  // namespace kx
