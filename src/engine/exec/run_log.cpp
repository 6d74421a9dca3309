/*
 * Writes the events of each open run to that run's file through a queue and a thread.
 * `reporter_start` opens the file, starts the thread and registers the log; `reporter_forward`
 * looks the log up and pushes; `ndjson_writer_loop` pops, formats and writes; `reporter_stop`
 * closes the queue, joins the thread and only then removes the entry. A closed queue refuses new
 * items but still gives out the old ones, which makes a stop a full drain. Where locks nest, the
 * table's comes before a log's `writer_mutex`, and a queue's own comes last.
 */
#include "engine/exec/run_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "platform/process_info.hpp"

namespace kx {
namespace {

// Decodes each sequence to its code point, since the byte pattern alone does not reveal overlong
// forms, surrogates or values above 0x10FFFF. Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The bytes C0 AF have a valid pattern but decode to 0x2F, which fits in one byte, so the
    // length-2 test refuses them.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

struct LogItem {
  EngineEvent event;
  std::uint64_t ts;
};

// Unbounded FIFO between forwarders and one writer thread.
struct LogQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<LogItem> items;
  bool closed = false;

  void push(LogItem item) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
  std::optional<LogItem> pop() {
    std::unique_lock lock(mutex);
    // The empty result comes only when the queue is both closed and drained, and it is what ends
    // the writer's loop.
    ready.wait(lock, [&] { return closed || !items.empty(); });
    if (items.empty()) return std::nullopt;
    LogItem item = std::move(items.front());
    items.pop_front();
    return item;
  }
};

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // `write` may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Runs as the log's thread and owns `fd`, closing it after the last item, so a finished join means
// the file is closed too. The `queue` parameter keeps the queue alive even when the log's entry is
// gone.
void ndjson_writer_loop(std::shared_ptr<LogQueue> queue, int fd) {
  // Linux thread names hold 15 bytes; a naming failure does not matter.
  set_current_thread_name("kx-ndjson-writer");
  while (auto item = queue->pop()) {
    std::string line = run_log_line(item->ts, item->event);
    line += '\n';
    (void)write_all(fd, line);  // a failed line is lost; later lines are still tried
  }
  ::close(fd);
}

// A log stays registered until its writer has drained, so that every thread that stops
// it (the run task and the runner's main both do) returns only once the file is whole.
struct OpenLog {
  std::shared_ptr<LogQueue> queue;
  std::mutex writer_mutex;  // guards `writer`: one stopper joins, the others wait for it
  std::thread writer;
};

struct RunReporter {
  // Equals the size of `logs`. It changes only under `mutex` but is read without it, so forwarding
  // takes no lock while no log is open.
  std::atomic<std::size_t> open{0};
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<OpenLog>, std::less<>> logs;
};

// Never destroyed, like the event bus whose publications it follows.
RunReporter& reporter() {
  static RunReporter* r = new RunReporter();
  return *r;
}

}  // namespace

std::filesystem::path runs_directory() {
  if (auto dir = env_text("KESTREL_RUNS_DIR")) return std::filesystem::path(*dir);
  std::filesystem::path base;
  if (auto home = env_text("HOME")) base = *home;
  else if (auto profile = env_text("USERPROFILE")) base = *profile;
  else base = ".";
  return base / ".kestrel" / "runs";
}

std::expected<std::string, std::string> run_log_file_name(std::string_view run_id) {
  if (run_id.empty()) return std::unexpected(std::string("empty run id"));
  if (run_id.find("..") != std::string_view::npos) return std::unexpected(std::string("run id holds \"..\""));
  for (char c : run_id) {
    // Where `char` is signed, bytes from 0x80 up would be negative and count as below 0x20; the
    // cast lets non-ASCII ids pass.
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return std::unexpected(std::string("run id holds a path separator"));
    if (u < 0x20 || u == 0x7F) return std::unexpected(std::string("run id holds a control character"));
  }
  return std::string(run_id) + ".ndjson";
}

