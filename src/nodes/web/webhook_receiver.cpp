#include "nodes/web/webhook_receiver.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/webhook/webhook_registry.hpp"
#include "connect/webhook/webhook_signature.hpp"
#include "engine/exec/intake_journal.hpp"
#include "engine/exec/intake_ledger.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/run_event.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/value_json.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/consume_after_commit.hpp"

namespace kx {
namespace {

constexpr std::array<std::string_view, 8> kReceiverFixedFields = {"event_id", "event_type", "source_ip", "webhook_path",
                                                          "payload", "headers", "received_at", "signature_valid"};

struct ReceiverSettings {
  std::string server_id;
  std::uint64_t port = 9110;
  std::vector<std::string> ip_whitelist;
  std::string path;
  std::string secret;
  std::string sig_header;
  std::string sig_algo;
  std::uint64_t dedup_ttl_sec = 3600;
  std::uint64_t max_buffer = 1000;
  std::string overflow;
  std::uint64_t poll_interval_ms = 200;
  std::uint64_t listen_sec = 0;
  std::uint64_t debounce_ms = 0;
  std::uint64_t dead_letter_after_runs = 3;
};

std::vector<std::string> receiver_allow_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', pos), text.size());
    const std::string_view line = trim(text.substr(pos, nl - pos));
    if (!line.empty()) out.emplace_back(line);
    pos = nl + 1;
  }
  return out;
}

ReceiverSettings read_receiver_settings(const NodeSpec& spec, const std::string& node_id) {
  ReceiverSettings s;
  const bool has_resource = spec.resource.is_object();
  s.server_id = webhook_receiver_server_id(spec, node_id);
  s.port = has_resource ? get_resource_u64(spec, "port", 9110) : get_prop_u64(spec, "port", 9110);
  if (has_resource) s.ip_whitelist = receiver_allow_lines(get_resource_str(spec, "ipWhitelist", ""));
  s.path = get_prop_str(spec, "path", "/webhook");
  if (!s.path.starts_with('/')) s.path = std::string("/").append(s.path);
  // The node's own, else the resource's, else the default.
  auto shared = [&](std::string_view key, std::string_view fallback) {
    return get_prop_str(spec, key, has_resource ? get_resource_str(spec, key, fallback) : std::string(fallback));
  };
  s.secret = shared("hmacSecret", "");
  s.sig_header = shared("sigHeader", "X-Hub-Signature-256");
  s.sig_algo = shared("sigAlgo", "sha256");
  s.dedup_ttl_sec = get_prop_u64(spec, "dedupTtlSec", 3600);
  s.max_buffer = get_prop_u64(spec, "maxBuffer", 1000);
  s.overflow = get_prop_str(spec, "overflow", "error");
  s.poll_interval_ms = std::max<std::uint64_t>(get_prop_u64(spec, "pollIntervalMs", 200), 20);
  s.listen_sec = get_prop_u64(spec, "listenSec", 0);
  s.debounce_ms = get_prop_u64(spec, "debounceMs", 0);
  s.dead_letter_after_runs = get_prop_u64(spec, "deadLetterAfterRuns", 3);
  return s;
}

void receiver_panel(const NodeContext& ctx, std::string_view level, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
}

}  // namespace

std::string webhook_receiver_server_id(const NodeSpec& spec, const std::string& node_id) {
  return spec.resource.is_object() && !spec.resourceId.empty() ? spec.resourceId : node_id;
}

std::vector<std::string> webhook_receiver_servers(const std::vector<LanePlan>& lanes) {
  std::vector<std::string> ids;
  for (const LanePlan& lane : lanes) {
    for (const NodePlan& node : lane.nodes) {
      if (node.node_type != "webhook_receiver") continue;
      auto spec = build_node_spec(node.spec);
      ids.push_back(spec ? webhook_receiver_server_id(*spec, node.node_id) : node.node_id);
    }
  }
  return ids;
}

