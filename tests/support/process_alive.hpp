// Whether a process runs: it exists and is not a zombie (orphans may never be
// reaped on this machine).
#pragma once

#include <fstream>
#include <string>

namespace kx::test {

inline bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace kx::test
