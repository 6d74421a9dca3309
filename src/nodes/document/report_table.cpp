// The report's detail table: cell rules, data-quality marks and the totals row.
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "nodes/document/report_page.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// What one matching rule asks for in a cell. An empty string means "not set", and either the cell
// colours or the row colours are filled, never both.
struct CellStyle {
  std::string background, text, accent, icon, row_background, row_text;
};

// A rule's colours before its target decides whether they apply to the cell or to the row.
struct StyleColours {
  std::string background, text, accent;
};

// Turns a missing or non-hex colour into the empty string, which callers treat as "not set", so
// such text does not reach a style attribute.
std::string checked_colour(const std::optional<std::string>& colour) {
  return colour && is_hex_colour(*colour) ? *colour : std::string();
}

// Custom rules have no accent and therefore draw no left border. An unknown style gives three
// empty strings, so the rule can still contribute its icon.
StyleColours style_colours(const CellRule& rule, bool dark) {
  if (rule.style == "info") return {dark ? "#0a1a2a" : "#f0f8ff", dark ? "#4a9eff" : "#1a5276", "#2980b9"};
  if (rule.style == "success") return {dark ? "#0a2a15" : "#f0fff4", dark ? "#3ddc84" : "#1e8449", "#27ae60"};
  if (rule.style == "warning") return {dark ? "#2a1a00" : "#fffbf0", dark ? "#ffb347" : "#d35400", "#f39c12"};
  if (rule.style == "danger")
    return {dark ? "#2a0a0a" : "#fff0f0", dark ? "#ff6b6b" : "#c0392b", dark ? "#ff5f57" : "#e74c3c"};
  if (rule.style == "custom") return {checked_colour(rule.bgColor), checked_colour(rule.textColor), ""};
  return {};
}

std::string icon_glyph(std::string_view icon) {
  if (icon == "dot") return "\xE2\x97\x8F";
  if (icon == "star") return "\xE2\x98\x85";
  if (icon == "check") return "\xE2\x9C\x93";
  if (icon == "warning") return "\xE2\x9A\xA0";
  if (icon == "arrow_up") return "\xE2\x86\x91";
  if (icon == "arrow_down") return "\xE2\x86\x93";
  return {};
}

// The first matching rule decides alone, even if it yields no colour, so the order of the rules is
// their priority. The icon is set for both targets: a row rule colours the row but shows its icon
// in its own column's cell.
CellStyle cell_style_for(const Row& row, std::string_view field, const std::vector<CellRule>& rules, bool dark) {
  for (const CellRule& rule : rules) {
    if (!rule_matches(row, field, rule)) continue;
    const StyleColours c = style_colours(rule, dark);
    CellStyle style;
    if (rule.target == "row") {
      style.row_background = c.background;
      style.row_text = c.text;
    } else {
      style.background = c.background;
      style.text = c.text;
      style.accent = c.accent;
    }
    style.icon = icon_glyph(rule.icon);
    return style;
  }
  return {};
}

// ok() knows month lengths and leap years, so 2023-02-29 is refused and 2024-02-29 accepted.
bool is_date(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)).ok();
}

// The date at the start of the text ("%Y-%m-%d", strictly two and two digits).
std::optional<std::string> date_text(std::string_view t, std::string_view locale) {
  auto read = [](std::string_view s) -> std::optional<std::tuple<int, unsigned, unsigned>> {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    // Checking the digits first means stoi below cannot throw, and rejects signs and blanks that
    // stoi would accept.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int y = std::stoi(std::string(s.substr(0, 4)));
    const auto m = static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))));
    const auto d = static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2))));
    if (!is_date(y, m, d)) return std::nullopt;
    return std::tuple{y, m, d};
  };
  std::optional<std::tuple<int, unsigned, unsigned>> ymd;
  // Only the first ten characters are read, so a time after the date is dropped:
  // "2024-03-05T10:20:00" gives "05/03/2024" for "it" and "03/05/2024" otherwise.
  if (t.size() >= 10) ymd = read(t.substr(0, 10));
  if (!ymd) return std::nullopt;
  const auto [y, m, d] = *ymd;
  return locale == "it" ? fmt::format("{:02}/{:02}/{:04}", d, m, y) : fmt::format("{:02}/{:02}/{:04}", m, d, y);
}

// Text is returned unescaped; data_cell escapes it. A missing field or a Null shows as a dash, and
// a value that does not fit the column's type falls back to its plain text instead of being
// hidden.
std::string cell_text(const Value* v, const ColumnConfig& column, std::string_view locale) {
  if (!v || std::holds_alternative<Null>(*v)) return "\xE2\x80\x94";
  if (column.type == "number" || column.type == "currency") {
    const bool currency = column.type == "currency";
    // Currency sets both flags, so it has two decimals even for whole amounts; a plain number
    // shows them only when it has a fraction.
    if (auto n = numeric_value(v)) return format_report_number(*n, locale, currency, currency);
    return value_to_text(*v);
  }
  const std::string t = value_to_text(*v);
  if (column.type == "date") return date_text(t, locale).value_or(t);
  return t;
}

