#include "platform/client_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace kx {
namespace {

std::mutex& open_lock() {
  static std::mutex lock;
  return lock;
}

// The libraries opened so far, each once; they stay open until the process ends.
struct OpenLibrary {
  const kx_client_library* library = nullptr;
  void* handle = nullptr;
};
constexpr std::size_t kMaxLibraries = 32;
OpenLibrary g_open[kMaxLibraries];

std::string load_error(const kx_client_library& library, std::string_view reason) {
  return "cannot load the " + std::string(library.label) + " (" + library.soname + "): " + std::string(reason);
}

// The library's handle, opening it on first use; RTLD_GLOBAL as when linked at start, so the
// plugins a client opens itself (authentication, drivers) find its symbols.
std::expected<void*, std::string> open_client(const kx_client_library& library) {
  std::lock_guard hold(open_lock());
  for (auto& entry : g_open) {
    if (entry.library == &library) return entry.handle;
    if (entry.library) continue;
    void* handle = dlopen(library.soname, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* reason = dlerror();
      return std::unexpected(load_error(library, reason ? reason : "not found"));
    }
    entry = {&library, handle};
    return handle;
  }
  return std::unexpected(load_error(library, "too many client libraries"));
}

[[noreturn]] void fail(const std::string& message) {
  std::string line = "kestrel: " + message + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  _exit(127);
}

}  // namespace

}  // namespace kx

extern "C" void* kx_client_library_resolve(const kx_client_library* library, unsigned index) noexcept {
  auto handle = kx::open_client(*library);
  if (!handle) kx::fail(handle.error());
  void* function = dlsym(*handle, library->names[index]);
  if (!function) kx::fail(kx::load_error(*library, std::string("no function ") + library->names[index]));
  std::atomic_ref(library->slots[index]).store(function, std::memory_order_release);
  return function;
}
