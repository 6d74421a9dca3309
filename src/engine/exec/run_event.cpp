/*
 * Turns engine events into compact JSON and masks the texts inside them. Both jobs visit the event
 * variant with one overload per event type, and the name written as the type comes from a table
 * indexed by the variant's position. Output is appended to one string that the nested writers
 * share, so values must be written strictly in the order they appear. Masking changes the event
 * itself and therefore has to come before serialization if the output is to carry the masked
 * texts.
 */
#include "engine/exec/run_event.hpp"

#include <array>
#include <charconv>
#include <chrono>

#include "engine/json/json_writer.hpp"

namespace kx {
namespace {

// A tiny compact-object writer: members go out in the order they are added.
class ObjectWriter {
public:
  // The braces follow the writer's lifetime: the object is closed only when the writer is
  // destroyed. A nested writer must be gone before its parent adds another member, otherwise that
  // member lands inside the inner object.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the separator and the name, then hands back the output string. The caller must append
  // exactly one JSON value to it before the next member is added.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    json_append_string(out_, name);
    out_ += ':';
    return out_;
  }
  void text(std::string_view name, std::string_view value) { json_append_string(key(name), value); }
  // A missing text still gets its member, with the value null, so readers find the same set of
  // names either way.
  void opt_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
    else key(name) += "null";
  }
  void number(std::string_view name, std::uint64_t value) { append_u64(key(name), value); }
  void real(std::string_view name, double value) { json_append_double(key(name), value); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

  static void append_u64(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 characters are enough and the conversion
    // cannot fail.
    std::array<char, 24> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out.append(buf.data(), end);
  }

private:
  std::string& out_;
  bool first_ = true;
};

void write_rule(const RuleStat& rule, std::string& out) {
  ObjectWriter w(out);
  w.text("rule", rule.rule);
  w.text("action", rule.action);
  w.number("violations", rule.violations);
}

void write_process(const ProcessMemoryInfo& p, std::string& out) {
  ObjectWriter w(out);
  w.number("pid", p.pid);
  w.text("name", p.name);
  w.text("role", process_role_name(p.role));
  w.number("rss", p.rss);
  w.number("pss", p.pss);
  w.number("private", p.private_bytes);
  w.number("shared", p.shared);
}

void write_run_stats(const RunStats& s, std::string& out) {
  ObjectWriter w(out);
  w.text("run_id", s.run_id);
  // This refers to the shared output string, not to a copy. The map is written by hand as the
  // value of this member, and after its closing brace `w` carries on with the totals.
  std::string& o = w.key("node_stats");
  o += '{';
  bool first = true;
  for (const auto& [id, stats] : s.node_stats) {
    if (!first) o += ',';
    first = false;
    json_append_string(o, id);
    o += ':';
    node_stats_to_json(stats, o);
  }
  o += '}';
  w.number("total_ms", s.total_ms);
  w.number("lanes_ok", s.lanes_ok);
  w.number("lanes_failed", s.lanes_failed);
}

// Fills a payload object that the caller has already opened and will close. std::visit needs an
// overload for every alternative of EngineEvent, so a new event type does not compile until it is
// handled here.
struct PayloadWriter {
  ObjectWriter& w;

