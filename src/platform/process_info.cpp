/*
 * Reads process and memory figures by parsing text files under /proc. For a tree, the (pid,
 * parent) links come from the per-thread "children" files or, where those cannot be read, from a
 * scan of the numeric /proc entries; they are put in breadth-first order and the figures are then
 * read pid by pid. A process may end between these steps: its status file then reads as empty and
 * it is dropped from the result. Both collectors hold one mutex for their whole read.
 */
#include "platform/process_info.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <set>

namespace kx {
namespace {

namespace fs = std::filesystem;

std::mutex g_table_mutex;

// Reads until end of file instead of asking for the size first, since /proc files report a size of
// 0. A file that cannot be opened gives an empty string, which `read_process` and `parent_of` take
// to mean that the process is gone.
std::string read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Parsing stops at the first character that is no digit, so "1234 kB" gives 1234. Text without a
// number, or a number too large for 64 bits, gives 0.
std::uint64_t to_u64(std::string_view s) {
  std::uint64_t v = 0;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The "kB" figure of a "Name:   123 kB" line, in bytes.
std::uint64_t kb_field(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // The colon must follow the name at once, so a longer field name that begins with the same
    // letters does not match.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
      std::string_view rest = line.substr(name.size() + 1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      return to_u64(rest) * 1024;
    }
    at = end + 1;
  }
  return 0;
}

std::uint32_t parent_of(std::uint32_t pid, bool& alive) {
  std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  alive = !stat.empty();
  // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
  // counted from the last ')'. For "7 (a) b) S 42 1", `rest` is "S 42 1" and the parent is 42.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  // ") S ppid ..."
  std::string_view rest = std::string_view(stat).substr(close + 2);
  std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return 0;
  return static_cast<std::uint32_t>(to_u64(rest.substr(space + 1)));
}

bool read_process(std::uint32_t pid, ProcessFigures& out) {
  fs::path dir = fs::path("/proc") / std::to_string(pid);
  std::string status = read_file(dir / "status");
  if (status.empty()) return false;
  out.pid = pid;
  // PPid has no unit, but `kb_field` multiplies by 1024, so this divides it out again: 42 comes
  // back as 43008 and ends as 42.
  out.ppid = static_cast<std::uint32_t>(kb_field(status, "PPid") / 1024);
  out.rss = kb_field(status, "VmRSS");
  out.virtual_memory = kb_field(status, "VmSize");
  // Resident anonymous memory: smaps_rollup would count private file pages too, but the
  // kernel walks every page table to build it (tens of ms for a large run, every sample,
  // holding the address-space lock that the run's own page faults wait on).
  out.private_bytes = kb_field(status, "RssAnon");
  std::string cmdline = read_file(dir / "cmdline");
  out.args.clear();
  // A NUL ends each argument, so "ls", NUL, "-l", NUL gives two entries. An empty argument between
  // others is kept as an empty string, which leaves later positions unchanged.
  for (std::size_t at = 0; at < cmdline.size();) {
    std::size_t end = cmdline.find('\0', at);
    if (end == std::string::npos) end = cmdline.size();
    out.args.emplace_back(cmdline, at, end - at);
    at = end + 1;
  }
  std::error_code ec;
  // The link is unreadable for kernel threads and often for other users' processes. The name then
  // falls back to the first argument's file name, and last to comm, which the kernel cuts to 15
  // bytes.
  fs::path exe = fs::read_symlink(dir / "exe", ec);
  std::string name;
  if (!ec) {
    name = exe.filename().string();
    // Linux adds this to the link's target once the running executable's file has been unlinked.
    constexpr std::string_view deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  }
  if (name.empty() && !out.args.empty()) name = fs::path(out.args.front()).filename().string();
  if (name.empty()) {
    name = read_file(dir / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
  }
  out.name = std::move(name);
  return true;
}

std::vector<ProcessFigures> read_processes(const std::vector<std::uint32_t>& pids) {
  std::vector<ProcessFigures> out;
  out.reserve(pids.size());
  for (std::uint32_t pid : pids) {
    ProcessFigures p;
    if (read_process(pid, p)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// `order` is both the result and the work queue: the loop reads it by index while children are
// appended. The links (2,1), (3,1), (4,2) with root 1 give 1, 2, 3, 4. `seen` makes the walk end
// even when the links form a loop.
std::vector<std::uint32_t> process_tree_order(std::uint32_t root,
                                              const std::vector<std::pair<std::uint32_t, std::uint32_t>>& links) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& [pid, ppid] : links)
    if (pid != ppid) children[ppid].push_back(pid);
  std::vector<std::uint32_t> order{root};
  std::set<std::uint32_t> seen{root};
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto it = children.find(order[i]);
    if (it == children.end()) continue;
    for (std::uint32_t child : it->second)
      if (seen.insert(child).second) order.push_back(child);
  }
  return order;
}

namespace {

// The (pid, ppid) links below `root` from the "children" file of each thread (the
// processes it started), walked down from the root: only the tree's own entries are
// read, not every process of the machine. None when the kernel has no such files.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> links_below(std::uint32_t root) {
  const fs::path root_dir = fs::path("/proc") / std::to_string(root);
  // The main thread's id equals the pid, so this tests the root's own main thread. A root that has
  // already ended fails here too, and the caller falls back to the full scan.
  if (::access((root_dir / "task" / std::to_string(root) / "children").c_str(), R_OK) != 0) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  std::vector<std::uint32_t> parents{root};
  std::set<std::uint32_t> seen{root};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const std::uint32_t parent = parents[i];
    std::error_code ec;
    // With `ec`, a parent that ended before its folder is opened gives an empty range instead of
    // an exception.
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(parent) / "task", ec)) {
      const std::string text = read_file(task.path() / "children");
      // The pids are separated by spaces, which from_chars does not skip, so a failed parse moves
      // on by one character and tries again.
      for (const char *at = text.data(), *end = text.data() + text.size(); at < end;) {
        std::uint32_t child = 0;
        auto [next, err] = std::from_chars(at, end, child);
        if (err != std::errc()) {
          ++at;
          continue;
        }
        at = next;
        links.emplace_back(child, parent);
        if (seen.insert(child).second) parents.push_back(child);
      }
    }
  }
  // In pid order, as a scan of /proc lists them.
  std::sort(links.begin(), links.end());
  return links;
}

}  // namespace

