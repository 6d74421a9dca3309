// The broker's answer to CONNECT, read within 10 seconds (tests wait less); only
// CONNECTED is taken.
// One connection, one thread.
#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_socket.hpp"

namespace kx {

// The CONNECT frame of a session: accept-version 1.0 to 1.2, the virtual host, login
// and passcode (present also when empty), and "client-id" when one is given. CONNECT
// is never escaped, so a value holding CR or LF is refused: "STOMP: header '{}' of
// CONNECT cannot hold a line break".
std::expected<std::string, std::string> stomp_connect_frame(const StompConnectionParams& params,
                                                            const std::string& client_id = {});

// The version the broker chose. Errors: "STOMP: no answer to CONNECT within 10 s",
// "STOMP: handshake failed — {}" (the reader's text), "STOMP: handshake refused —
// {}" (stomp_error_text of the frame), "stopped".
std::expected<StompVersion, std::string> stomp_handshake(StompSocket& socket, std::stop_token stop = {},
                                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// "STOMP: connection timeout to {}" when the connection timed out, else `failed`
// filled with the address and the cause.
std::string stomp_connect_error_text(const StompConnectError& error, const std::string& address);

}  // namespace kx
