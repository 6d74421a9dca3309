// The run reporter: one NDJSON log file per open run, "<run id>.ndjson" in the runs
// directory, one compact {"ts":..,"event":..} line per event of that run. Events
// are routed by their run id; publishing only queues a copy (unbounded), and a
// writer thread per log does the file work, so a publisher never waits for the disk.
//
// Thread safety: all functions may be called from any thread. The log table has
// one lock, held only for short slot operations; waiting for a writer thread to
// drain happens outside it. Events of runs without an open log reach no file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/exec/run_event.hpp"

namespace kx {

// KESTREL_RUNS_DIR as it is, else HOME, USERPROFILE or "." joined with
// ".kestrel/runs". A variable whose value is not valid UTF-8 counts as unset.
std::filesystem::path runs_directory();

// "<run id>.ndjson", or an error when the run id could leave the runs directory or
// is not a plain file name (empty, path separators, "..", NUL, control characters).
std::expected<std::string, std::string> run_log_file_name(std::string_view run_id);

// Opens (empties) the log of `run_id`, first draining and closing an earlier log
// of the same run id. A missing directory or file only writes a diagnostic and
// leaves the run without a log; the error result is kept for a writer thread that
// could not be started ("cannot create the NDJSON writer thread").
std::expected<void, std::string> reporter_start(std::string_view run_id);

// Queues a copy of the event, stamped with the current time, on its run's log.
void reporter_forward(const EngineEvent& event);

// Drains and closes the log of `run_id`; other runs' logs stay open.
void reporter_stop(std::string_view run_id);

// Whether the log of `run_id` is open.
bool reporter_has_log(std::string_view run_id);

// One log line without its line feed.
std::string run_log_line(std::uint64_t ts, const EngineEvent& event);

}  // namespace kx
