// The key joins against a nested-loop twin: left and right rows with keys of mixed
// kinds (an Int, the text of its digits, the digits with a leading zero, Null) made
// from the input, joined by the Join node (its Int fast path, look-ahead and
// workers) and by a loop over every pair comparing key texts; both give the same
// pairs of rows. The input's first bytes choose the join type and how many times
// the rows repeat, so the left flow reaches several batches.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/values/value_text.hpp"
#include "fuzz_support.hpp"
#include "nodes/node_dispatch.hpp"

namespace kx {
namespace {

const char* const kTypes[] = {"inner", "left", "right", "full", "semi", "anti"};

// The low four bits give the number and the next two the kind; the top two are ignored. So 0x07
// gives Null, 0x17 the text "7", 0x27 the text "07" and 0x37 the Int 7. The second and the last
// have the same key text and match; "07" matches neither.
Value key_of(std::uint8_t b) {
  const int k = b % 16;
  switch ((b >> 4) % 4) {
    case 0: return Value(Null{});
    case 1: return Value(std::to_string(k));
    case 2: return Value("0" + std::to_string(k));
    default: return Value(static_cast<std::int64_t>(k));
  }
}

Row side_row(const char* id, std::size_t n, Value key) {
  Row row = row_new();
  row_set(row, id, Value(static_cast<std::int64_t>(n)));
  row_set(row, "k", std::move(key));
  return row;
}

std::optional<std::string> key_text(const Row& row) {
  const Value* v = row_get(row, "k");
  if (v == nullptr || is_null(*v)) return std::nullopt;
  return value_to_text(*v);
}

std::string pair_text(const Row& row) {
  const auto id = [&](const char* name) {
    const Value* v = row_get(row, name);
    return v == nullptr || is_null(*v) ? std::string("-") : value_to_text(*v);
  };
  return id("lid") + "|" + id("rid");
}

// Builds the expected pairs as sorted "lid|rid" texts, with "-" for the side that has no row, the
// same form pair_text gives the engine's rows.
std::vector<std::string> reference(const std::string& type, const std::vector<Row>& left, const std::vector<Row>& right) {
  std::vector<std::string> out;
  std::vector<bool> matched(right.size(), false);
  for (const Row& l : left) {
    const std::optional<std::string> lk = key_text(l);
    std::vector<std::size_t> found;
    // The test of lk keeps Null keys from matching: two empty optionals compare equal, so without
    // it a Null on the left would pair with each Null on the right.
    for (std::size_t r = 0; lk && r < right.size(); ++r)
      if (key_text(right[r]) == lk) found.push_back(r);
    const std::string lid = value_to_text(*row_get(l, "lid"));
    if (type == "semi") {
      if (!found.empty()) out.push_back(lid + "|-");
    } else if (type == "anti") {
      // A left row with a Null key is dropped from an anti join, although the left and full joins
      // below keep it as unmatched.
      if (lk && found.empty()) out.push_back(lid + "|-");
    } else {
      for (std::size_t r : found) {
        out.push_back(lid + "|" + value_to_text(*row_get(right[r], "rid")));
        matched[r] = true;
      }
      if (found.empty() && (type == "left" || type == "full")) out.push_back(lid + "|-");
    }
  }
  if (type == "right" || type == "full")
    for (std::size_t r = 0; r < right.size(); ++r)
      if (!matched[r]) out.push_back("-|" + value_to_text(*row_get(right[r], "rid")));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> engine(const std::string& type, std::vector<Row> left, std::vector<Row> right) {
  NodeCall call;
  call.ctx.node.run_id = "fuzz-join";
  call.ctx.node.lane_id = "lane";
  call.ctx.node.node_id = "j";
  call.ctx.spec = Json{{"props", {{"join_type", type}, {"leftKey", "k"}, {"rightKey", "k"}}}};
  call.ctx.lane_abort_state = lane_abort_new();
  call.node_type = "join";
  for (auto [port, rows] : {std::pair{"input_left", &left}, std::pair{"input_right", &right}}) {
    // Each channel is sized to its whole side because the rows are sent before the node that reads
    // them has started; max keeps the size at 1 or more for an empty side.
    auto [tx, rx] = row_channel(std::max<std::size_t>(rows->size(), 1));
    send_rows(tx, std::move(*rows));
    call.inputs.emplace(port, std::move(rx));
  }
  auto [out_tx, out_rx] = row_channel();
  call.outputs.emplace("output", std::move(out_tx));
  NodeOutcome outcome;
  // The node runs on its own thread while this one drains the output, so a result larger than the
  // output channel cannot block it. The call, with the output's sender, is moved into the node, so
  // no sender stays here to keep the receiving loop open.
  std::thread node([&] { outcome = node_dispatch(std::move(call)); });
  std::vector<std::string> out;
  while (auto row = out_rx.recv()) out.push_back(pair_text(*row));
  // outcome is written by the other thread and may be read only after this join.
  node.join();
  KX_FUZZ_CHECK(outcome.has_value(), outcome ? std::string() : outcome.error());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  std::string_view in = fuzz::as_text(data, size);
  const std::string type = kTypes[fuzz::take_byte(in) % std::size(kTypes)];
  const std::size_t repeat = 1 + fuzz::take_byte(in) % 24;
  std::vector<Row> left, right;
  for (std::size_t round = 0; round < repeat; ++round) {
    // Two bytes make one row, and a last odd byte is ignored. Writing at + 1 < size, not at < size
    // - 1, avoids wrapping around when no bytes are left.
    for (std::size_t at = 0; at + 1 < in.size() && left.size() < 2100; at += 2) {
      const auto side = static_cast<std::uint8_t>(in[at]);
      const Value key = key_of(static_cast<std::uint8_t>(in[at + 1]));
      // Right rows come from the first round only, so repeating grows the left side alone: 8 left
      // and 2 right pairs with repeat 24 give 192 left rows and 2 right ones.
      if (side % 4 == 0 && round == 0) {
        right.push_back(side_row("rid", right.size(), key));
      } else if (side % 4 != 0) {
        left.push_back(side_row("lid", left.size(), key));
      }
    }
  }
  // The reference only reads the rows and has to come first, since the engine call moves them
  // away.
  const std::vector<std::string> want = reference(type, left, right);
  const std::vector<std::string> got = engine(type, std::move(left), std::move(right));
  KX_FUZZ_CHECK(got == want, fmt::format("{} join: {} rows, the nested loop gives {}", type, got.size(), want.size()));
  return 0;
}
