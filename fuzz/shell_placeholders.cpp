// Row values placed into generated shell command templates (bare, in double or
// single quotes, in "$( )" and "` `", in `case`, after comments, in here-documents
// and here-strings), through the command nodes with up to three placeholders or as
// the post-write command's path, run by dash or bash: the command creates nothing
// and prints exactly the values, byte for byte. A value is refused only for a
// reason that holds for it where it stands: a NUL byte, an unquotable spot, a line
// break in a here-document body, a body line that would end its here-document, a
// leading tab stripped by "<<-", a byte of 0x80 or above that dash would drop.
// Input: four bytes seeding the template generator, one byte choosing the shell
// (bit 0: bash), the post-write command (bit 1) and unquotable pieces (bit 2); the
// rest is the values, separated by 0x01.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/rows/row.hpp"
#include "fuzz_support.hpp"
#include "nodes/file/post_command_text.hpp"
#include "nodes/file/shell_process.hpp"
#include "nodes/remote/command_placeholders.hpp"
#include "support/shell_templates.hpp"

namespace kx {
namespace {

// The commands' working folder, removed when the program ends.
const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-fuzz-shell-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  // Registered once the folder exists, so it runs before the folder's destructor.
  [[maybe_unused]] static const int removal = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratch_folder(), ec);
  });
  return folder;
}

std::vector<std::string> split_values(std::string_view in, std::size_t count) {
  std::vector<std::string> values;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const std::size_t end = in.find('\x01');
    values.emplace_back(in.substr(0, end));
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
  }
  values.emplace_back(in);
  return values;
}

// Whether `error` is a refusal that holds for the value it names where the template places it.
bool allowed_refusal(const test::ShellTemplate& generated, const std::vector<std::string>& tokens,
                     const std::vector<std::string>& values, bool references, const std::string& error) {
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string prefix = "the value of " + tokens[k] + " ";
    if (!error.starts_with(prefix)) continue;
    const std::string_view reason = std::string_view(error).substr(prefix.size());
    const std::string& value = values[k];
    for (const test::ShellTemplate::Spot& spot : generated.spots) {
      if (spot.value != k) continue;
      const test::ShellPiece& piece = *spot.piece;
      const std::string_view expected = piece.refusal(value, references);
      if (!expected.empty() && reason == expected) return true;
      if (!piece.here_doc || (references && !piece.literal_body)) continue;
      // The line a value completes in a body: checked whatever the value.
      if (reason == test::kEndsBody) return true;
      if (reason == test::kTabStripped && value.starts_with('\t')) return true;
      if (reason == test::kHighByteLost &&
          std::ranges::any_of(value, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  std::string_view in = fuzz::as_text(data, size);
  std::uint32_t seed = 0;
  for (int k = 0; k < 4; ++k) seed = seed << 8 | fuzz::take_byte(in);
  const std::uint8_t mode = fuzz::take_byte(in);
  const bool bash = (mode & 1) != 0;
  const bool post = (mode & 2) != 0;
  const bool refused_spots = (mode & 4) != 0;
  const std::vector<std::string> tokens =
      post ? std::vector<std::string>{"${file}"} : std::vector<std::string>{"${v}", "${w}", "${u}"};
  std::vector<std::string> values = split_values(in, tokens.size());
  // A path holds no NUL byte.
  if (post) std::erase(values[0], '\0');
  std::mt19937 random(seed);
  const test::ShellTemplate generated = test::generate_shell_template(random, tokens, !refused_spots);

  std::expected<std::string, std::string> command;
  if (post) {
    command = post_command_text(generated.command, values[0]);
  } else {
    Row row = row_new();
    row_insert(row, "v", Value(values[0]));
    row_insert(row, "w", Value(values[1]));
    row_insert(row, "u", Value(values[2]));
    command = shell_command_text(generated.command, row, {});
  }
  const std::string refusal = generated.refusal(values, tokens, post);
  if (!command) {
    KX_FUZZ_CHECK(allowed_refusal(generated, tokens, values, post, command.error()),
                  generated.command + "\n" + command.error());
    return 0;
  }
  KX_FUZZ_CHECK(refusal.empty(), generated.command + "\naccepted: " + *command + "\nexpected: " + refusal);
  ShellOptions options;
  options.cwd = scratch_folder().string();
  options.capture_limit = 1 << 20;
  options.time_limit = std::chrono::seconds(10);
  if (post) options.env.emplace_back("KX_FILE", values[0]);
  auto ran = run_shell_command(std::string(bash ? "bash" : "sh") + " -c " + shell_single_quote(*command), options);
  KX_FUZZ_CHECK(ran.has_value(), ran.error());
  KX_FUZZ_CHECK(std::filesystem::is_empty(scratch_folder()), "the value created a file: " + *command);
  if (generated.bash_only && !bash) return 0;
  KX_FUZZ_CHECK(ran->out == generated.expected(values), std::string(bash ? "bash" : "dash") + ": " +
                                                            generated.command + "\nran: " + *command +
                                                            "\nprinted: " + ran->out + "\n" + ran->err);
  return 0;
}
