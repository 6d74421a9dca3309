// The start-up of kestrel-studio. The application context (application handle,
// options, dialog script) is built on a thread of its own with an 8 MiB stack;
// then the bridge server starts on 127.0.0.1 and either the desktop window opens on
// its address, or, with --no-window, the address is printed on standard output and
// the program serves until the page calls `destroy` or SIGINT arrives.
//
// Options (studio_options.hpp): --no-window; --port N; --test-dialogs FILE (a JSON
// array of scripted dialog answers; with it the window's address is printed once
// the window runs, for tests); --help prints the usage and --version the version,
// both on standard output with status 0; an unknown option or a bad value prints
// its reason and the usage on standard error with status 2.
// The printed line is the address alone: http://127.0.0.1:<port>/#kx=<token>.
//
// Failures end the program with status 101: "unable to create thread with 8MiB
// stack"; "the generated application context failed during its creation: {}";
// "running the application failed: {}" (no display, which names --no-window; the
// server cannot listen). Every message ends with a new line.
#pragma once

#include "studio/embedded_files.hpp"

namespace kx {

inline constexpr int kStartFailureStatus = 101;

int studio_main(int argc, char** argv, EmbeddedLookup find_file);

}  // namespace kx
