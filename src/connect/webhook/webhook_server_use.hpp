// Which local webhook servers are in use, so that a server a run started closes
// when the last run that uses it ends. A server the desktop's webhook commands
// started is kept until they stop it. A server that still holds acknowledged
// events for a later subscription is not closed: they would be lost with it.
// Thread-safe: one lock, also held across the closing of a server, so a run that
// takes a server while another lets it go either keeps it open or starts it anew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One more run uses each of the servers (a server id may be named more than once).
void webhook_servers_take(const std::vector<std::string>& server_ids);
// One run fewer uses each; a server no run uses any more is closed unless kept.
void webhook_servers_let_go(const std::vector<std::string>& server_ids);
// Kept open whatever the runs do (started by a webhook command), or no longer kept
// (stopped by one).
void webhook_server_keep(std::string_view server_id, bool keep);

}  // namespace kx