  void operator()(const RunStarted& e) const {
    w.text("run_id", e.run_id);
    w.number("lane_count", e.lane_count);
    w.number("started_at", e.started_at);
  }
  void operator()(const RunCompleted& e) const {
    w.text("run_id", e.run_id);
    // The argument w.key("stats") is evaluated before the call, so the name is in the output
    // before the stats object starts. That object is closed on return, ahead of elapsed_ms.
    write_run_stats(e.stats, w.key("stats"));
    w.number("elapsed_ms", e.elapsed_ms);
  }
  void operator()(const RunFailed& e) const {
    w.text("run_id", e.run_id);
    w.text("error", e.error);
    w.number("elapsed_ms", e.elapsed_ms);
  }
  void operator()(const NodeStarted& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    w.text("label", e.label);
  }
  void operator()(const NodeProgress& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    w.number("rows_in", e.rows_in);
    w.number("rows_out", e.rows_out);
    w.number("rows_rejected", e.rows_rejected);
    w.real("throughput_rps", e.throughput_rps);
  }
  void operator()(const NodeCompleted& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    node_stats_to_json(e.stats, w.key("stats"));
  }
  void operator()(const NodeLog& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    w.text("node_label", e.node_label);
    w.text("level", e.level);
    w.number("row_num", e.row_num);
    w.text("message", e.message);
    w.text("target", e.target);
  }
  void operator()(const NodeRuleStats& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    std::string& o = w.key("rules");
    o += '[';
    for (std::size_t i = 0; i < e.rules.size(); ++i) {
      if (i) o += ',';
      write_rule(e.rules[i], o);
    }
    o += ']';
  }
  void operator()(const NodeOutputStats& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    std::string& o = w.key("counts");
    o += '{';
    bool first = true;
    for (const auto& [port, count] : e.counts) {
      if (!first) o += ',';
      first = false;
      json_append_string(o, port);
      o += ':';
      // The name and colon are already written by hand here, so only the digits are appended;
      // number() would add a member to the outer object instead.
      ObjectWriter::append_u64(o, count);
    }
    o += '}';
  }
  void operator()(const NodeFailed& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    w.text("error", e.error);
  }
  void operator()(const NodeInterrupted& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    w.text("reason", e.reason);
  }
  void operator()(const LaneSessionStarted& e) const {
    ids3(e.run_id, e.lane_id, e.node_id);
    w.number("session", e.session);
    w.number("group_size", e.group_size);
  }
  void operator()(const EdgeFlow& e) const {
    w.text("run_id", e.run_id);
    w.text("edge_id", e.edge_id);
    w.number("delta", e.delta);
  }
  void operator()(const RowSample& e) const {
    w.text("run_id", e.run_id);
    w.text("node_id", e.node_id);
    w.text("edge_id", e.edge_id);
    std::string& o = w.key("rows");
    o += '[';
    for (std::size_t i = 0; i < e.rows.size(); ++i) {
      if (i) o += ',';
      json_append(o, e.rows[i]);
    }
    o += ']';
  }
  void operator()(const BridgeStarted& e) const {
    w.text("run_id", e.run_id);
    w.text("bridge_id", e.bridge_id);
    w.text("from_lane", e.from_lane);
    w.text("to_lane", e.to_lane);
  }
  void operator()(const BridgeCompleted& e) const {
    w.text("run_id", e.run_id);
    w.text("bridge_id", e.bridge_id);
    w.number("rows_transfer", e.rows_transfer);
  }
  void operator()(const MemorySample& e) const {
    w.opt_text("run_id", e.run_id);
    w.number("rss", e.rss);
    w.number("timestamp", e.timestamp);
    // Without detail the member is left out altogether, unlike run_id above, which is written as
    // null.
    if (e.detail) app_memory_info_to_json(*e.detail, w.key("detail"));
  }
  void operator()(const ConnectionOpened& e) const {
    w.text("run_id", e.run_id);
    w.text("node_id", e.node_id);
    w.text("resource_id", e.resource_id);
    w.text("conn_type", e.conn_type);
  }
  void operator()(const ConnectionClosed& e) const {
    w.text("run_id", e.run_id);
    w.text("node_id", e.node_id);
    w.text("resource_id", e.resource_id);
    w.number("query_count", e.query_count);
    w.number("elapsed_ms", e.elapsed_ms);
  }
  void operator()(const ConnectionError& e) const {
    w.text("run_id", e.run_id);
    w.text("node_id", e.node_id);
    w.text("resource_id", e.resource_id);
    w.text("error", e.error);
  }

  // The common opening of the events that belong to a node: run, lane and node id, in that order.
  void ids3(const std::string& run, const std::string& lane, const std::string& node) const {
    w.text("run_id", run);
    w.text("lane_id", lane);
    w.text("node_id", node);
  }
};

// The order must match the alternatives of EngineEvent, because the variant's index picks the
// name. The assertion below checks only the number of names: two swapped entries would still
// compile and label events wrongly.
constexpr std::array<std::string_view, 20> kTypeNames = {
    "RunStarted",      "RunCompleted",    "RunFailed",          "NodeStarted",      "NodeProgress",
    "NodeCompleted",   "NodeLog",         "NodeRuleStats",      "NodeOutputStats",  "NodeFailed",
    "NodeInterrupted", "LaneSessionStarted", "EdgeFlow",        "RowSample",        "BridgeStarted",
    "BridgeCompleted", "MemorySample",    "ConnectionOpened",   "ConnectionClosed", "ConnectionError"};
static_assert(std::variant_size_v<EngineEvent> == kTypeNames.size());

using Mask = std::function<std::string(std::string_view)>;

void mask_in_place(std::string& text, const Mask& mask) { text = mask(text); }

// Walks a value recursively and masks strings and numbers at any depth. Iterating an object yields
// its values, so member names stay as they are, and so do booleans and nulls.
void mask_json(Json& value, const Mask& mask) {
  if (value.is_string()) {
    value = mask(value.get_ref<const std::string&>());
  } else if (value.is_number()) {
    // A secret of digits may be held as a number: the number becomes the masked text.
    const std::string text = value.dump();
    // Replaced only if the mask changed the text, so other numbers keep their type. With a mask
    // that turns 1234 into ***, the number 1234 becomes the string "***" while 77 stays a number.
    if (std::string masked = mask(text); masked != text) value = std::move(masked);
  } else if (value.is_structured()) {
    for (auto& element : value) mask_json(element, mask);
  }
}

// Rewrites texts of an event in place. The empty overloads leave their event untouched but are
// still required, since std::visit must be able to call the visitor with every alternative.
struct MaskVisitor {
  // Held by reference, so the visitor must not outlive the mask it was given; it is built for a
  // single visit.
  const Mask& mask;
  void m(std::string& t) const { mask_in_place(t, mask); }
  void stats(NodeStats& s) const {
    // An absent error stays absent: the mask is not called for it.
    if (s.error) m(*s.error);
  }

