/*
 * Polls an endpoint through watchdog_http_check and turns the answers into rows in one of three
 * loops. run_watchdog checks the settings and builds a Watchdog, whose run method reads the whole
 * input and then enters gate, stream or edge. The loops alternate probe, which counts the check
 * and reports its failure, with pause, and end through finish; gate can also end through fail. The
 * counters checks_ and rows_out_ feed the panel texts, the rows and the final stats.
 */
#include "nodes/web/watchdog.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "connect/http/http_settings.hpp"
#include "engine/exec/node_messages.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/plan/settings_getters.hpp"

namespace kx {

namespace {

// Zero in `ttl_min` or `max_attempts` means no limit. The attempt limit applies to gate mode only,
// the time limit to all three.
struct Settings {
  std::string mode;
  WatchdogCheckRequest request;
  std::uint64_t interval_sec = 30;
  std::uint64_t ttl_min = 0;
  std::uint64_t max_attempts = 0;
  std::string on_timeout;
  std::string edge_trigger;
};

Settings read_settings(const NodeSpec& spec) {
  Settings s;
  s.mode = get_prop_str(spec, "watchMode", "gate");
  s.request.url = get_prop_str(spec, "url", "");
  s.request.method = get_prop_str(spec, "method", "HEAD");
  s.request.header_name = get_prop_str(spec, "headerName", "X-Data-Ready");
  s.request.header_value = get_prop_str(spec, "headerValue", "true");
  s.request.match_mode = get_prop_str(spec, "matchMode", "exact");
  // At least one second, so that a setting of 0 does not make the loops check without any pause.
  s.interval_sec = std::max<std::uint64_t>(get_prop_u64(spec, "intervalSec", 30), 1);
  s.request.timeout_sec = get_prop_u64(spec, "timeoutSec", 10);
  s.request.auth_type = get_prop_str(spec, "authType", "none");
  s.request.auth_value = credential_prop(spec, "authValue", s.request.auth_type != "none");
  s.ttl_min = get_prop_u64(spec, "globalTtlMin", 0);
  s.max_attempts = get_prop_u64(spec, "maxAttempts", 0);
  s.on_timeout = get_prop_str(spec, "onTimeout", "error");
  s.edge_trigger = get_prop_str(spec, "edgeTrigger", "both");
  return s;
}

// One object serves one run: counters and held rows are not reset, and the context is kept by
// reference and must outlive the object.
class Watchdog {
public:
  Watchdog(const NodeContext& ctx, Settings s, RowSender output)
      : ctx_(ctx), s_(std::move(s)), output_(std::move(output)), stop_(ctx.cancel, ctx.stop_signal.token()) {}

  NodeOutcome run(std::optional<RowReceiver> input) {
    // The clock starts before the input is read, so the time limit covers the wait for input too.
    start_ = ArmClock::now();
    // Only gate mode sends these rows on; in edge and stream mode they count as rows in and
    // nothing more.
    if (input) {
      while (auto row = input->recv()) held_.push_back(std::move(*row));
    }
    panel("info", fmt::format("Watchdog [{}] \u2014 {} {} | {} | every {}s", s_.mode, s_.request.method,
                              s_.request.url, s_.request.header_name, s_.interval_sec));
    if (s_.mode == "edge") return edge();
    if (s_.mode == "stream") return stream();
    // run_watchdog has already refused unknown modes, so what is left here is "gate".
    return gate();
  }

private:
  void panel(std::string_view level, std::string message) const {
    emit_node_log(ctx_.node, ctx_.node.label, level, 0, std::move(message), "panel");
  }

  bool stopped() const { return stop_.token().stop_requested(); }

  // A limit of 2 minutes is reached after 120000 ms. The loops test it between checks, so it does
  // not cut a running check or pause short.
  bool ttl_reached() const {
    return s_.ttl_min != 0 && elapsed_ms_since(start_) >= s_.ttl_min * 60000;
  }

  // The pause between checks; false when a stop ended it.
  bool pause() const { return !ctx_.stop_signal.wait_for(std::chrono::seconds(s_.interval_sec), ctx_.cancel); }

