/*
 * Loads a JSON array from a file into a queue and hands out its values one by one under a mutex.
 */
#include "studio/dialog_script.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "engine/json/json_reader.hpp"

namespace kx {

// A value that is not an array gives an empty script; `load` reports that case as an error
// instead.
DialogScript::DialogScript(Json answers) {
  if (answers.is_array())
    for (Json& a : answers) answers_.push_back(std::move(a));
}

std::expected<std::shared_ptr<DialogScript>, std::string> DialogScript::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read the dialog script {}", file.string()));
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed) return std::unexpected(fmt::format("dialog script {}: {}", file.string(), parsed.error()));
  if (!parsed->is_array()) return std::unexpected(fmt::format("dialog script {}: not a JSON array", file.string()));
  return std::make_shared<DialogScript>(std::move(*parsed));
}

std::optional<Json> DialogScript::next() {
  std::lock_guard lock(mutex_);
  // No value means the script is used up, whereas a JSON null is itself an answer: a cancelled
  // file dialog.
  if (answers_.empty()) return std::nullopt;
  Json out = std::move(answers_.front());
  answers_.pop_front();
  return out;
}

}  // namespace kx
