// A cpp-httplib server that answers one request at a time read from a stream its
// owner gives it, on a connection its owner accepted and screened: routes, handlers
// and limits are set on it as on any cpp-httplib server, and its own listening and
// accepting are never used. Its logger is its own (it notes error answers); set no
// other.
// Thread safety: serve_one from any number of threads at once, once set up.
#pragma once

#include <httplib.h>

namespace kx {

class StreamHttpServer : public httplib::Server {
 public:
  StreamHttpServer();
  // Answers one request; true when the connection may serve another: the answer was
  // written, the request did not ask to close, and it was no error answer (after one
  // the request's body may not have been read whole). `last`: the answer says the
  // connection closes.
  bool serve_one(httplib::Stream& stream, bool last);
  // Called by a route handler on the serving thread: the request was read whole, so
  // an error answer of the handler's own leaves the connection open.
  static void request_read_whole();
  // Called on the serving thread: the socket of the request this thread answers (a
  // streamed answer watches it to end once its peer has gone).
  static int current_socket();
  // Streamed answers (content providers) go on while the server counts as open.
  void set_open(int listening_socket) { svr_sock_ = listening_socket; }
  void set_closed() { svr_sock_ = INVALID_SOCKET; }
};

}  // namespace kx
