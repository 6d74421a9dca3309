// Parallel reading of a delimited-text file: the rest of a UTF-8 file is cut into
// blocks at line ends, worker threads read and parse the blocks, and the calling
// thread hands their rows to the sink in file order. The rows, warnings, errors and the reader's
// counts come out exactly as the one-thread reader gives them.
//
// A block is parsed on the guess that it starts at a record. When a block ends
// inside quotes (a quoted field spans two blocks), the guess for the next block is
// wrong: the blocks after it are dropped, that record is read on the calling
// thread, and blocks are cut again after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "nodes/file/csv_reader.hpp"

namespace kx {

struct CsvBlockTuning {
  std::size_t workers = 0;             // parsing threads; 0 reads on one thread
  // Bytes read per block (a block ends at a line end). Small enough that a block's
  // rows flow on in step with the 1000-row channels downstream instead of in bursts.
  std::size_t block_bytes = 1 << 16;
  std::uint64_t min_file_bytes = 4 << 20;  // smaller files are read on one thread
};

// Workers by the cores the process may run on (its CPU affinity): half of them, at
// least one from two cores, at most four; 64 KiB blocks, files from 4 MiB.
CsvBlockTuning csv_default_block_tuning();

enum class CsvBlocksEnd : std::uint8_t {
  Finished,    // the file is read, or the sink or the limit stopped the reading
  Sequential,  // not read in blocks: the reader goes on from its position on one thread
};

// Reads the rest of `reader`'s file in blocks, from its current position. Only a
// regular UTF-8 file with at least `min_file_bytes` left is read in blocks. Rows go
// through deliver_row; an error comes after the rows before it.
std::expected<CsvBlocksEnd, std::string> csv_read_blocks(CsvReader& reader, std::uint64_t& remaining,
                                                         const RowSink& sink, const CsvBlockTuning& tuning);

// read_delimited with the given tuning.
std::expected<void, std::string> read_delimited_tuned(const std::string& path, const FileReadOptions& options,
                                                      std::uint64_t& remaining, const RowSink& sink,
                                                      ReadWarnings& warnings, const CsvBlockTuning& tuning);

}  // namespace kx