Row webhook_event_row(const WebhookEvent& event) {
  Row row = row_new();
  Json headers = Json::object();
  for (const auto& [name, value] : event.headers) headers[name] = value;
  row_set(row, "event_id", Value(event.event_id));
  row_set(row, "event_type", Value(event.event_type));
  row_set(row, "source_ip", Value(event.source_ip));
  row_set(row, "webhook_path", Value(event.path));
  row_set(row, "payload", Value(event.payload));
  row_set(row, "headers", Value(std::move(headers)));
  row_set(row, "received_at", Value(event.received_at));
  row_set(row, "signature_valid", event.signature_valid ? Value(*event.signature_valid) : Value(Null{}));
  if (event.payload.is_object()) {
    for (const auto& [name, member] : event.payload.items()) {
      if (std::find(kReceiverFixedFields.begin(), kReceiverFixedFields.end(), name) != kReceiverFixedFields.end()) continue;
      // A member's number, text or flag is that value, as a file field's is; objects and lists stay JSON.
      row_set(row, name, json_to_value(member));
    }
  }
  return row;
}

namespace {

// The journal ids of answered requests by delivery id, oldest first, from the answer
// to the row (one delivery id may come more than once when duplicates are let in).
class JournalIds {
public:
  void put(const std::string& event_id, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    ids_[event_id].push_back(id);
  }
  std::uint64_t take(const std::string& event_id) {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(event_id);
    if (it == ids_.end()) return 0;
    const std::uint64_t id = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) ids_.erase(it);
    return id;
  }

private:
  std::mutex mutex_;
  std::map<std::string, std::deque<std::uint64_t>> ids_;
};

// Wakes the receiver when a request joins its queue, the run stops or the lane fails.
class Arrivals {
public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    woken_.notify_one();
  }
  // Waits at most `timeout` for a notify since the last wait.
  void wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, timeout, [&] { return pending_; });
    pending_ = false;
  }

private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;
};

}  // namespace

