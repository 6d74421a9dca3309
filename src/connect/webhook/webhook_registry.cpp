/*
 * Keeps the running webhook servers by resource id and the responders by node id, each entry
 * pairing a listener with the state its request handlers share. Subscribing, unsubscribing and
 * popping find the server's state here and change its table under that state's own lock. Locks are
 * taken in one order: start gate, registry, subscription table. Binding a port and joining an
 * accept thread take time, so both happen with the registry's lock released; an entry to be
 * stopped is moved out under the lock and destroyed after it.
 */
#include "connect/webhook/webhook_registry.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "connect/webhook/webhook_listener.hpp"
#include "connect/webhook/webhook_signature.hpp"
#include "connect/webhook/webhook_subscription.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/run_event.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// The listener's route holds the state too, so connections still open after a stop keep a valid
// table.
struct ServerEntry {
  std::shared_ptr<WebhookServerState> state;
  std::unique_ptr<WebhookListener> listener;
};

struct StartGate {
  std::mutex mutex;
  int starts = 0;  // the starts holding or awaiting it; under the registry's lock
};

struct ServerRegistry {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, ServerEntry, std::less<>> servers;
  // One per server id while starts of it are under way: a start holds its mutex across
  // the bind, so a second start of the id waits and then finds the server registered.
  std::map<std::string, std::shared_ptr<StartGate>, std::less<>> starting;
};

struct ResponderEntry {
  std::shared_ptr<WebhookResponder> responder;
  std::unique_ptr<WebhookListener> listener;
};

struct ResponderRegistry {
  std::mutex mutex;
  std::map<std::string, ResponderEntry, std::less<>> responders;
};

// Never destroyed: listeners still registered at exit end with the process, not
// in a static destructor that could run after what they log through.
ServerRegistry& servers() {
  static auto* registry = new ServerRegistry;
  return *registry;
}

ResponderRegistry& responders() {
  static auto* registry = new ResponderRegistry;
  return *registry;
}

// Runs `use` on the subscription table of the resource's server, holding the
// registry's lock and then the table's; false (nothing run) when no server is registered.
template <class Use>
bool with_subscriptions(std::string_view resource_id, Use&& use) {
  // `use` runs with both locks held and must not call back into this registry: the mutexes are not
  // recursive, so it would deadlock.
  ServerRegistry& r = servers();
  std::lock_guard lock(r.mutex);
  auto it = r.servers.find(resource_id);
  if (it == r.servers.end()) return false;
  WebhookServerState& state = *it->second.state;
  std::lock_guard table_lock(state.mutex);
  use(state);
  return true;
}

// Returns shared ownership, so a caller can lock or wait on the state after the registry's lock is
// gone, even if the server is stopped meanwhile.
std::shared_ptr<WebhookServerState> server_state(std::string_view resource_id) {
  ServerRegistry& r = servers();
  std::lock_guard lock(r.mutex);
  auto it = r.servers.find(resource_id);
  return it == r.servers.end() ? nullptr : it->second.state;
}

}  // namespace

std::expected<std::uint16_t, std::string> webhook_registry_start(const WebhookServerStartRequest& request) {
  ServerRegistry& r = servers();
  std::shared_ptr<StartGate> gate;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.servers.find(request.resource_id);
    // A running server is kept as it is: with one on port 8080, a start asking for 9090 returns
    // 8080.
    if (it != r.servers.end()) return it->second.listener->port();
    auto& slot = r.starting[request.resource_id];
    if (!slot) slot = std::make_shared<StartGate>();
    // Counted before waiting on the gate, so that the first start to finish does not erase a gate
    // others wait for. With two starts the count goes 2, 1, 0, and the second one erases it.
    ++slot->starts;
    gate = slot;
  }
  std::expected<std::uint16_t, std::string> started;
  {
    std::lock_guard start_lock(gate->mutex);
    std::unique_lock lock(r.mutex);
    // Looked up again, since another start may have registered the server while this one waited at
    // the gate.
    auto it = r.servers.find(request.resource_id);
    if (it != r.servers.end()) {
      started = it->second.listener->port();
    } else {
      // Released across the bind so that calls for other servers go on; the gate still keeps out a
      // second start of this id.
      lock.unlock();
      auto state = std::make_shared<WebhookServerState>();
      auto listener = webhook_server_listen("0.0.0.0", request.port, request.ip_whitelist, state);
      lock.lock();
      if (listener) {
        // Read before the next line moves the listener away.
        started = (*listener)->port();
        r.servers.emplace(request.resource_id, ServerEntry{std::move(state), std::move(*listener)});
      } else {
        started = std::unexpected(std::move(listener.error()));
      }
    }
  }
  std::lock_guard lock(r.mutex);
  // Reached after a failed bind too, so a later start of the id can try again with a new gate.
  if (--gate->starts == 0) r.starting.erase(request.resource_id);
  return started;
}