// Returns the badge markup and hands the cell's CSS back through issue_style. Only the first issue
// for the column counts. With no issue, or a severity other than "error" or "warn" on an
// unrepaired one, the badge is empty and issue_style stays as it was.
std::string dq_badge_and_style(const DQResult& dq, const ColumnConfig& column, bool dark, std::string& issue_style) {
  const DQIssue* issue = nullptr;
  for (const DQIssue& i : dq.issues) {
    if (i.field == column.field) {
      issue = &i;
      break;
    }
  }
  if (!issue) return {};
  std::string tooltip, colour, glyph;
  // Repaired is tested before severity, so a repaired error gets the amber repair mark and not the
  // red one.
  if (issue->repaired) {
    issue_style = fmt::format("background:{};color:{};border:1px solid {};", dark ? "#2a1a00" : "#fffbf0",
                              dark ? "#ffb347" : "#d35400", "#f39c12");
    // Compact JSON; a text that is not UTF-8 shows U+FFFD rather than failing the dump.
    const std::string was =
        issue->original
            ? fmt::format(" (was: {})", issue->original->dump(-1, ' ', false, Json::error_handler_t::replace))
            : "";
    tooltip = fmt::format("Repaired: {}{} \xE2\x86\x92 {}", issue->message, was, issue->action.value_or("repair"));
    colour = "#f39c12";
    glyph = "\xE2\x9C\xA6";
  } else if (issue->severity == "error") {
    const std::string border = dark ? "#ff5f57" : "#e74c3c";
    issue_style = fmt::format("background:{};color:{};border:1px solid {};", dark ? "#2a0a0a" : "#fff0f0",
                              dark ? "#ff6b6b" : "#c0392b", border);
    tooltip = issue->message;
    colour = border;
    glyph = "!";
  } else if (issue->severity == "warn") {
    issue_style = fmt::format("background:{};color:{};", dark ? "#2a1a00" : "#fffbf0", dark ? "#ffb347" : "#d35400");
    tooltip = issue->message;
    colour = "#f39c12";
    glyph = "\xE2\x9A\xA0";
  } else {
    return {};
  }
  // Message, original value and action all end up in the tooltip, so this one escape covers the
  // three.
  return fmt::format(
      "<span title=\"{}\" style=\"display:inline-block;margin-left:5px;font-size:10px;padding:1px 4px;"
      "border-radius:3px;background:{};color:#fff;cursor:help\">{}</span>",
      html_escape(tooltip), colour, glyph);
}

// Combines the cell's rule style with its data-quality mark; the badge is shown whichever of the
// two styles wins.
std::string data_cell(const Row& row, const ColumnConfig& column, const std::optional<DQResult>& dq,
                      const ReportRequest& request) {
  const bool dark = request.theme.dark();
  const bool numeric = column.type == "number" || column.type == "currency";
  const CellStyle rule = cell_style_for(row, column.field, column.rules, dark);
  std::string issue_style;
  const std::string badge = dq ? dq_badge_and_style(*dq, column, dark, issue_style) : std::string();
  std::string extra;
  if (!rule.background.empty()) extra += fmt::format("background:{};", rule.background);
  if (!rule.text.empty()) extra += fmt::format("color:{};", rule.text);
  if (!rule.accent.empty()) extra += fmt::format("border-left:3px solid {};", rule.accent);
  // A rule background takes precedence over the issue style. If the rule sets only a text colour,
  // the issue style is added after it, and in CSS the later colour wins.
  if (rule.background.empty()) extra += issue_style;
  const std::string icon = rule.icon.empty() ? "" : rule.icon + " ";
  return fmt::format(
      "<td style=\"padding:9px 14px;text-align:{};border-bottom:1px solid {};font-size:13px;{}\">{}{}{}</td>",
      numeric ? "right" : "left", request.theme.border, extra, icon,
      html_escape(cell_text(row_get(row, column.field), column, request.locale)), badge);
}

