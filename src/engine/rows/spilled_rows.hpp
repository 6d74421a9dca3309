// Spilled rows: batches of rows written as bytes for a buffer that keeps them on
// disk for a while within one process, and read back as the same rows (the same
// variant value for value, a Float bit for bit). Layouts are not written: the
// writer numbers them and keeps them in memory, so rows read back share them.
//
// A plain value type, used by one thread at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

class SpilledRowCodec {
public:
  // Appends the bytes of `rows` to `out`.
  void encode(const std::vector<Row>& rows, std::string& out);
  // Appends the rows of bytes made by encode of this codec to `rows`; an error
  // text when the bytes end early or hold what encode never writes.
  std::expected<void, std::string> decode(std::string_view bytes, std::vector<Row>& rows) const;

private:
  std::vector<SchemaRef> layouts_;
  std::unordered_map<const RowSchema*, std::uint32_t> numbers_;
};

}  // namespace kx
