// The global transaction id of one resource's branch in a two-phase transaction
// group. Pure functions but `xa_attempt_token`; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// At most this many bytes: a MySQL XA gtrid holds up to 64 bytes, and PostgreSQL
// takes prepared-transaction ids shorter than 200 bytes, so one bound serves both.
inline constexpr std::size_t kXaGidMaxBytes = 64;
// Every gid begins with this.
inline constexpr std::string_view kXaGidPrefix = "kx_";

// Eight random lower-case hex digits, drawn anew for every run of a lane: two runs
// with the same run id, or with run ids that differ only in characters the gid
// cannot hold, never share a gid.
std::string xa_attempt_token();

// "kx_{run}_{transaction}_{resource}_{attempt}" with every character that is neither
// "_" nor a Unicode letter or digit replaced by one "_" (the attempt is taken as it
// is: a token of `xa_attempt_token`). When that is longer than 64 bytes, the part
// before the attempt is cut to its first ASCII-safe bytes followed by "_" and 16
// hex digits of a hash of the three texts, so ids that differ only past the cut
// stay distinct.
std::string xa_gid(std::string_view run_id, std::string_view transaction_id, std::string_view resource_id,
                   std::string_view attempt);

}  // namespace kx