// Row colours are settled in falling priority: column rules, then the data-quality result, then
// the alternating theme surfaces. The cells are rendered afterwards with the same dq result, so it
// is read once per row.
std::string table_row(const Row& row, std::size_t index, const std::vector<ColumnConfig>& columns, bool dts,
                      const ReportRequest& request) {
  const ReportTheme& t = request.theme;
  const bool dark = t.dark();
  std::string background, text, extra;
  // Every column may set the row colours, and a later column overwrites an earlier one; background
  // and text are replaced independently.
  for (const ColumnConfig& c : columns) {
    const CellStyle s = cell_style_for(row, c.field, c.rules, dark);
    if (!s.row_background.empty()) background = s.row_background;
    if (!s.row_text.empty()) text = s.row_text;
  }
  const std::optional<DQResult> dq = read_row_dq(row, request.dq_field);
  if (dq && !dq->valid) {
    const std::string accent = dark ? "#ff5f57" : "#e74c3c";
    // A rule's background keeps its own text colour too; the red top border below is drawn in
    // either case, so an invalid row stays recognisable.
    if (background.empty()) {
      background = dark ? "#2a0a0a" : "#fff0f0";
      text = dark ? "#ff6b6b" : "#c0392b";
    }
    extra = fmt::format("border-top:2px solid {};", accent);
  } else if (dq && (dq->level == "warn" || dq->repaired)) {
    if (background.empty()) background = dark ? "#2a1a00" : "#fffbf0";
    extra = "border-top:1px solid #f39c12;";
  }
  // Even indexes, starting with the first row, take the plain surface and odd ones the alternate.
  if (background.empty()) background = index % 2 == 0 ? t.surface : t.surface_alt;
  if (text.empty()) text = t.text;
  std::string cells;
  for (const ColumnConfig& c : columns) cells += data_cell(row, c, dq, request);
  std::string dts_cell;
  // A row without a result still needs a cell here, or it would be one short of the header.
  if (dts && !dq) {
    dts_cell = fmt::format(
        "<td style=\"padding:9px 14px;text-align:center;border-bottom:1px solid {};color:#999\">\xE2\x80\x94</td>",
        t.border);
  } else if (dts) {
    // The colour follows the unrounded score: 0.796 is shown as 80% but stays amber, being below
    // 0.8. A NaN score fails both comparisons and turns red.
    const char* colour = dq->score >= 0.8 ? "#27ae60" : dq->score >= 0.6 ? "#f39c12" : "#e74c3c";
    const double pct = std::round(dq->score * 100);
    // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
    // handled first; 9.2e18 lies just under the int64 limit.
    const std::int64_t shown = std::isnan(pct) ? 0
                               : pct >= 9.2e18  ? std::numeric_limits<std::int64_t>::max()
                               : pct <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                                : static_cast<std::int64_t>(pct);
    dts_cell = fmt::format(
        "<td style=\"padding:9px 14px;text-align:center;border-bottom:1px solid {}\"><span style=\"font-size:11px;"
        "font-weight:700;color:{}\">{}%{}</span></td>",
        t.border, colour, shown, dq->repaired ? " \xE2\x9C\xA6" : "");
  }
  return fmt::format("<tr style=\"background:{};color:{};{}\">{}{}</tr>", background, text, extra, cells, dts_cell);
}

// "count" counts all rows, whereas "sum" and "avg" use only cells that read as numbers. For 10, an
// empty cell and "20" the results are 3, 30 and 15, since the average divides by the two numeric
// cells.
std::string total_text(const std::vector<Row>& rows, const ColumnConfig& column, std::string_view locale) {
  const std::string total = column.total.value_or("none");
  if (total == "count") return std::to_string(rows.size());
  if (total != "sum" && total != "avg") return {};
  double sum = 0;
  std::size_t n = 0;
  for (const Row& row : rows) {
    if (auto v = numeric_value(row_get(row, column.field))) {
      sum += *v;
      ++n;
    }
  }
  // No numeric cell gives a blank total, which also avoids dividing by zero.
  if (n == 0) return {};
  return format_report_number(total == "sum" ? sum : sum / static_cast<double>(n), locale, false, false);
}

}  // namespace

// A missing field, a Null and a value that does not read as a data-quality result are treated
// alike: the row has no result.
std::optional<DQResult> read_row_dq(const Row& row, std::string_view dq_field) {
  const Value* v = row_get(row, dq_field);
  if (!v || std::holds_alternative<Null>(*v)) return std::nullopt;
  auto dq = read_dq_result(value_to_json(*v));
  if (!dq) return std::nullopt;
  return std::move(*dq);
}

