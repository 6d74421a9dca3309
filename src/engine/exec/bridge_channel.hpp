// Lane bridges: one row channel (5000 rows) between a `bridge_out` node of one
// lane and a `bridge_in` node of another, plus two one-shot signals: completion
// (sending side ended normally) and acknowledgement (receiving side took every
// row). A one-shot sender dropped without firing is what the other side sees as
// "not confirmed".
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/row_channel.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

inline constexpr std::size_t kBridgeChannelCapacity = 5000;

struct OneShotState;

enum class OneShotResult : unsigned char { Fired, Dropped, Pending };

// Move-only; fires at most once. Destroying it unfired drops the signal.
class OneShotSender {
public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<OneShotState> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender();

  void fire();

private:
  void drop();
  std::shared_ptr<OneShotState> state_;
};

class OneShotReceiver {
public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<OneShotState> state) : state_(std::move(state)) {}

  // Waits until fired or dropped; Pending when `stop` was requested or the time
  // limit passed first. A receiver made by default reads Dropped.
  OneShotResult wait(std::stop_token stop = {}) const;
  OneShotResult wait_for(std::chrono::milliseconds timeout, std::stop_token stop = {}) const;
  OneShotResult peek() const;

private:
  std::shared_ptr<OneShotState> state_;
};

std::pair<OneShotSender, OneShotReceiver> one_shot();

// What a `bridge_out` node receives.
struct BridgeSendEnd {
  RowSender rows;
  OneShotSender completion;
  OneShotReceiver ack;
};

// What a `bridge_in` node receives.
struct BridgeReceiveEnd {
  RowReceiver rows;
  OneShotReceiver completion;
  OneShotSender ack;
};

using BridgeSenders = std::map<std::string, BridgeSendEnd>;
using BridgeReceivers = std::map<std::string, BridgeReceiveEnd>;

// One channel and its two signals per bridge; a bridge id given twice keeps the
// later bridge.
std::pair<BridgeSenders, BridgeReceivers> bridge_channels_new(const std::vector<BridgePlan>& bridges);

}  // namespace kx