void webhook_registry_stop(std::string_view resource_id) {
  ServerRegistry& r = servers();
  // Declared outside the locked block: the listener's destructor joins the accept thread, and this
  // must run after the lock is released.
  ServerEntry stopped;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.servers.find(resource_id);
    if (it == r.servers.end()) return;
    stopped = std::move(it->second);
    r.servers.erase(it);
  }
}

// True means that no server is registered under the id any more, also when there was none to begin
// with.
bool webhook_registry_stop_idle(std::string_view resource_id) {
  ServerRegistry& r = servers();
  ServerEntry stopped;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.servers.find(resource_id);
    if (it == r.servers.end()) return true;
    {
      WebhookServerState& state = *it->second.state;
      std::lock_guard table_lock(state.mutex);
      // Idle means no subscription and no held events. The registry stays locked from this check
      // to the erase, so no subscribe can come in between.
      if (!state.subscriptions.empty() || !state.held.empty()) return false;
    }
    stopped = std::move(it->second);
    r.servers.erase(it);
  }
  return true;
}

std::expected<void, std::string> webhook_registry_subscribe(const WebhookSubscribeRequest& request) {
  // Without a secret the algorithm is not checked.
  if (!request.secret.empty() && !webhook_sig_algo_supported(request.sig_algo)) {
    return std::unexpected(
        fmt::format("Webhook: unsupported signature algorithm '{}' (use sha1 or sha256)", request.sig_algo));
  }
  const bool started = with_subscriptions(request.resource_id, [&](WebhookServerState& state) {
    WebhookSubscription subscription = webhook_subscription_new(request.node_id, request.secret, request.sig_header,
                                                                request.sig_algo, request.dedup_ttl_sec,
                                                                request.max_buffer, request.overflow);
    subscription.keep = request.keep;
    subscription.dropped = request.dropped;
    subscription.arrived = request.arrived;
    // A path subscribed again gets a new number, which tells it from its earlier subscription.
    subscription.serial = state.next_serial++;
    // Takes back the mark that unsubscribing left on the path.
    state.closed.erase(request.path);
    webhook_subscription_seen_before(subscription, request.seen_before, WebhookClock::now(), unix_millis_now());
    // Events held since an unsubscribe start the new queue when no `keep` is given. The held entry
    // is erased in either case, so it cannot be handed over twice or keep the server from counting
    // as idle.
    if (auto held = state.held.find(request.path); held != state.held.end()) {
      if (!request.keep) subscription.queue = std::move(held->second);
      state.held.erase(held);
    }
    // A path has one subscription: a later one replaces it, also when it comes from another node.
    state.subscriptions.insert_or_assign(request.path, std::move(subscription));
  });
  if (!started) return std::unexpected(fmt::format("Webhook server '{}' not started", request.resource_id));
  diag_line(fmt::format("Webhook: {} subscribed to {}\n", request.node_id, request.path));
  return {};
}

void webhook_registry_unsubscribe(std::string_view resource_id, std::string_view node_id) {
  with_subscriptions(resource_id, [&](WebhookServerState& state) {
    for (auto entry = state.subscriptions.begin(); entry != state.subscriptions.end();) {
      if (entry->second.node_id != node_id) {
        ++entry;
        continue;
      }
      state.closed.insert(entry->first);
      // An empty queue must not create a held entry, because webhook_registry_stop_idle tests
      // whether `held` is empty. Events are appended behind those already held, which keeps their
      // order.
      if (!entry->second.queue.empty()) {
        auto& held = state.held[entry->first];
        for (WebhookEvent& event : entry->second.queue) held.push_back(std::move(event));
      }
      // The path is copied into `closed` and `held` before this, as erasing ends the life of the
      // key.
      entry = state.subscriptions.erase(entry);
    }
  });
}

