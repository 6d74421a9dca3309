// The server an FTP node talks to: the connection of its resource, with the node's
// own connect timeout (`connectTimeout`) in place of the resource's when it is a
// number other than 0. Shared by the FTP source, its listening trigger and the FTP
// sink; records the keys it reads. Callable from any thread.
#pragma once

#include "connect/ftp/ftp_params.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

FtpConnectionParams ftp_node_connection(const NodeSpec& spec);

}  // namespace kx
