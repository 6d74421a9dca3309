/*
 * Ends a run whose property failed, keeps an input in a per-process scratch file and compares two
 * values. A failure prints its place and message and aborts, which libFuzzer records as a crash. A
 * failed open or write ends the run the same way, so scratch_file does not return the path of a
 * partly written input.
 */
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "engine/values/value_text.hpp"

namespace kx::fuzz {

void property_failed(const char* cond, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %.*s (%s)\n", file, line, static_cast<int>(what.size()),
               what.data(), cond);
  std::abort();
}

namespace {
// One folder per process, removed when the process ends normally.
struct ScratchDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kx-fuzz-" + std::to_string(::getpid()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

std::string scratch_file(std::string_view bytes, std::string_view extension) {
  // Created on the first call; abort skips its destructor, so a failed run leaves the folder
  // behind.
  static const ScratchDir dir;
  std::string path = (dir.path / "input").string();
  path.append(extension);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) property_failed("open", "the scratch file can be written", __FILE__, __LINE__);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) property_failed("write", "the scratch file can be written", __FILE__, __LINE__);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

bool same_value(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    // 0.0 == -0.0 holds, so the sign bits are compared as well.
    return (std::isnan(*x) && std::isnan(y)) || (*x == y && std::signbit(*x) == std::signbit(y));
  }
  return value_to_text(a) == value_to_text(b);
}

}  // namespace kx::fuzz
