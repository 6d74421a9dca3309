/*
 * Turns a ChildSpec into one posix_spawnp call: file actions set up the descriptors and the
 * working folder, and attributes set the signals and the process group. The file actions run in
 * the child in the order they are added here. The argument and environment arrays point into local
 * strings, which live until the call has returned.
 */
#include "platform/spawn_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <system_error>

extern char** environ;

namespace kx {
namespace {

// Each flag is set only after its init succeeded, so an early return destroys just what exists;
// destroying an uninitialised object is undefined.
struct SpawnParts {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnParts() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

std::string errno_text(int err) { return std::system_category().message(err); }

// The result points into `texts`, which must outlive it and stay unchanged. The closing null marks
// the end of the array, so an empty list still gives one entry.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<pid_t, std::string> spawn_child(const ChildSpec& spec) {
  SpawnParts parts;
  if (int rc = posix_spawn_file_actions_init(&parts.actions); rc != 0) return std::unexpected(errno_text(rc));
  parts.actions_ready = true;
  posix_spawn_file_actions_addopen(&parts.actions, 0, "/dev/null", O_RDONLY, 0);
  if (spec.out_fd >= 0) posix_spawn_file_actions_adddup2(&parts.actions, spec.out_fd, 1);
  if (spec.err_fd >= 0) posix_spawn_file_actions_adddup2(&parts.actions, spec.err_fd, 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&parts.actions, spec.cwd->c_str());
  // Last, once the standard descriptors are in place: everything above them goes.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3); rc != 0)
    return std::unexpected(errno_text(rc));

  if (int rc = posix_spawnattr_init(&parts.attr); rc != 0) return std::unexpected(errno_text(rc));
  parts.attr_ready = true;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&parts.attr, &no_signals);
  posix_spawnattr_setsigdefault(&parts.attr, &defaults);
  // The mask and the default set stored above take effect only through these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.own_group) {
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&parts.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&parts.attr, flags);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = pointers(argv_texts);
  // An `env` that is set but empty starts the child with no variables; only an unset one passes on
  // `environ`.
  std::vector<std::string> env_texts = spec.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  if (int rc = posix_spawnp(&pid, spec.program.c_str(), &parts.actions, &parts.attr, argv.data(),
                            spec.env ? envp.data() : environ);
      rc != 0)
    return std::unexpected(errno_text(rc));
  return pid;
}

}  // namespace kx
