// Row values placed into generated shell command templates (bare, in double or
// single quotes, in "$( )" and "` `", in `case`, after comments and in
// here-documents): the command run by "sh -c" creates nothing and prints exactly
// the value, byte for byte (but where dash itself loses a byte, below); a value is
// refused only for a NUL byte, or for a line break or a closing line in a
// here-document.
// Input: four bytes seeding the template generator; the rest is the value.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "engine/rows/row.hpp"
#include "fuzz_support.hpp"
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

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  std::string_view in = fuzz::as_text(data, size);
  std::uint32_t seed = 0;
  for (int k = 0; k < 4; ++k) seed = seed << 8 | fuzz::take_byte(in);
  const std::string value(in);
  std::mt19937 random(seed);
  const test::ShellTemplate generated = test::generate_shell_template(random, "${v}", true);
  Row row = row_new();
  row_insert(row, "v", Value(value));
  const auto command = shell_command_text(generated.command, row, {});
  if (!command) {
    const std::string& error = command.error();
    const bool allowed =
        value.find('\0') != std::string::npos
            ? error == "the value of ${v} holds a NUL byte, which a command cannot carry"
            : generated.here_doc &&
                  (error == "the value of ${v} would end the here-document" ||
                   (value.find('\n') != std::string::npos &&
                    error == "the value of ${v} holds a line break, which cannot be placed in a here-document"));
    KX_FUZZ_CHECK(allowed, generated.command + "\n" + error);
    return 0;
  }
  ShellOptions options;
  options.cwd = scratch_folder().string();
  options.capture_limit = 1 << 20;
  options.time_limit = std::chrono::seconds(10);
  auto ran = run_shell_command(*command, options);
  KX_FUZZ_CHECK(ran.has_value(), ran.error());
  // dash drops a byte of 0x80 or above that follows the start of a here-document
  // line spelling the start of its delimiter ("E\xF3" before "EOF"): no check of the
  // output there, only that nothing ran.
  const bool high_bytes = std::ranges::any_of(value, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  KX_FUZZ_CHECK(std::filesystem::is_empty(scratch_folder()), "the value created a file: " + *command);
  if (generated.here_doc && high_bytes) return 0;
  KX_FUZZ_CHECK(ran->out == generated.expected(value),
                generated.command + "\nran: " + *command + "\nprinted: " + ran->out + "\n" + ran->err);
  return 0;
}
