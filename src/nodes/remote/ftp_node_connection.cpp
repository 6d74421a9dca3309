/*
 * Takes the resource's connection parameters whole, then lets the node's own setting replace the
 * connect timeout.
 */
#include "nodes/remote/ftp_node_connection.hpp"

#include "engine/plan/settings_getters.hpp"

namespace kx {

FtpConnectionParams ftp_node_connection(const NodeSpec& spec) {
  FtpConnectionParams params = ftp_params_from_config(spec);
  // Empty: the resource's connect timeout.
  note_prop_default(spec, "connectTimeout", "");
  if (const Json* timeout = get_prop(spec, "connectTimeout")) {
    // Text that does not parse is no error; the resource's timeout stays.
    if (auto seconds = parse_lenient_u64(*timeout); seconds && *seconds != 0) params.connect_timeout = *seconds;
  }
  return params;
}

}  // namespace kx