  void operator()(RunStarted&) const {}
  void operator()(RunCompleted& e) const {
    for (auto& [id, s] : e.stats.node_stats) stats(s);
  }
  void operator()(RunFailed& e) const { m(e.error); }
  void operator()(NodeStarted& e) const { m(e.label); }
  void operator()(NodeProgress&) const {}
  void operator()(NodeCompleted& e) const { stats(e.stats); }
  void operator()(NodeLog& e) const {
    m(e.node_label);
    m(e.level);
    m(e.message);
    m(e.target);
  }
  void operator()(NodeRuleStats& e) const {
    for (auto& r : e.rules) {
      m(r.rule);
      m(r.action);
    }
  }
  void operator()(NodeOutputStats&) const {}
  void operator()(NodeFailed& e) const { m(e.error); }
  void operator()(NodeInterrupted& e) const { m(e.reason); }
  void operator()(LaneSessionStarted&) const {}
  void operator()(EdgeFlow&) const {}
  void operator()(RowSample& e) const {
    for (auto& row : e.rows) mask_json(row, mask);
  }
  void operator()(BridgeStarted&) const {}
  void operator()(BridgeCompleted&) const {}
  void operator()(MemorySample&) const {}
  void operator()(ConnectionOpened& e) const { m(e.conn_type); }
  void operator()(ConnectionClosed&) const {}
  void operator()(ConnectionError& e) const { m(e.error); }
};

}  // namespace

std::string_view process_role_name(ProcessRole role) {
  switch (role) {
    case ProcessRole::Main: return "Main";
    case ProcessRole::WebKitWeb: return "WebKitWeb";
    case ProcessRole::WebKitNetwork: return "WebKitNetwork";
    case ProcessRole::WebKitGpu: return "WebKitGpu";
    case ProcessRole::WebViewBrowser: return "WebViewBrowser";
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // listed roles. With no default label, compilers can warn when a new role is not handled.
    case ProcessRole::Other: break;
  }
  return "Other";
}

std::string_view event_type_name(const EngineEvent& event) { return kTypeNames[event.index()]; }

// The view points into the event's own string, so it is valid only while the event lives and its
// run id is unchanged.
std::optional<std::string_view> event_run_id(const EngineEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<std::string_view> {
        // MemorySample is the one type whose run id is optional; a sample without one gives no id.
        // The check is made at compile time, as the two kinds of field need different code.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, MemorySample>) {
          if (!e.run_id) return std::nullopt;
          return std::string_view(*e.run_id);
        } else {
          return std::string_view(e.run_id);
        }
      },
      event);
}

void event_to_json(const EngineEvent& event, std::string& out) {
  ObjectWriter w(out);
  w.text("type", event_type_name(event));
  // Declared after `w` and so destroyed before it, which closes the payload first and the outer
  // object second. A RunFailed event gives
  // {"type":"RunFailed","payload":{"run_id":"r1","error":"e","elapsed_ms":5}}.
  ObjectWriter payload(w.key("payload"));
  std::visit(PayloadWriter{payload}, event);
}

std::string event_to_json(const EngineEvent& event) {
  std::string out;
  // Starting room only, to save early reallocations; longer events grow the string as usual.
  out.reserve(128);
  event_to_json(event, out);
  return out;
}

// Appends one complete object, so it serves as a member's value both in a NodeCompleted event and
// in the per-node map of the run stats.
void node_stats_to_json(const NodeStats& s, std::string& out) {
  ObjectWriter w(out);
  w.number("rows_in", s.rows_in);
  w.number("rows_out", s.rows_out);
  w.number("rows_rejected", s.rows_rejected);
  w.number("elapsed_ms", s.elapsed_ms);
  w.opt_text("error", s.error);
}

// The totals are written as `info` holds them; nothing is summed from the process list here.
void app_memory_info_to_json(const AppMemoryInfo& info, std::string& out) {
  ObjectWriter w(out);
  std::string& o = w.key("processes");
  o += '[';
  for (std::size_t i = 0; i < info.processes.size(); ++i) {
    if (i) o += ',';
    write_process(info.processes[i], o);
  }
  o += ']';
  w.number("total_rss", info.total_rss);
  w.number("total_pss", info.total_pss);
  w.number("main_rss", info.main_rss);
  w.number("webkit_rss", info.webkit_rss);
  w.number("total_private", info.total_private);
  w.number("total_shared", info.total_shared);
  w.number("total_ram", info.total_ram);
  w.number("used_ram", info.used_ram);
  w.number("timestamp", info.timestamp);
  w.boolean("pss_available", info.pss_available);
}

void mask_event_texts(EngineEvent& event, const std::function<std::string(std::string_view)>& mask) {
  std::visit(MaskVisitor{mask}, event);
}

std::uint64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count. It is reported as 0, because the cast to
  // unsigned would turn -1 into 18446744073709551615.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace kx
