// What a shell command writes to its standard output, once it has ended.
#pragma once

#include <cstdio>
#include <string>

namespace kx::test {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out;
}

}  // namespace kx::test
