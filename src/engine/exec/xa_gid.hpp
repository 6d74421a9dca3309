// The global transaction id of one resource's branch in a two-phase transaction
// group. Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// At most this many bytes: a MySQL XA gtrid holds up to 64 bytes, and PostgreSQL
// takes prepared-transaction ids shorter than 200 bytes, so one bound serves both.
inline constexpr std::size_t kXaGidMaxBytes = 64;

// "kx_{run}_{transaction}_{resource}" with every character that is neither "_" nor
// a Unicode letter or digit replaced by one "_". When that is longer than 64 bytes:
// its first ASCII-safe 47 bytes, "_" and 16 hex digits of a hash of the three
// texts, so ids that differ only past the cut stay distinct.
std::string xa_gid(std::string_view run_id, std::string_view transaction_id, std::string_view resource_id);

}  // namespace kx
