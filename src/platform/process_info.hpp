// Process figures from /proc: the tree of a root process and its descendants with
// names, arguments and memory, the machine's physical memory, and thread naming.
//
// Thread safety: collect_process_tree serialises its callers with one process-wide
// lock (where the kernel has no per-thread "children" files it scans all of /proc);
// the other functions are free to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

struct ProcessFigures {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string name;               // executable file name (not cut to 15 bytes)
  std::vector<std::string> args;  // command line
  std::uint64_t rss = 0;          // resident bytes (VmRSS)
  std::uint64_t private_bytes = 0;  // resident anonymous bytes (RssAnon)
  std::uint64_t virtual_memory = 0;  // VmSize bytes
};

// The root first, then its descendants breadth first; processes that end during
// the walk are left out. With `whole_tree` false only the root is read.
std::vector<ProcessFigures> collect_process_tree(std::uint32_t root, bool whole_tree);

// The figures of the given processes in the given order, without a /proc scan;
// processes that have ended are left out.
std::vector<ProcessFigures> collect_processes(const std::vector<std::uint32_t>& pids);

// Breadth-first order of `root` and its descendants over (pid, ppid) links; each
// pid once, a self-parent is not its own child.
std::vector<std::uint32_t> process_tree_order(std::uint32_t root,
                                              const std::vector<std::pair<std::uint32_t, std::uint32_t>>& links);

struct MachineMemory {
  std::uint64_t total = 0;      // MemTotal, bytes; 0 when unknown
  std::uint64_t available = 0;  // MemAvailable, bytes
};
MachineMemory machine_memory();

std::uint32_t current_process_id();

// Names the calling thread, cut to the 15 bytes Linux keeps; failures are ignored.
void set_current_thread_name(std::string_view name);

}  // namespace kx
