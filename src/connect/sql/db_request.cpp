/*
 * Builds the result record of a write, with its elapsed time, and renders such a record as JSON.
 */
#include "connect/sql/db_request.hpp"

namespace kx {

DbWriteResult write_result_elapsed(std::uint64_t rows_written, std::uint64_t rows_skipped,
                                   std::uint64_t rows_errors, std::uint64_t batches,
                                   std::vector<Json> generated_keys, WriteClock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(WriteClock::now() - start).count();
  if (ns < 0) ns = 0;
  DbWriteResult r{rows_written, rows_skipped, rows_errors, batches, std::move(generated_keys), 0};
  // Whole seconds and the remainder are converted apart, and the remainder is cut, not rounded:
  // 1,234,567,890 ns gives 1 * 1000 + 234 = 1234 ms.
  r.elapsed_ms = static_cast<unsigned __int128>(ns / 1'000'000'000) * 1000 + (ns % 1'000'000'000) / 1'000'000;
  return r;
}

Json db_write_result_json(const DbWriteResult& r) {
  Json out = Json::object();
  out["rows_written"] = r.rows_written;
  out["rows_skipped"] = r.rows_skipped;
  out["rows_errors"] = r.rows_errors;
  out["batches"] = r.batches;
  // Narrowed because a JSON number holds at most a 64-bit integer.
  out["elapsed_ms"] = static_cast<std::uint64_t>(r.elapsed_ms);
  out["generated_keys"] = Json::array();
  for (const Json& k : r.generated_keys) out["generated_keys"].push_back(k);
  return out;
}

}  // namespace kx
