// A temporary file beside a target held by another process: a child forked to create it
// (platform/temp_beside.hpp) and wait, standing in for a writer that still runs. `end`
// kills the child, as a killed writer; the destructor ends it too.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/temp_beside.hpp"

namespace kx::test {

class HeldTemp {
 public:
  explicit HeldTemp(const std::string& target) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      auto held = create_locked_temp_beside(target, 0600);
      const char byte = held ? 1 : 0;
      (void)::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
  }
  ~HeldTemp() { end(); }
  HeldTemp(const HeldTemp&) = delete;
  HeldTemp& operator=(const HeldTemp&) = delete;

  // Whether the child made and holds its file.
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace kx::test
