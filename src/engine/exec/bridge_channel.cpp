#include "engine/exec/bridge_channel.hpp"

#include <condition_variable>
#include <mutex>

namespace kx {

struct OneShotState {
  std::mutex mutex;
  std::condition_variable_any changed;
  OneShotResult result = OneShotResult::Pending;
};

namespace {

void settle(OneShotState& state, OneShotResult result) {
  {
    std::lock_guard lock(state.mutex);
    if (state.result != OneShotResult::Pending) return;
    state.result = result;
  }
  state.changed.notify_all();
}

}  // namespace

OneShotSender& OneShotSender::operator=(OneShotSender&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

OneShotSender::~OneShotSender() { drop(); }

void OneShotSender::fire() {
  if (!state_) return;
  settle(*state_, OneShotResult::Fired);
  state_.reset();
}

void OneShotSender::drop() {
  if (!state_) return;
  settle(*state_, OneShotResult::Dropped);
  state_.reset();
}

OneShotResult OneShotReceiver::wait(std::stop_token stop) const {
  if (!state_) return OneShotResult::Dropped;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, stop, [&] { return state_->result != OneShotResult::Pending; });
  return state_->result;
}

OneShotResult OneShotReceiver::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) const {
  if (!state_) return OneShotResult::Dropped;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, stop, timeout, [&] { return state_->result != OneShotResult::Pending; });
  return state_->result;
}

OneShotResult OneShotReceiver::peek() const {
  if (!state_) return OneShotResult::Dropped;
  std::lock_guard lock(state_->mutex);
  return state_->result;
}

std::pair<OneShotSender, OneShotReceiver> one_shot() {
  auto state = std::make_shared<OneShotState>();
  return {OneShotSender(state), OneShotReceiver(state)};
}

std::pair<BridgeSenders, BridgeReceivers> bridge_channels_new(const std::vector<BridgePlan>& bridges) {
  BridgeSenders senders;
  BridgeReceivers receivers;
  for (const BridgePlan& bridge : bridges) {
    auto [row_tx, row_rx] = row_channel(kBridgeChannelCapacity);
    auto [done_tx, done_rx] = one_shot();
    auto [ack_tx, ack_rx] = one_shot();
    senders.insert_or_assign(bridge.bridge_id, BridgeSendEnd{std::move(row_tx), std::move(done_tx), std::move(ack_rx)});
    receivers.insert_or_assign(bridge.bridge_id,
                               BridgeReceiveEnd{std::move(row_rx), std::move(done_rx), std::move(ack_tx)});
  }
  return {std::move(senders), std::move(receivers)};
}

}  // namespace kx