std::vector<WebhookEvent> webhook_registry_unsubscribe_taking(std::string_view resource_id, std::string_view node_id) {
  std::vector<WebhookEvent> taken;
  with_subscriptions(resource_id, [&](WebhookServerState& state) {
    for (auto entry = state.subscriptions.begin(); entry != state.subscriptions.end();) {
      if (entry->second.node_id != node_id) {
        ++entry;
        continue;
      }
      // The events go to the caller and none are held, so they do not stand in the way of
      // webhook_registry_stop_idle.
      for (WebhookEvent& event : entry->second.queue) taken.push_back(std::move(event));
      state.closed.insert(entry->first);
      entry = state.subscriptions.erase(entry);
    }
  });
  return taken;
}

void webhook_registry_refuse(std::string_view resource_id, std::string_view node_id) {
  const std::shared_ptr<WebhookServerState> state = server_state(resource_id);
  if (!state) return;
  std::lock_guard lock(state->mutex);
  // Marks the node's subscriptions but leaves them and their queues in the table.
  for (auto& [path, subscription] : state->subscriptions)
    if (subscription.node_id == node_id) subscription.closing = true;
}

void webhook_registry_close(std::string_view resource_id, std::string_view node_id) {
  webhook_registry_refuse(resource_id, node_id);
  const std::shared_ptr<WebhookServerState> state = server_state(resource_id);
  if (!state) return;
  std::unique_lock lock(state->mutex);
  // The wait releases the table's lock, and the registry's is not held, so other calls go on
  // meanwhile. It has no time limit. Each wake-up checks all of the node's subscriptions again; a
  // node without any returns at once.
  state->settled.wait(lock, [&] {
    for (const auto& [path, subscription] : state->subscriptions)
      if (subscription.node_id == node_id && subscription.keeping > 0) return false;
    return true;
  });
}

WebhookPopResult webhook_registry_pop(std::string_view resource_id, std::string_view node_id) {
  WebhookPopResult result;
  with_subscriptions(resource_id, [&](WebhookServerState& state) {
    for (auto& [path, subscription] : state.subscriptions) {
      if (subscription.node_id != node_id) continue;
      if (!subscription.queue.empty()) {
        result.event = std::move(subscription.queue.front());
        subscription.queue.pop_front();
      }
      // Counts what is left after the pop: a queue of 3 gives an event and 2, an empty one gives
      // no event and 0.
      result.queued = result.event ? subscription.queue.size() : 0;
      return;
    }
  });
  return result;
}

std::expected<std::uint16_t, std::string> webhook_responder_start(const WebhookResponderStartRequest& request) {
  auto responder = std::make_shared<WebhookResponder>();
  responder->path = request.path;
  // Stored in upper case, so "get" becomes "GET".
  for (const std::string& m : request.methods) responder->methods.push_back(ascii_upper(m));
  responder->expose_body = request.expose_body;
  responder->headers = request.headers;
  // The earlier responder of the node goes first, so that a re-run can take its port.
  webhook_responder_stop(request.node_id);
  auto listener = webhook_responder_listen(request.bind_address, request.port, responder);
  // The node's earlier responder is already stopped here, so after a failed bind the node has
  // none.
  if (!listener) return std::unexpected(std::move(listener.error()));
  const std::uint16_t port = (*listener)->port();
  ResponderRegistry& r = responders();
  ResponderEntry replaced;
  {
    std::lock_guard lock(r.mutex);
    ResponderEntry& entry = r.responders[request.node_id];
    // Usually empty; it holds an entry when another start of the node registered one since the
    // stop above. Its listener is then joined after the lock is released.
    replaced = std::move(entry);
    entry = ResponderEntry{std::move(responder), std::move(*listener)};
  }
  return port;
}

void webhook_responder_stop(std::string_view node_id) {
  ResponderRegistry& r = responders();
  ResponderEntry stopped;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.responders.find(node_id);
    if (it == r.responders.end()) return;
    // Moved out so that the join happens after the lock is released.
    stopped = std::move(it->second);
    r.responders.erase(it);
  }
}

std::uint64_t webhook_responder_request_count(std::string_view node_id) {
  ResponderRegistry& r = responders();
  std::lock_guard lock(r.mutex);
  auto it = r.responders.find(node_id);
  // 0 also stands for a node without a responder.
  return it == r.responders.end() ? 0 : it->second.responder->request_count.load();
}

void webhook_responder_set_headers(std::string_view node_id, WebhookHeaders headers) {
  ResponderRegistry& r = responders();
  std::lock_guard lock(r.mutex);
  auto it = r.responders.find(node_id);
  // Changes the running responder without binding again; for a node without one the headers are
  // dropped.
  if (it != r.responders.end()) it->second.responder->set_headers(std::move(headers));
}

}  // namespace kx