  // Counts before the request, so a failed check uses up an attempt as well. An empty result means
  // there was no answer, which the loops keep apart from an answer that did not match. A failure
  // during a stop is not logged.
  std::optional<WatchdogCheckResult> probe() {
    ++checks_;
    auto result = watchdog_http_check(s_.request, stop_.token());
    if (result) return *result;
    if (!stopped()) panel("warn", fmt::format("Watchdog: check failed \u2014 {}", result.error()));
    return std::nullopt;
  }

  // Used by edge and stream mode: the row holds the fields alone, it counts only once the output
  // took it, and false tells the loop to end.
  bool send_one(WatchdogFields fields) {
    Row row = row_new();
    for (auto& [name, value] : fields) row_set(row, name, std::move(value));
    if (output_.send(std::move(row), stop_.token()) != SendStatus::Sent) return false;
    ++rows_out_;
    return true;
  }

  // Stop, time limit and attempt limit are tested in this order before each check. With
  // `max_attempts` 3, the fourth pass finds three checks made and ends without a request, after
  // the pause that follows the third.
  NodeOutcome gate() {
    bool released = false;
    for (;;) {
      std::optional<std::string> limit;
      if (stopped()) {
        panel("warn", "Watchdog [gate]: aborted");
        break;
      }
      if (ttl_reached()) {
        limit = fmt::format("Watchdog [gate]: global timeout ({} min) after {} attempts", s_.ttl_min, checks_);
      } else if (s_.max_attempts != 0 && checks_ >= s_.max_attempts) {
        limit = fmt::format("Watchdog [gate]: attempt limit ({})", s_.max_attempts);
      }
      if (limit) {
        // Of the other values, "proceed" releases the rows after the loop, and anything else ends
        // the node normally with the held rows unsent.
        if (s_.on_timeout == "error") return fail(*limit);
        panel("warn", *limit);
        break;
      }
      if (auto result = probe()) {
        panel("info", fmt::format("Watchdog [gate]: attempt {} \u2014 HTTP {} | {}: {} | {}ms", checks_,
                                  result->status_code, s_.request.header_name,
                                  result->header_found.value_or("(missing)"), result->elapsed_ms));
        if (result->matched) {
          panel("ok", fmt::format("Watchdog [gate]: condition met after {} attempt(s)", checks_));
          rows_out_ = send_watchdog_rows(
              held_, watchdog_result_fields(*result, checks_, s_.request.url, s_.request.header_name), output_,
              stop_.token());
          // Set even if the output refused some of the rows, so that "proceed" does not send the
          // held rows a second time.
          released = true;
          break;
        }
      }
      if (!pause()) break;
    }
    // Reached after a stop as well as after a limit. The joined stop may already be set by then
    // and would end the sends, so they listen to ctx_.cancel alone.
    if (!released && s_.on_timeout == "proceed") {
      const WatchdogFields fields{{"watchdog_matched", Value(false)},
                                  {"watchdog_attempts", Value(static_cast<std::int64_t>(checks_))}};
      rows_out_ = send_watchdog_rows(held_, fields, output_, ctx_.cancel);
    }
    return finish();
  }

  // A condition that holds for five checks in a row gives five rows; failed and unmatched checks
  // give none and the loop goes on.
  NodeOutcome stream() {
    while (!stopped() && !ttl_reached()) {
      if (auto result = probe(); result && result->matched) {
        if (!send_one(watchdog_result_fields(*result, checks_, s_.request.url, s_.request.header_name))) break;
        panel("info", fmt::format("Watchdog [stream]: emitted row #{} | {}: {}", rows_out_, s_.request.header_name,
                                  result->header_found.value_or("")));
      }
      if (!pause()) break;
    }
    panel("ok", fmt::format("Watchdog [stream]: finished \u2014 {} positive detections in {} checks", rows_out_,
                            checks_));
    return finish();
  }

