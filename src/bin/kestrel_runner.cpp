// kestrel-runner: checks, admits and runs a signed plan artifact from the
// command line, and keeps the per-user trust store (`trust` subcommands).
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/exit_removals.hpp"
#include "platform/interrupt.hpp"
#include "platform/open_file_limit.hpp"
#include "runtime/runner_cli.hpp"

int main(int argc, char** argv) {
  kx::ignore_broken_pipe();
  kx::raise_open_file_limit();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = kx::runner_main(args, kx::engine_run_functions());
  // The run task may still be finishing on its own threads (a node given up after
  // its time limit): end at once, with every line already written (the standard
  // streams are written unbuffered) and no temporary file of theirs left behind.
  kx::remove_exit_removals();
  ::_exit(kx::interrupt_exit_status(status));
}