std::expected<void, std::string> reporter_start(std::string_view run_id) {
  // Must come before the open below: O_TRUNC would empty the file while an earlier writer was
  // still adding lines at its old offset.
  reporter_stop(run_id);
  std::filesystem::path dir = runs_directory();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    diag_line(fmt::format("[reporter] cannot create {}: {}\n", dir.string(), ec.message()));
    return {};
  }
  auto name = run_log_file_name(run_id);
  if (!name) {
    diag_line(fmt::format("[reporter] cannot open {}: {}\n", (dir / std::string(run_id)).string() + ".ndjson",
                          name.error()));
    return {};
  }
  std::filesystem::path file = dir / *name;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    diag_line(fmt::format("[reporter] cannot open {}: {}\n", file.string(), std::strerror(errno)));
    return {};
  }
  auto queue = std::make_shared<LogQueue>();
  std::thread writer;
  try {
    writer = std::thread(ndjson_writer_loop, queue, fd);
  } catch (const std::system_error&) {
    ::close(fd);
    return std::unexpected(std::string("cannot create the NDJSON writer thread"));
  }
  auto log = std::make_shared<OpenLog>();
  log->queue = std::move(queue);
  log->writer = std::move(writer);
  RunReporter& r = reporter();
  {
    std::lock_guard lock(r.mutex);
    // A new entry holds a null pointer until the assignment below, so the table lock must cover
    // both: other functions dereference what they find.
    auto [it, inserted] = r.logs.try_emplace(std::string(run_id));
    if (!inserted) {
      // A start of the same run raced with this one: its log finishes on its own.
      std::lock_guard writer_lock(it->second->writer_mutex);
      it->second->queue->close();
      // Destroying a joinable `std::thread` terminates the process, and the assignment below may
      // destroy the old log.
      if (it->second->writer.joinable()) it->second->writer.detach();
    } else {
      r.open.fetch_add(1);
    }
    it->second = std::move(log);
    diag_line(fmt::format("[reporter] recording the run in {}\n", file.string()));
  }
  return {};
}

void reporter_forward(const EngineEvent& event) {
  RunReporter& r = reporter();
  if (r.open.load(std::memory_order_acquire) == 0) return;
  auto run_id = event_run_id(event);
  if (!run_id) return;
  std::uint64_t ts = unix_millis_now();
  std::lock_guard lock(r.mutex);
  auto it = r.logs.find(*run_id);
  if (it == r.logs.end()) return;
  // An event that arrives after a stop has closed the queue, but before the entry is removed, is
  // dropped by `push`.
  it->second->queue->push(LogItem{event, ts});
}

void reporter_stop(std::string_view run_id) {
  RunReporter& r = reporter();
  std::shared_ptr<OpenLog> log;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.logs.find(run_id);
    if (it == r.logs.end()) return;
    log = it->second;
  }
  {
    std::lock_guard writer_lock(log->writer_mutex);
    log->queue->close();
    if (log->writer.joinable()) log->writer.join();
  }
  std::lock_guard lock(r.mutex);
  auto it = r.logs.find(run_id);
  // A new log may have been registered under the id during the join. Comparing pointers leaves it
  // alone, and lets only one of several stoppers lower `open`.
  if (it != r.logs.end() && it->second == log) {
    r.logs.erase(it);
    r.open.fetch_sub(1);
  }
}

bool reporter_has_log(std::string_view run_id) {
  RunReporter& r = reporter();
  std::lock_guard lock(r.mutex);
  return r.logs.find(run_id) != r.logs.end();
}

std::string run_log_line(std::uint64_t ts, const EngineEvent& event) {
  std::string line;
  line.reserve(128);
  char buf[24];
  line += "{\"ts\":";
  // A 64-bit value has at most 20 digits, so `buf` is large enough; `to_chars` writes no
  // terminator, hence the append up to its end pointer.
  line.append(buf, std::to_chars(buf, buf + sizeof buf, ts).ptr);
  line += ",\"event\":";
  event_to_json(event, line);
  line += '}';
  return line;
}

}  // namespace kx
