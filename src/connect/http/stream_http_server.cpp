#include "connect/http/stream_http_server.hpp"

namespace kx {
namespace {

// Set while a thread answers a request: whether the answer was an error after which
// the connection closes, and whether the handler said the request was read whole.
thread_local bool t_answered_error = false;
thread_local bool t_read_whole = false;
thread_local int t_socket = -1;

}  // namespace

StreamHttpServer::StreamHttpServer() {
  set_logger([](const httplib::Request&, const httplib::Response& res) {
    t_answered_error = res.status >= 400 && !t_read_whole;
  });
}

bool StreamHttpServer::serve_one(httplib::Stream& stream, bool last) {
  t_answered_error = false;
  t_read_whole = false;
  t_socket = stream.socket();
  bool closed = false;
  const bool written = process_request(stream, last, closed, nullptr);
  return written && !closed && !t_answered_error;
}

void StreamHttpServer::request_read_whole() { t_read_whole = true; }

int StreamHttpServer::current_socket() { return t_socket; }

}  // namespace kx
