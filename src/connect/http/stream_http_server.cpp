#include "connect/http/stream_http_server.hpp"

namespace kx {
namespace {

// Set while a thread answers a request: whether the answer was an error.
thread_local bool t_answered_error = false;

}  // namespace

StreamHttpServer::StreamHttpServer() {
  set_logger([](const httplib::Request&, const httplib::Response& res) { t_answered_error = res.status >= 400; });
}

bool StreamHttpServer::serve_one(httplib::Stream& stream, bool last) {
  t_answered_error = false;
  bool closed = false;
  const bool written = process_request(stream, last, closed, nullptr);
  return written && !closed && !t_answered_error;
}

}  // namespace kx
