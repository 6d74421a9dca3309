/*
 * Reads a file with POSIX calls in 64 KiB chunks until read returns 0, without asking for its size
 * beforehand.
 */
#include "nodes/file/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx {

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  auto fail = [&](int err) { return std::unexpected("cannot read '" + path + "': " + std::strerror(err)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string data;
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal came before any byte was read: try again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace kx
