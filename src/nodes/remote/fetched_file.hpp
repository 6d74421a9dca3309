// What the FTP source makes of one fetched file before its rows are read: the
// members it unpacks to by the "compression" setting, each capped as every packed
// item is (unpack_limits.hpp, so a gzip or zip bomb fails the file), and the four
// fields that tell each row where it came from. Pure; thread-safe.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "connect/ftp/remote_file.hpp"
#include "engine/rows/row.hpp"
#include "nodes/file/unpack_limits.hpp"

namespace kx {

struct FetchedMember {
  std::string name;
  std::string bytes;
};

// "gzip": the first member, named without ".gz" / ".gzip" ("not a valid gzip file: {}");
// "zip": every file entry in archive order, named by the part after its last "/"
// ("not a valid zip file: {}", "zip entry {}: {}", "zip entry '{}': {}");
// anything else: the file as it is.
std::expected<std::vector<FetchedMember>, std::string> decompress_fetched_file(
    const std::string& compression, const std::string& file_name, std::string content,
    const UnpackLimits& limits = kUnpackLimits);

// Sets "_filename", "_filepath", "_filesize" and "_modified_at" (Null when unknown).
void set_file_meta_fields(Row& row, const std::string& member_name, const RemoteFile& file);

}  // namespace kx
