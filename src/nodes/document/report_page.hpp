// The report generator's documents: a self-contained HTML page (inline CSS and
// SVG, no script) with a detail table, cell rules, data-quality marks, KPI cards
// and charts, or a plain xlsx workbook as Base64 text; and the helpers the parts
// share (escaping, number and date formats by locale, labels, columns). Every
// text from data or settings is escaped for its place; a colour that is not a
// "#" hex colour falls back to the theme's. Pure functions over caller-owned rows.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/dq_config.hpp"
#include "engine/plan/settings_records.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct ReportTheme {
  std::string accent, primary, header_text, surface, surface_alt, border, text, page;
  bool dark() const { return page == "#0f1117"; }
};

// "dark", "orange", "green"; anything else is the blue palette.
ReportTheme report_theme(std::string_view name);

struct ReportRequest {
  std::vector<ColumnConfig> columns;
  std::string template_id = "table";
  std::string title = "Report";
  std::string subtitle;
  std::string primary;
  std::string accent;
  ReportTheme theme;
  std::string locale = "it";
  std::string dq_field = "_dq";
  std::vector<std::string> kpi_fields;
  std::string chart_x, chart_y, chart_title;
};

std::string render_report_html(const std::vector<Row>& rows, const ReportRequest& request);
std::expected<std::string, std::string> render_report_xlsx(const std::vector<Row>& rows,
                                                           const std::vector<ColumnConfig>& columns,
                                                           std::string_view dq_field);

// Shared helpers.
// The text for HTML text and quoted attributes; ill-formed UTF-8 becomes U+FFFD.
std::string html_escape(std::string_view text);
bool is_hex_colour(std::string_view text);
std::string format_report_number(double x, std::string_view locale, bool fixed_decimals, bool currency);
std::string group_digits(std::string_view digits, std::string_view separator);
std::string truncate_chars(std::string_view text, std::size_t max);
std::string column_label(const ColumnConfig& column);
std::vector<ColumnConfig> effective_columns(const std::vector<Row>& rows, const std::vector<ColumnConfig>& columns,
                                            std::string_view dq_field);
// Int, Float, Decimal, or a String reading as a decimal number.
std::optional<double> numeric_value(const Value* value);
std::optional<DQResult> read_row_dq(const Row& row, std::string_view dq_field);
bool rule_matches(const Row& row, std::string_view field, const CellRule& rule);
// The colour a bar or point of `field` takes from the configured rules; none when
// no rule gives one.
std::optional<std::string> rule_colour(const Row& row, std::string_view field, const std::vector<ColumnConfig>& columns,
                                       bool dark);

std::string render_detail_table(const std::vector<Row>& rows, const ReportRequest& request);
std::string render_kpi_section(const std::vector<Row>& rows, const ReportRequest& request);
std::string render_bar_chart(const std::vector<Row>& rows, const ReportRequest& request);
std::string render_pie_chart(const std::vector<Row>& rows, const ReportRequest& request);
std::string render_line_chart(const std::vector<Row>& rows, const ReportRequest& request);

}  // namespace kx
