// A stop token that fires as soon as either of two others does, for waits that
// race a node's cancellation against another signal. Not copyable or movable; keep
// it alive for as long as its token is used.
#pragma once

#include <stop_token>
#include <utility>

namespace kx {

class EitherStop {
public:
  EitherStop(std::stop_token a, std::stop_token b)
      : on_a_(std::move(a), Requester{&source_}), on_b_(std::move(b), Requester{&source_}) {}
  EitherStop(const EitherStop&) = delete;
  EitherStop& operator=(const EitherStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }

private:
  struct Requester {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Requester> on_a_;
  std::stop_callback<Requester> on_b_;
};

}  // namespace kx