NodeOutcome run_webhook_receiver(const NodeContext& ctx, std::optional<RowReceiver> input,
                                 std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("webhook_receiver {}: {}", node_id, spec.error()));
  const ReceiverSettings s = read_receiver_settings(*spec, node_id);
  if (!webhook_sig_algo_supported(s.sig_algo)) {
    return std::unexpected(publish_failure(
        ctx, fmt::format("webhook_receiver {}: unsupported signature algorithm '{}' (use sha1 or sha256)", node_id,
                         s.sig_algo)));
  }
  if (s.port > 65535) {
    return std::unexpected(publish_failure(
        ctx, fmt::format("webhook_receiver {}: starting server \u2014 Invalid port: {} is not a TCP port", node_id,
                         s.port)));
  }
  if (auto end = settings_read(ctx, *spec, "webhook_receiver")) return *end;
  if (auto param = collect_input_rows(node_id, "webhook_receiver", std::move(input), ctx.cancel); !param) {
    return std::unexpected(std::move(param.error()));
  }
  if (!output) return NodeStats{};

  // Every answered request is kept here until the sinks behind the node commit it.
  // It also keeps the delivery ids taken within dedupTtlSec, so a retry after a restart
  // is known as a duplicate.
  auto journal =
      IntakeJournal::open(intake_journal_dir(), fmt::format("webhook-{}{}", s.port, s.path), s.dedup_ttl_sec);
  if (!journal) {
    return std::unexpected(
        publish_failure(ctx, fmt::format("webhook_receiver {}: intake journal \u2014 {}", node_id, journal.error())));
  }

  // A request whose write failed in deadLetterAfterRuns runs goes aside, not first again.
  auto set_aside = journal->set_aside(s.dead_letter_after_runs);
  if (!set_aside) {
    return std::unexpected(
        publish_failure(ctx, fmt::format("webhook_receiver {}: intake journal \u2014 {}", node_id, set_aside.error())));
  }
  for (const IntakeDeadLetter& d : *set_aside) {
    auto event = webhook_event_from_json(Json::parse(d.entry.payload, nullptr, false));
    receiver_panel(ctx, "warn",
                   fmt::format("Webhook Receiver: request {} failed in {} runs ({}); set aside into {}",
                               event ? event->event_id : std::to_string(d.entry.id), d.failures.runs, d.failures.error,
                               intake_dead_letter_path(journal->path()).string()));
  }

  const auto start = ArmClock::now();
  receiver_panel(ctx, "info", fmt::format("Webhook Receiver \u2014 server {} | path {} | port {}", s.server_id, s.path, s.port));
  if (auto started = webhook_registry_start({s.server_id, static_cast<std::uint16_t>(s.port), s.ip_whitelist});
      !started) {
    return std::unexpected(
        publish_failure(ctx, fmt::format("webhook_receiver {}: starting server \u2014 {}", node_id, started.error())));
  }
  WebhookSubscribeRequest request;
  request.resource_id = s.server_id;
  request.node_id = node_id;
  request.path = s.path;
  request.secret = s.secret;
  request.sig_header = s.sig_header;
  request.sig_algo = s.sig_algo;
  request.dedup_ttl_sec = s.dedup_ttl_sec;
  request.max_buffer = s.max_buffer;
  request.overflow = s.overflow;
  // A sink that commits as it goes behind the node releases the entries its rows complete.
  auto journal_ids = std::make_shared<JournalIds>();
  if (ctx.intake_ledger) ctx.intake_ledger->attach(*journal);
  for (const SeenKey& k : journal->seen_at_open()) request.seen_before.emplace_back(k.key, k.at_ms);
  request.keep = [kept = *journal, journal_ids](const WebhookEvent& event) {
    auto id = kept.append(webhook_event_to_json(event).dump(), event.event_id);
    if (id) journal_ids->put(event.event_id, *id);
    return id.has_value();
  };
  // An answered request the overflow policy let go leaves the journal too, which
  // would otherwise hold it until the run ends. Each drop is logged with the count.
  request.dropped = [kept = *journal, journal_ids, ctx, path = s.path](const WebhookEvent& event, bool queued,
                                                                       std::uint64_t count) {
    if (!queued) {
      receiver_panel(ctx, "warn",
                     fmt::format("Webhook Receiver [{}]: buffer full \u2014 request {} refused (503), {} dropped so far",
                                 path, event.event_id, count));
      return;
    }
    if (const std::uint64_t id = journal_ids->take(event.event_id); id != 0) {
      const std::uint64_t ids[] = {id};
      (void)kept.release(ids);
    }
    receiver_panel(ctx, "warn",
                   fmt::format("Webhook Receiver [{}]: buffer full \u2014 answered request {} dropped, {} dropped so far",
                               path, event.event_id, count));
  };
  auto arrivals = std::make_shared<Arrivals>();
  request.arrived = [arrivals] { arrivals->notify(); };
  if (auto subscribed = webhook_registry_subscribe(request); !subscribed) {
    return std::unexpected(
        publish_failure(ctx, fmt::format("webhook_receiver {}: subscribe \u2014 {}", node_id, subscribed.error())));
  }
  receiver_panel(ctx, "info", fmt::format("Webhook Receiver: listening on http://0.0.0.0:{}{}", s.port, s.path));

  std::uint64_t emitted = 0;
  std::uint64_t last_emit_ms = 0;
  // False when the event could not be sent on. `entry_id`: its journal entry (0: found
  // by its delivery id), noted in the ledger before its row can reach the sink.
  auto emit = [&](const WebhookEvent& event, std::size_t queued, std::uint64_t entry_id) {
    if (entry_id == 0) entry_id = journal_ids->take(event.event_id);
    if (s.debounce_ms >= 1) {
      const std::uint64_t now = unix_millis_now();
      if (now - last_emit_ms < s.debounce_ms) {
        if (ctx.intake_ledger) ctx.intake_ledger->sent(entry_id, 0);
        return true;
      }
      last_emit_ms = now;
    }
    Row row = webhook_event_row(event);
    receiver_panel(ctx, "info", fmt::format("Webhook Receiver [{}]: event {} | buffer {}", s.path, event.event_id, queued));
    if (ctx.intake_ledger) ctx.intake_ledger->sent(entry_id, 1);
    if (output->send(std::move(row), ctx.cancel) != SendStatus::Sent) return false;
    ++emitted;
    return true;
  };
  // A stop or a failure behind refuses new requests at once, even while a send waits
  // (one of the earlier run's requests too).
  auto refuse = [arrivals, server = s.server_id, node_id] {
    webhook_registry_refuse(server, node_id);
    arrivals->notify();
  };
  std::stop_callback refuse_on_stop(ctx.stop_signal.token(), refuse);
  std::stop_callback refuse_on_cancel(ctx.cancel, refuse);
  std::stop_callback refuse_on_failure(ctx.lane_failure, refuse);
  bool open = true;
  // Requests an earlier run answered whose rows its sinks did not commit come first.
  if (const auto& earlier = journal->pending(); !earlier.empty()) {
    receiver_panel(ctx, "info",
                   fmt::format("Webhook Receiver: {} request(s) answered by an earlier run come first", earlier.size()));
    for (const IntakeEntry& entry : earlier) {
      auto event = webhook_event_from_json(Json::parse(entry.payload, nullptr, false));
      if (!event) {
        if (ctx.intake_ledger) ctx.intake_ledger->sent(entry.id, 0);
        continue;
      }
      if (!emit(*event, 0, entry.id)) {
        open = false;
        break;
      }
    }
  }
  // Every queued request goes on as soon as the output has room; the poll interval
  // only bounds a wait on an empty queue.
  auto sink_failed = [&] { return ctx.lane_failure.stop_requested() || output->is_closed(); };
  for (;;) {
    if (!open) break;
    if (s.listen_sec != 0 && elapsed_ms_since(start) >= s.listen_sec * 1000) break;
    if (ctx.stop_signal.is_cancelled() || ctx.cancel.stop_requested() || sink_failed()) break;
    WebhookPopResult popped = webhook_registry_pop(s.server_id, node_id);
    if (!popped.event) {
      auto wait = std::chrono::milliseconds(s.poll_interval_ms);
      if (s.listen_sec != 0)
        wait = std::min(wait, std::chrono::milliseconds(s.listen_sec * 1000 - std::min(s.listen_sec * 1000, elapsed_ms_since(start))));
      arrivals->wait_for(wait);
      continue;
    }
    if (!emit(*popped.event, popped.queued, 0)) {
      open = false;
      break;
    }
  }

  // From here on requests are answered 503 (come again); those answered before are
  // all queued. What is still queued goes on with the end of the input, unless the
  // attempt failed or is given up, or a node behind failed. Nothing is handed back to
  // the server: every answered request is in the journal, and the next run on this
  // port and path writes it from there (a copy held by the server as well would be
  // written twice).
  webhook_registry_close(s.server_id, node_id);
  const bool failed_behind = sink_failed();
  if (failed_behind) {
    open = false;
    receiver_panel(ctx, "warn",
                   "Webhook Receiver: a node behind failed \u2014 requests are refused (503) until the run ends");
  }
  std::vector<WebhookEvent> rest = webhook_registry_unsubscribe_taking(s.server_id, node_id);
  if (open && !ctx.cancel.stop_requested()) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (emit(rest[i], rest.size() - i - 1, 0)) continue;
      open = false;
      break;
    }
  }
  webhook_registry_unsubscribe(s.server_id, node_id);
  // The requests answered go from the journal once every sink behind the node has
  // committed them; otherwise the next run on this port and path writes them.
  output.reset();
  if (open && downstream_committed(ctx)) {
    if (auto released = journal->release_all(); !released)
      receiver_panel(ctx, "warn", fmt::format("Webhook Receiver: intake journal \u2014 {}", released.error()));
  } else if (emitted > 0) {
    receiver_panel(ctx, "warn",
                   fmt::format("Webhook Receiver: the answered requests stay in {} until a later run writes them",
                               journal->path().string()));
  }
  receiver_panel(ctx, "ok", fmt::format("Webhook Receiver: ended \u2014 {} events", emitted));
  NodeStats stats{0, emitted, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
