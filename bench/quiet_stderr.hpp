// Standard error sent to /dev/null while an object lives: lanes write diagnostic
// lines per node, which would bury the benchmark's table.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace kx {

struct QuietStderr {
  int saved = dup(STDERR_FILENO);
  QuietStderr() {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
};

}  // namespace kx
