// Partitions and file names of the file sink: the rule that spreads rows over
// several files (by date, by field value or by size), the key of one row under
// that rule, and the expansion of the file-name tokens ${date}, ${datetime},
// ${uuid}, ${partition} and ${seq}. Pure functions except `expand_file_tokens`,
// which draws random UUIDs and looks at the file system for ${seq}; all are
// safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/expr/date_parse.hpp"
#include "nodes/file/file_sink_settings.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/values/value.hpp"

namespace kx {

enum class PartitionKind : std::uint8_t { None, Date, Field, Size };

struct PartitionRule {
  PartitionKind kind = PartitionKind::None;
  std::string timestamp_field = "created_at";  // by date
  std::string date_format = "%Y-%m-%d";        // by date
  std::string field;                           // by field
  std::uint64_t max_bytes = 0;                 // by size
};

// Reads "partition" and the keys of the chosen rule; `settings` tells whether the
// output is a workbook (which cannot be split by size).
std::expected<PartitionRule, std::string> read_partition_rule(const NodeSpec& spec,
                                                              const FileSinkSettings& settings);

// The local wall-clock time of a run's start and the offset it was taken in.
struct SinkClock {
  LocalDateTime wall;
  std::int32_t offset_seconds = 0;
};
SinkClock local_now();
// RFC 3339 with the offset, the fraction in 3, 6 or 9 digits when not zero.
std::string rfc3339_text(const SinkClock& t);

// Letters, digits, space, "-", ".", "=" and "_" kept, others as "_"; trimmed;
// every ".." as "_"; "_empty" for nothing left.
std::string sanitize_partition_value(std::string_view text);

// An RFC 3339 text in its own offset, then the date-time forms
// "Y-m-d H:M[:S[.f]]" (space or "T"), then a date at midnight.
std::optional<LocalDateTime> parse_partition_time(const Value& value);

// The partition key of a row's date value under the rule's date format, or none
// when the value holds no readable date.
std::optional<std::string> date_partition_key(const Value* value, const PartitionRule& rule);

// The file path of one partition: ${date}, ${datetime} from `start`, a fresh
// ${uuid}, the partition value at ${partition} (or beside the file name's first
// dot), and the first free ${seq} number.
std::string expand_file_tokens(std::string_view path_template, std::string_view partition,
                               const LocalDateTime& start);

}  // namespace kx