  // The first answer only sets the starting state. For the answers false, true, true, false, the
  // trigger "both" emits at the second and fourth, "rising" at the second only.
  NodeOutcome edge() {
    std::optional<bool> previous;
    while (!stopped() && !ttl_reached()) {
      if (auto result = probe()) {
        const bool now = result->matched;
        if (!previous) {
          panel("info", fmt::format("Watchdog [edge]: initial state \u2014 matched {}", now));
        } else if (*previous != now) {
          const std::string direction = now ? "rising" : "falling";
          panel("info", fmt::format("Watchdog [edge]: transition {} \u2014 {}: {} \u2192 {}", direction,
                                    s_.request.header_name, *previous, now));
          // A change in the direction not asked for is logged above but gives no row.
          if (s_.edge_trigger == "both" || s_.edge_trigger == direction) {
            WatchdogFields fields = watchdog_result_fields(*result, checks_, s_.request.url, s_.request.header_name);
            fields.emplace_back("watchdog_edge", Value(direction));
            fields.emplace_back("watchdog_prev", Value(*previous));
            if (!send_one(std::move(fields))) break;
          }
        }
        // Updated by answers only: a failed check keeps the last state, so true, failure, false
        // still counts as one falling edge.
        previous = now;
      }
      if (!pause()) break;
    }
    panel("ok", fmt::format("Watchdog [edge]: finished \u2014 {} transitions in {} checks", rows_out_, checks_));
    return finish();
  }

  NodeOutcome fail(std::string text) { return std::unexpected(publish_failure(ctx_, std::move(text))); }

  NodeOutcome finish() {
    NodeStats stats{held_.size(), rows_out_, 0, elapsed_ms_since(start_), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

  const NodeContext& ctx_;
  Settings s_;
  RowSender output_;
  // Joins the run's cancel with the stop signal; ctx_.cancel is used by itself where rows must
  // still go out after a stop.
  EitherStop stop_;
  ArmClock::time_point start_;
  std::vector<Row> held_;
  std::uint64_t checks_ = 0;
  std::uint64_t rows_out_ = 0;
};

}  // namespace

// A missing header shows as Null, so each row carries the same fields. `matched_at` is the moment
// the fields are built and is set for falling edges too, where `watchdog_matched` is false.
WatchdogFields watchdog_result_fields(const WatchdogCheckResult& result, std::uint64_t attempts,
                                      const std::string& url, const std::string& header_name) {
  return {
      {"watchdog_matched", Value(result.matched)},
      {"watchdog_attempts", Value(static_cast<std::int64_t>(attempts))},
      {"watchdog_url", Value(url)},
      {"watchdog_header", Value(header_name)},
      {"watchdog_value_found", result.header_found ? Value(*result.header_found) : Value(Null{})},
      {"watchdog_elapsed_ms", Value(static_cast<std::int64_t>(result.elapsed_ms))},
      {"matched_at", Value(utc_rfc3339(std::chrono::system_clock::now()))},
  };
}

std::uint64_t send_watchdog_rows(const std::vector<Row>& held, const WatchdogFields& fields, const RowSender& output,
                                 std::stop_token stop) {
  if (held.empty()) {
    Row row = row_new();
    for (const auto& [name, value] : fields) row_set(row, name, value);
    output.send(std::move(row), stop);
    return 1;
  }
  std::uint64_t sent = 0;
  for (const Row& original : held) {
    // Works on a copy, so the held rows stay as they came in.
    Row row = original;
    for (const auto& [name, value] : fields) row_set(row, name, value);
    if (output.send(std::move(row), stop) != SendStatus::Sent) break;
    ++sent;
  }
  return sent;
}

NodeOutcome run_watchdog(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("watchdog {}: {}", node_id, spec.error()));
  Settings settings = read_settings(*spec);
  // URL and mode are tested before the output is looked at, so wrong settings fail the node even
  // when nothing is connected behind it.
  if (settings.request.url.empty()) {
    return std::unexpected(publish_failure(ctx, fmt::format("watchdog {}: URL not configured", node_id)));
  }
  if (settings.mode != "gate" && settings.mode != "edge" && settings.mode != "stream") {
    return std::unexpected(publish_failure(ctx, fmt::format("watchdog {}: unknown mode '{}'", node_id, settings.mode)));
  }
  if (auto end = settings_read(ctx, *spec, "watchdog")) return *end;
  // Without an output there is nobody to inform: no input is read and no check is made.
  if (!output) return NodeStats{};
  Watchdog dog(ctx, std::move(settings), std::move(*output));
  return dog.run(std::move(input));
}

}  // namespace kx
