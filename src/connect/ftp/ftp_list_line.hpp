// One line of an FTP folder listing as an entry: a Unix-style or DOS-style LIST
// line, or a machine-listing (MLSD) line with its facts. Times come out as RFC 3339
// text in UTC ("+00:00"; a fraction only when the line gave a non-zero one, in 3, 6
// or 9 digits). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

struct RemoteEntry {
  std::string name;  // as the line gives it, folder part included
  std::uint64_t size = 0;
  bool is_dir = false;  // a symbolic link is not a folder
  std::string modified;
};

// `machine_listing`: the line comes from an MLSD reply and is read by its facts
// only (a line without facts, such as " name", is a file of size 0 modified at the
// epoch). Otherwise the line comes from LIST and only the Unix and DOS forms give an
// entry, so a "total N" line or a banner gives none. A Unix line's "Mar 15 10:30"
// form takes the year of `now_unix_seconds`, or the year before when that would lie
// more than 180 days ahead.
std::optional<RemoteEntry> parse_ftp_list_line(std::string_view line, bool machine_listing,
                                               std::int64_t now_unix_seconds);
// The same, read at the present moment.
std::optional<RemoteEntry> parse_ftp_list_line(std::string_view line, bool machine_listing);

// "YYYY-MM-DDTHH:MM:SS[.fraction]+00:00" for a UTC moment; `nanos` below 10^9.
std::string ftp_time_text(std::int64_t unix_seconds, std::uint32_t nanos);

// An RFC 3659 time value ("YYYYMMDDHHMMSS[.fraction]", UTC) as `ftp_time_text`;
// none when it does not read (MDTM replies and the "modify" fact).
std::optional<std::string> parse_ftp_fact_time(std::string_view text);

}  // namespace kx
