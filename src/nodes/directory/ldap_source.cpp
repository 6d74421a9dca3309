/*
 * Searches an LDAP directory and sends the entries on as rows while the search is still running.
 * run_ldap_source settles the settings and refuses unusable ones, lets a connected input run to
 * its end, and only then connects, so no connection is held open during that wait. The search
 * hands over one entry at a time; entry_row and attribute_value shape it by the settings that
 * read_search_settings read once, and the callback's return value tells the search whether to go
 * on. One combined stop token covers connecting, searching and sending.
 */
#include "nodes/directory/ldap_source.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/ldap/ldap_connect.hpp"
#include "connect/ldap/ldap_search.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/directory/ldap_settings.hpp"

namespace kx {
namespace {

enum class MultiValue { join, first, array };

struct LdapSourceSettings {
  // The scope as configured, kept for the log line; the search itself goes by scope.
  std::string scope_text;
  LdapScope scope = LdapScope::subtree;
  std::string filter;
  std::vector<std::string> attributes;
  int page_size = 500;
  MultiValue multi = MultiValue::array;
};

// A signed decimal integer with an optional sign; none for anything else.
std::optional<long long> signed_number(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Bounds the value before the next digit is added, so the multiplication cannot overflow:
    // 1000000000 may still take one more digit, while 1000000001 followed by another digit gives
    // none.
    if (value > 1'000'000'000LL) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Unknown words fall back instead of failing: a scope other than base or one searches the subtree,
// and a multiValue other than join or first gives arrays.
LdapSourceSettings read_search_settings(const NodeSpec& spec) {
  LdapSourceSettings s;
  s.scope_text = get_prop_str(spec, "scope", "subtree");
  s.scope = s.scope_text == "base" ? LdapScope::base
            : s.scope_text == "one" ? LdapScope::one_level
                                    : LdapScope::subtree;
  s.filter = get_prop_str(spec, "filter", "(objectClass=*)");
  s.attributes = split_trimmed_list(get_prop_str(spec, "attributes", ""));
  // The resource's page size is the node's default.
  const std::string resource_page = spec.resource.is_object() ? get_resource_str(spec, "pageSize", "500") : "500";
  // A node value that is not a number gives 500, not the resource's size: with 200 on the resource
  // and abc on the node the result is 500.
  const auto page = signed_number(get_prop_str(spec, "pageSize", signed_number(resource_page) ? resource_page : "500"));
  // Held within 1 to 1000000, so the cast to int loses nothing: -5 and 0 become 1, 2500000 becomes
  // 1000000.
  s.page_size = !page ? 500 : *page < 1 ? 1 : static_cast<int>(std::min<long long>(*page, 1'000'000));
  const std::string multi = get_prop_str(spec, "multiValue", "array");
  s.multi = multi == "join" ? MultiValue::join : multi == "first" ? MultiValue::first : MultiValue::array;
  return s;
}

// The values a and b give the text a;b for join, a for first and a list of both for array. No
// values give an empty text, an empty Value and an empty list; a single value is still a list
// under array.
Value attribute_value(const std::vector<std::string>& values, MultiValue multi) {
  switch (multi) {
    case MultiValue::join: {
      std::string joined;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) joined += ';';
        joined += values[i];
      }
      return Value(std::move(joined));
    }
    case MultiValue::first:
      return values.empty() ? Value() : Value(values.front());
    case MultiValue::array:
      break;
  }
  Json list = Json::array();
  for (const std::string& v : values) list.push_back(v);
  return Value(std::move(list));
}

Row entry_row(const LdapEntry& entry, const LdapSourceSettings& s) {
  Row row = row_new();
  row_set(row, "dn", Value(entry.dn));
  if (s.attributes.empty()) {
    for (const auto& [name, values] : entry.attributes) row_set(row, name, attribute_value(values, s.multi));
  } else {
    // Walks the asked names, not the entry's own, so the columns come in the asked order and a
    // name without values still gets its column.
    for (const std::string& name : s.attributes)
      row_set(row, name, attribute_value(ldap_entry_values(entry, name), s.multi));
  }
  return row;
}

}  // namespace

NodeOutcome run_ldap_source(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("ldap_source {}: {}", node_id, spec.error()));
  auto fail = [&](std::string_view text) {
    return std::unexpected(publish_failure(ctx, fmt::format("ldap_source {}: {}", node_id, text)));
  };
  const LdapConnection connection = ldap_node_connection(*spec);
  const LdapSourceSettings s = read_search_settings(*spec);
  // These checks come before settings_read, so a run that ends there has already had its
  // connection settings judged, with no connection tried.
  if (auto refusal = ldap_connection_refusal(connection)) return fail(*refusal);
  if (connection.base_dn.empty()) return fail("base DN not configured");
  if (auto end = settings_read(ctx, *spec, "ldap_source")) return *end;
  // The collected rows are not used; the call is here for the wait, and for the error it may end
  // with.
  if (auto param = collect_input_rows(node_id, "ldap_source", std::move(input), ctx.cancel); !param)
    return std::unexpected(std::move(param.error()));

  // Started after the input has ended, so the reported times cover connecting and searching but
  // not the wait.
  const auto start = ArmClock::now();
  emit_node_log(ctx.node, ctx.node.label, "info", 0,
                fmt::format("LDAP: search base={} scope={} filter={}", connection.base_dn, s.scope_text, s.filter),
                "panel");
  // The connection and the search end on the run's stop as on the node's cancellation.
  const EitherStop stop(ctx.cancel, ctx.stop_signal.cut_token());
  auto ld = ldap_connect(connection, stop.token());
  if (!ld) {
    // A stop while connecting also surfaces as a connect error. Asking the token first reports it
    // as cancelled and keeps it from being published as a failure.
    if (stop.token().stop_requested()) return std::unexpected(fmt::format("ldap_source {}: cancelled", node_id));
    return fail(ld.error().text);
  }

  std::uint64_t sent = 0;
  const LdapSearchRequest request{connection.base_dn, s.scope, s.filter, s.attributes};
  auto searched = ldap_paged_search(
      ld->get(), request, s.page_size,
      [&](LdapEntry&& entry) {
        // Without a connected output the entries are still read and counted, so the log line and
        // the stats give the number found.
        if (!output) {
          ++sent;
          return !stop.token().stop_requested();
        }
        // An entry counts only once the channel has taken its row; any other send result ends the
        // search through the false.
        if (output->send(entry_row(entry, s), stop.token()) != SendStatus::Sent) return false;
        ++sent;
        return !stop.token().stop_requested();
      },
      stop.token());
  if (!searched) {
    switch (searched.error().kind) {
      case LdapSearchError::Kind::start: return fail(fmt::format("search failed — {}", searched.error().text));
      case LdapSearchError::Kind::read: return fail(fmt::format("entry read failed — {}", searched.error().text));
      case LdapSearchError::Kind::result: return fail(fmt::format("search result — {}", searched.error().text));
    }
  }
  emit_node_log(ctx.node, ctx.node.label, "ok", 0,
                fmt::format("LDAP: {} entries in {}ms", sent, elapsed_ms_since(start)), "panel");
  // Rows in stays 0 even when an input was connected, since its rows take no part in the search.
  NodeStats stats{0, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
