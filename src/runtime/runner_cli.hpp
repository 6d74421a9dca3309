// The console runner's command line: help, version, the trust and intake subcommands, and
// the start sequence of one signed artifact (read, trust store, runtime profile,
// configuration, admission, then the admission summary or the run). Each entry
// point writes its own output and returns the process exit code.
// Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_body.hpp"

namespace kx {

extern const std::string_view kRunnerUsage;

// Arguments after the program name.
int runner_main(const std::vector<std::string>& args, const RunEngine& engine);
// Arguments after the word "trust".
int trust_command(const std::vector<std::string>& args);
// Arguments after the word "intake": none lists the journals in the runs folder,
// "requeue KEY" puts a journal's dead letters back.
int intake_command(const std::vector<std::string>& args);

}  // namespace kx