// Ordering conditions compare numbers and fail unless both sides are numeric; the others compare
// lower-cased text. So a text cell "1" passes "lte" and "gte" against "1.0" but not "eq". A
// missing field counts as empty text, and an unknown condition matches nothing.
bool rule_matches(const Row& row, std::string_view field, const CellRule& rule) {
  const Value* v = row_get(row, field);
  const std::string raw = v ? value_to_text(*v) : std::string();
  const bool null_or_empty = !v || std::holds_alternative<Null>(*v) || raw.empty();
  const std::string cell = text_to_lower(raw);
  const std::string wanted = text_to_lower(rule.value);
  const std::optional<double> cell_number = v ? numeric_value(v) : std::nullopt;
  // Wrapping the rule's text in a Value lets numeric_value parse it exactly as it parses a cell.
  const Value rule_text = rule.value;
  const std::optional<double> rule_number = numeric_value(&rule_text);
  const std::string& c = rule.condition;
  if (c == "lt" || c == "gt" || c == "lte" || c == "gte") {
    if (!cell_number || !rule_number) return false;
    if (c == "lt") return *cell_number < *rule_number;
    if (c == "gt") return *cell_number > *rule_number;
    if (c == "lte") return *cell_number <= *rule_number;
    return *cell_number >= *rule_number;
  }
  if (c == "eq") return cell == wanted;
  if (c == "neq") return cell != wanted;
  // An empty rule value is found in every text, so "contains" then matches each row.
  if (c == "contains") return cell.find(wanted) != std::string::npos;
  if (c == "is_null") return null_or_empty;
  if (c == "not_null") return !null_or_empty;
  return false;
}

// Unlike cell_style_for, a matching rule that yields no usable colour does not end the search; the
// next rule is tried. Custom rules prefer the background colour and fall back to the text colour.
std::optional<std::string> rule_colour(const Row& row, std::string_view field, const std::vector<ColumnConfig>& columns,
                                       bool dark) {
  for (const ColumnConfig& column : columns) {
    if (column.field != field) continue;
    for (const CellRule& rule : column.rules) {
      if (!rule_matches(row, field, rule)) continue;
      if (rule.style == "info") return "#2980b9";
      if (rule.style == "warning") return "#f39c12";
      if (rule.style == "success") return "#27ae60";
      if (rule.style == "danger") return dark ? "#ff5f57" : "#e74c3c";
      if (rule.style == "custom") {
        std::string colour = checked_colour(rule.bgColor);
        if (colour.empty()) colour = checked_colour(rule.textColor);
        if (!colour.empty()) return colour;
      }
    }
    // Only the first column configured for the field is consulted, even if another one repeats it.
    return std::nullopt;
  }
  return std::nullopt;
}

// Decides first which optional parts exist, the totals row and the DTS column, because header,
// body and totals must all have the same number of cells.
std::string render_detail_table(const std::vector<Row>& rows, const ReportRequest& request) {
  if (rows.empty()) return "<p style=\"color:#999;font-style:italic\">No data available.</p>";
  const std::vector<ColumnConfig> columns = effective_columns(rows, request.columns, request.dq_field);
  bool totals = false;
  for (const ColumnConfig& c : columns) totals = totals || (c.total && *c.total != "none");
  // One row with a result is enough to add the DTS column for the whole table.
  bool dts = false;
  for (const Row& row : rows) {
    if (read_row_dq(row, request.dq_field)) {
      dts = true;
      break;
    }
  }
  const ReportTheme& t = request.theme;
  const std::string header_style = fmt::format(
      "padding:10px 14px;text-align:left;background:{};color:{};font-size:12px;font-weight:700;"
      "text-transform:uppercase;letter-spacing:.05em;white-space:nowrap;border-bottom:2px solid {}",
      request.primary, t.header_text, request.accent);
  std::string header;
  for (const ColumnConfig& c : columns) header += fmt::format("<th style=\"{}\">{}</th>", header_style, html_escape(column_label(c)));
  if (dts) header += fmt::format("<th style=\"{};width:60px;text-align:center\">DTS</th>", header_style);
  std::string body;
  for (std::size_t i = 0; i < rows.size(); ++i) body += table_row(rows[i], i, columns, dts, request);
  std::string totals_row;
  if (totals) {
    std::string cells;
    for (const ColumnConfig& c : columns) {
      const bool numeric = c.type == "number" || c.type == "currency";
      cells += fmt::format(
          "<td style=\"padding:10px 14px;text-align:{};font-weight:700;border-top:2px solid {};color:{}\">{}</td>",
          numeric ? "right" : "left", request.accent, t.text, html_escape(total_text(rows, c, request.locale)));
    }
    // Blank cell under DTS, which has no total, to keep the row as wide as the header.
    if (dts) cells += fmt::format("<td style=\"border-top:2px solid {}\"></td>", request.accent);
    totals_row = fmt::format("<tr style=\"background:{}\">{}</tr>", t.surface, cells);
  }
  return fmt::format(
      "<table style=\"width:100%;border-collapse:collapse;border:1px solid {}\"><thead><tr>{}</tr></thead>"
      "<tbody>{}{}</tbody></table>",
      t.border, header, body, totals_row);
}

}  // namespace kx
