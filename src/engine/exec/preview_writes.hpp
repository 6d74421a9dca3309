// What a writing node would have written, under a preview of it. A node whose context
// carries a PreviewWrites writes nothing (no file, statement, message, mail, request,
// upload or command): after its settings reading it records each write it would make
// as one row of fields (a database row by column, a file with its content, a message
// with its topic and payload, a mail, a request, a command line) and names the target
// once. The preview reads them when the node has ended.
//
// Thread safety: any thread; one lock, held for one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

class PreviewWrites {
 public:
  // Keeps the first `shown` writes and counts the others.
  explicit PreviewWrites(std::size_t shown) : shown_(shown) {}

  // Where the writes go ("table public.orders, insert"); a later call adds a line.
  void target(std::string text);
  void record(Row write);

  struct Taken {
    std::vector<std::string> targets;
    std::vector<Row> rows;
    std::uint64_t total = 0;
  };
  Taken take();

 private:
  std::mutex mutex_;
  std::size_t shown_;
  Taken taken_;
};

}  // namespace kx
