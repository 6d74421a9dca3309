#include "nodes/db/source_db_reading.hpp"

#include <fmt/format.h>

#include "engine/exec/node_events.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {

void source_row_sent(SourceReadRun& run) {
  ++run.rows;
  const auto now = ArmClock::now();
  if (run.rows % 1000 == 0 || now - run.progress >= kProgressInterval) {
    emit_node_progress(run.ctx.node, run.rows, run.rows, 0, rows_per_second(run.rows, run.start));
    run.progress = now;
  }
}

NodeStats source_read_completed(const SourceReadRun& run) {
  NodeStats stats{0, run.rows, 0, elapsed_ms_since(run.start), std::nullopt};
  emit_node_completed(run.ctx.node, stats);
  return stats;
}

std::string first_row_timeout_text(std::uint64_t seconds) {
  return fmt::format("query timeout: no row within {} s (Query timeout in the panel)", seconds);
}

std::string parameter_count_text(std::size_t takes, std::size_t given) {
  return fmt::format("the statement takes {} parameters, {} were given", takes, given);
}

FirstRowGuard::FirstRowGuard(std::uint64_t seconds, std::function<void()> interrupt) {
  if (seconds == 0) return;
  thread_ = std::jthread([this, seconds, interrupt = std::move(interrupt)](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, stop, std::chrono::seconds(seconds), [] { return false; }) && !stop.stop_requested()) {
      fired_ = true;
      interrupt();
    }
  });
}

void FirstRowGuard::disarm() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool FirstRowGuard::fired() {
  disarm();
  return fired_;
}

}  // namespace kx
