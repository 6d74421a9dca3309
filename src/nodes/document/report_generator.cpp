/*
 * Reads the settings into one ReportRequest, buffers the whole input, renders it as a workbook or
 * an HTML page and sends the result as one row with its metadata. The request is the only thing
 * the HTML renderer gets besides the rows, so it must be complete, final colours included, before
 * rendering starts. Failures before the send end the run with an error and no output row.
 */
#include "nodes/document/report_generator.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "engine/exec/settings_boundary.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/document/report_page.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

constexpr std::string_view kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Pieces are trimmed and empty ones dropped: "a, ,b" gives "a" and "b", and empty text gives an
// empty list.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = trim_unicode_white_space(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The system clock counts in UTC, so the fixed offset is right. Flooring to milliseconds limits
// the fraction that %S prints, as in 08:05:03.120.
std::string utc_now_rfc3339() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", now);
}

}  // namespace

NodeOutcome run_report_generator(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("report_generator {}: {}", id, spec.error()));
  const std::string format = get_prop_str(*spec, "outputFormat", "html");
  ReportRequest request;
  request.template_id = get_prop_str(*spec, "templateId", "table");
  request.title = get_prop_str(*spec, "reportTitle", "Report");
  request.subtitle = get_prop_str(*spec, "reportSubtitle", "");
  const std::string filename = get_prop_str(*spec, "filename", "report");
  const std::string theme_name = get_prop_str(*spec, "colorTheme", "blue");
  // The theme must be known before the two colours are read, because it supplies their defaults.
  request.theme = report_theme(theme_name);
  // Unset, the custom colours are the theme's own.
  const std::string primary = get_prop_str(*spec, "primaryColor", request.theme.primary);
  const std::string accent = get_prop_str(*spec, "accentColor", request.theme.accent);
  request.locale = get_prop_str(*spec, "locale", "en");
  request.dq_field = get_prop_str(*spec, "dqField", "_dq");
  // A column list that cannot be read counts as empty and does not fail the run.
  request.columns = read_column_configs(get_prop_str(*spec, "columns", "[]")).value_or(std::vector<ColumnConfig>{});
  request.kpi_fields = split_names(get_prop_str(*spec, "kpiFields", ""));
  request.chart_x = get_prop_str(*spec, "chartXField", "");
  request.chart_y = get_prop_str(*spec, "chartYField", "");
  request.chart_title = get_prop_str(*spec, "chartTitle", "");
  // With both chart fields set and no title given, "sales" and "month" make "sales by month".
  if (request.chart_title.empty() && !request.chart_x.empty() && !request.chart_y.empty())
    request.chart_title = fmt::format("{} by {}", request.chart_y, request.chart_x);
  // The run can end here, before the check for a connected input and before any row is taken.
  if (auto end = settings_read(ctx, *spec, "report_generator")) return *end;
  if (!input) return std::unexpected(fmt::format("report_generator {}: no connected input. Connect a data flow.", id));

  const auto start = ArmClock::now();
  // All rows are held in memory, since sums, chart scales and shares need the full set.
  std::vector<Row> rows;
  while (auto row = input->recv(ctx.cancel)) rows.push_back(std::move(*row));

  request.primary = request.theme.primary;
  request.accent = request.theme.accent;
  // The configured colours count only under the "custom" theme. Each is checked on its own, so one
  // bad value falls back to the theme's colour without affecting the other.
  if (theme_name == "custom") {
    // Colours go into CSS and SVG attributes: only "#" hex colours are taken.
    if (is_hex_colour(primary)) request.primary = primary;
    if (is_hex_colour(accent)) request.accent = accent;
  }

  std::string content, content_type, extension;
  // Only "excel" selects the workbook; any other value gives HTML.
  if (format == "excel") {
    auto workbook = render_report_xlsx(rows, request.columns, request.dq_field);
    if (!workbook) return std::unexpected(std::move(workbook.error()));
    content = std::move(*workbook);
    content_type = kXlsxType;
    extension = "xlsx";
  } else {
    content = render_report_html(rows, request);
    content_type = "text/html";
    extension = "html";
  }
  // Sent even when no rows came in; row_count is then 0.
  Row out = row_new();
  row_set(out, "content", std::move(content));
  row_set(out, "content_type", std::move(content_type));
  // A name containing a dot is kept, so "sales.xlsx" stays as it is while "report" becomes
  // "report.html".
  row_set(out, "filename", filename.find('.') != std::string::npos ? filename : fmt::format("{}.{}", filename, extension));
  row_set(out, "row_count", static_cast<std::int64_t>(rows.size()));
  row_set(out, "generated_at", utc_now_rfc3339());
  row_set(out, "template", request.template_id);
  row_set(out, "format", format);
  (void)output.send(std::move(out), ctx.cancel);
  NodeStats stats{rows.size(), 1, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