std::vector<ProcessFigures> collect_process_tree(std::uint32_t root, bool whole_tree) {
  std::lock_guard lock(g_table_mutex);
  std::vector<std::uint32_t> order{root};
  if (whole_tree) {
    if (auto links = links_below(root)) return read_processes(process_tree_order(root, *links));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      std::uint32_t pid = 0;
      auto [end, perr] = std::from_chars(name.data(), name.data() + name.size(), pid);
      // The whole name must be a number: "self" does not parse, and "12x" stops before its end.
      if (perr != std::errc() || end != name.data() + name.size()) continue;
      bool alive = false;
      std::uint32_t ppid = parent_of(pid, alive);
      if (alive) links.emplace_back(pid, ppid);
    }
    order = process_tree_order(root, links);
  }
  return read_processes(order);
}

std::vector<ProcessFigures> collect_processes(const std::vector<std::uint32_t>& pids) {
  std::lock_guard lock(g_table_mutex);
  return read_processes(pids);
}

MachineMemory machine_memory() {
  std::string info = read_file("/proc/meminfo");
  // An unreadable file or a missing line leaves 0 in its field.
  return MachineMemory{kb_field(info, "MemTotal"), kb_field(info, "MemAvailable")};
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void set_current_thread_name(std::string_view name) {
  // Linux refuses a name over 16 bytes, terminator included, rather than cutting it. At most 15
  // bytes are copied, so the zeroed buffer still ends in a NUL.
  char buf[16] = {};
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  name.copy(buf, n);
  (void)pthread_setname_np(pthread_self(), buf);
}

}  // namespace kx
