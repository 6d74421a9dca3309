// Whether a process runs: it exists and is not a zombie (orphans may never be
// reaped on this machine).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kx::test {

inline bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The command line of a process, NUL-separated; empty when it has ended meanwhile
// (a read of an ended process's file fails, and the stream throws for it).
inline std::string process_command_line(const std::filesystem::path& proc_entry) {
  try {
    std::ifstream in(proc_entry / "cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Processes on this machine (the test servers' too) whose command line is exactly `argv`.
inline int processes_running(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const std::string& a : argv) wanted += a + '\0';
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    if (process_command_line(entry.path()) == wanted) ++count;
  }
  return count;
}

}  // namespace kx::test
