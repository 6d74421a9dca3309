#include "studio/studio_main.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "commands/app_handle.hpp"
#include "engine/exec/run_registry.hpp"
#include "platform/exit_removals.hpp"
#include "platform/free_memory.hpp"
#include "platform/interrupt.hpp"
#include "studio/bridge_server.hpp"
#include "studio/desktop_window.hpp"
#include "studio/dialog_script.hpp"
#include "studio/headless_host.hpp"
#include "studio/shell_services.hpp"
#include "studio/studio_options.hpp"

#ifndef KX_MANUALS_DEV_DIR
#define KX_MANUALS_DEV_DIR ""
#endif

namespace kx {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} << 20;

struct StudioContext {
  StudioOptions options;
  std::shared_ptr<DialogScript> script;
  std::shared_ptr<AppHandle> app;
  std::string error;  // set when building the context failed
};

struct ContextJob {
  int argc;
  char** argv;
  StudioContext context;
};

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

void build_context(ContextJob& job) {
  StudioContext& c = job.context;
  c.options = read_studio_options(job.argc, job.argv);
  const StudioOptions& o = c.options;
  if (!o.error.empty() || o.help || o.version) return;
  if (o.test_dialogs) {
    auto script = DialogScript::load(*o.test_dialogs);
    if (!script) {
      c.error = script.error();
      return;
    }
    c.script = *script;
  }
  auto app = std::make_shared<AppHandle>();
  app->resource_dir = program_folder().parent_path() / "share" / "kestrel-studio";
  app->dev_manuals_dir = KX_MANUALS_DEV_DIR;
  app->launch = launch_program;
  c.app = std::move(app);
}

void* context_thread(void* data) {
  build_context(*static_cast<ContextJob*>(data));
  return nullptr;
}

[[noreturn]] void fail_start(const std::string& text) {
  write_stderr(text + "\n");
  std::exit(kStartFailureStatus);
}

// How long the runs still going at the end get to stop before the program ends.
constexpr auto kRunsStopLimit = std::chrono::seconds(10);

// Abandons the runs still going, so none puts an output in place, and removes the
// temporary files of any that did not end in time.
void end_runs_before_exit() {
  if (!abandon_every_run(kRunsStopLimit))
    write_stderr("kestrel-studio: a run did not stop in time; its temporary files are removed\n");
  remove_exit_removals();
}

// How long the open pages get to keep their unsaved changes once the studio is asked to stop.
constexpr auto kPagesKeepLimit = std::chrono::seconds(10);

// Asks the open pages to keep their unsaved changes and says on the terminal where they are.
void keep_pages_work(BridgeServer& server) {
  const std::size_t pages = server.events().stream_count();
  if (pages == 0) return;
  write_stderr(fmt::format(
      "kestrel-studio: stopping: asking the open page{} to keep unsaved changes (at most {} s; "
      "Ctrl-C again stops at once)\n",
      pages == 1 ? "" : "s", kPagesKeepLimit.count()));
  const HandoffResult result = server.ask_pages_to_keep_work(recovery_folder(), kPagesKeepLimit);
  for (const std::string& line : handoff_report(result, kPagesKeepLimit)) write_stderr(line + "\n");
}

// On the first SIGINT, SIGTERM or SIGHUP: the open pages keep their unsaved changes,
// then the window closes (or serving ends); a second one ends the program at once
// (interrupt.hpp).
std::jthread close_on_termination(ShellHost& host, BridgeServer& server) {
  if (!interrupt_listen_start()) return {};
  return std::jthread([&host, &server](std::stop_token stop) {
    if (interrupt_wait_first(stop) == TerminationRequest::None) return;
    keep_pages_work(server);
    host.destroy();
  });
}

int serve_headless(BridgeServer& bridge, HeadlessShellHost& host) {
  write_stdout(bridge.url() + "\n");
  host.wait_destroyed();
  return 0;
}

}  // namespace

int studio_main(int argc, char** argv, EmbeddedLookup find_file) {
  ignore_broken_pipe();
  ContextJob job{argc, argv, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, context_thread, &job) != 0)
    fail_start("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  StudioContext& context = job.context;
  const StudioOptions& opts = context.options;
  if (opts.help) {
    write_stdout(studio_usage());
    return 0;
  }
  if (opts.version) {
    write_stdout(fmt::format("kestrel-studio {}\n", kStudioVersion));
    return 0;
  }
  if (!opts.error.empty()) {
    write_stderr(fmt::format("kestrel-studio: {}\n\n{}", opts.error, studio_usage()));
    return kUsageStatus;
  }
  if (!context.error.empty())
    fail_start("the generated application context failed during its creation: " + context.error);

  std::unique_ptr<ShellHost> host;
  if (opts.no_window) {
    host = std::make_unique<HeadlessShellHost>(context.script);
  } else {
    if (!desktop_display_available())
      fail_start(
          "running the application failed: cannot open the display; without a desktop, start "
          "kestrel-studio --no-window and open the address it prints in a browser");
    host = std::make_unique<GtkShellHost>(context.script);
  }

  BridgeOptions options;
  options.find_file = find_file;
  options.shell = host.get();
  options.port = opts.port;
  // Events reach the page once the server runs.
  auto server_slot = std::make_shared<std::atomic<BridgeServer*>>(nullptr);
  context.app->emit = [server_slot](std::string_view name, const Json& payload) {
    BridgeServer* s = server_slot->load();
    return s != nullptr && s->events().emit(name, payload);
  };
  options.app = context.app;
  auto bridge = BridgeServer::start(std::move(options));
  if (!bridge) fail_start("running the application failed: " + bridge.error());
  BridgeServer& server = **bridge;
  server_slot->store(&server);
  // Memory a run has freed goes back to the system once no run is left, so a large run does
  // not keep the studio large until it exits.
  run_registry().add_busy_hook(allocator_work_started);
  run_registry().add_idle_hook(allocator_work_ended);

  int status = 0;
  std::jthread termination = close_on_termination(*host, server);
  if (opts.no_window) {
    status = serve_headless(server, static_cast<HeadlessShellHost&>(*host));
  } else {
    // Tests learn the address once the window's loop runs.
    std::function<void()> ready;
    if (context.script) ready = [&server] { write_stdout(server.url() + "\n"); };
    auto ran = static_cast<GtkShellHost&>(*host).run(server, WindowSetup{}, ready);
    if (!ran) {
      server.stop();
      fail_start("running the application failed: " + ran.error());
    }
  }
  termination.request_stop();
  if (termination.joinable()) termination.join();
  server_slot->store(nullptr);
  server.stop();
  end_runs_before_exit();
  return status;
}

}  // namespace kx
