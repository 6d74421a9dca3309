// The report's KPI cards and its bar, pie and line charts as inline SVG.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include "nodes/document/report_page.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// The plot area runs from x 60 to 660 and from y 20 to 230; SVG y grows downwards, so the top is
// 230 - 210 = 20. The axis and grid code repeats these numbers as literals, so they must change
// together.
constexpr double kPlotLeft = 60, kPlotBottom = 230, kPlotWidth = 600, kPlotHeight = 210;

// One value per row, with 0 for a missing or non-numeric field, so index i always belongs to
// rows[i].
std::vector<double> chart_values(const std::vector<Row>& rows, std::string_view field) {
  std::vector<double> out;
  for (const Row& row : rows) out.push_back(numeric_value(row_get(row, field)).value_or(0));
  return out;
}

// Shortens before escaping; the other way round, the cut could fall inside an entity such as
// "&amp;".
std::string category(const Row& row, std::string_view field, std::size_t max) {
  const Value* v = row_get(row, field);
  return html_escape(truncate_chars(v ? value_to_text(*v) : std::string(), max));
}

double round_half_away(double x) { return std::round(x); }

// The title is escaped here, but parts goes in as markup, so callers must escape all text they put
// into it.
std::string chart_frame(const ReportRequest& request, std::string_view width, std::string_view height,
                        const std::string& parts) {
  const std::string title =
      request.chart_title.empty()
          ? std::string()
          : fmt::format("<div style=\"font-size:14px;font-weight:600;color:#333;margin-bottom:10px;text-align:center\">"
                        "{}</div>",
                        html_escape(request.chart_title));
  return fmt::format(
      "<div style=\"margin:24px 0\">{}<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" "
      "style=\"max-width:100%;display:block;margin:0 auto\"><rect width=\"{}\" height=\"{}\" fill=\"white\" "
      "rx=\"4\"/>{}</svg></div>",
      title, width, height, width, height, parts);
}

std::string axis_lines() {
  return fmt::format(
      "<line x1=\"{:.0f}\" y1=\"{:.0f}\" x2=\"{:.0f}\" y2=\"{:.0f}\" stroke=\"#999\" stroke-width=\"1.5\"/>"
      "<line x1=\"{:.0f}\" y1=\"{:.0f}\" x2=\"{:.0f}\" y2=\"{:.0f}\" stroke=\"#999\" stroke-width=\"1.5\"/>",
      60.0, 20.0, 60.0, 230.0, 60.0, 230.0, 660.0, 230.0);
}

// Draws five levels from bottom to top. label receives the fraction of the height and returns the
// text for it: 0.25 lies at 230 - floor(52.5) = 178. The text sits 4 units lower so that it looks
// centred on its line.
template <class Label>
std::string grid_lines(Label label) {
  std::string out;
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const double y = kPlotBottom - std::floor(kPlotHeight * t);
    out += fmt::format(
        "<line x1=\"{:.0f}\" y1=\"{:.0f}\" x2=\"{:.0f}\" y2=\"{:.0f}\" stroke=\"#ddd\" stroke-width=\"1\"/><text "
        "x=\"{:.0f}\" y=\"{:.0f}\" text-anchor=\"end\" font-size=\"10\" fill=\"#888\" font-family=\"sans-serif\">{}"
        "</text>",
        60.0, y, 660.0, y, 54.0, y + 4, html_escape(label(t)));
  }
  return out;
}

// A colour rule matching the row's chart_y value wins; otherwise the accent colour is used.
std::string point_colour(const Row& row, const ReportRequest& request) {
  return rule_colour(row, request.chart_y, request.columns, request.theme.dark()).value_or(request.accent);
}

// Nulls are ignored. If all remaining values are numeric the card shows their sum, otherwise the
// number of distinct texts: 10, null, 20 gives 30 with average 15 and N 2, while "a", "b", "a"
// gives 2.
std::string kpi_card(const std::vector<Row>& rows, const std::string& field, const ReportRequest& request) {
  std::vector<const Value*> values;
  for (const Row& row : rows) {
    const Value* v = row_get(row, field);
    if (v && !std::holds_alternative<Null>(*v)) values.push_back(v);
  }
  double sum = 0;
  std::size_t numbers = 0;
  for (const Value* v : values) {
    if (auto n = numeric_value(v)) {
      sum += *n;
      ++numbers;
    }
  }
  std::string main, note;
  // One non-numeric value is enough to switch to counting. The first test sends a column without
  // values there too, which shows 0 and avoids dividing by zero.
  if (numbers > 0 && numbers == values.size()) {
    main = format_report_number(sum, request.locale, false, false);
    note = fmt::format("Average: {} \xC2\xB7 N: {}",
                       format_report_number(sum / static_cast<double>(numbers), request.locale, false, false),
                       values.size());
  } else {
    std::set<std::string> distinct;
    for (const Value* v : values) distinct.insert(value_to_text(*v));
    main = std::to_string(distinct.size());
    note = fmt::format("Unique values: {}", distinct.size());
  }
  std::string label = field;
  std::replace(label.begin(), label.end(), '_', ' ');
  // The two colours are inserted as they are, so they must already be valid CSS colours; label and
  // values are escaped.
  return fmt::format(
      "<div style=\"flex:1;min-width:150px;padding:18px 20px;background:{0};border-radius:8px;border-left:4px solid "
      "{1};box-shadow:0 2px 8px rgba(0,0,0,.1)\"><div style=\"font-size:10px;color:rgba(255,255,255,.6);"
      "text-transform:uppercase;letter-spacing:.07em;margin-bottom:8px;font-weight:600\">{2}</div><div "
      "style=\"font-size:26px;font-weight:700;color:{1};margin-bottom:4px\">{3}</div><div style=\"font-size:11px;"
      "color:rgba(255,255,255,.5)\">{4}</div></div>",
      request.primary, request.accent, html_escape(label), html_escape(main), html_escape(note));
}

}  // namespace

std::string render_kpi_section(const std::vector<Row>& rows, const ReportRequest& request) {
  if (rows.empty()) return {};
  std::vector<std::string> fields = request.kpi_fields;
  // Without configured fields, the first row's columns are used, minus the dq_field: the first
  // four in name order, whatever their type. A configured list is not shortened.
  if (fields.empty()) {
    for (const std::string& name : rows.front().schema->columns)
      if (name != request.dq_field) fields.push_back(name);
    std::sort(fields.begin(), fields.end());
    if (fields.size() > 4) fields.resize(4);
  }
  std::string cards;
  for (const std::string& field : fields) cards += kpi_card(rows, field, request);
  return fmt::format("<div style=\"display:flex;flex-wrap:wrap;gap:14px;margin-bottom:24px\">{}</div>", cards);
}

std::string render_bar_chart(const std::vector<Row>& rows, const ReportRequest& request) {
  if (rows.empty() || request.chart_x.empty() || request.chart_y.empty()) return {};
  const std::vector<double> values = chart_values(rows, request.chart_y);
  // Starting at 1 keeps the division by max defined when all values are zero. It also means small
  // values are drawn against 1, so 0.5 as the largest value fills half the height.
  double max = 1;
  for (double v : values)
    if (!std::isnan(v)) max = std::max(max, v);
  const double n = static_cast<double>(rows.size());
  // Each bar gets its slot less 8 units of gap, but at least 8: 10 rows give 60 - 8 = 52, and 50
  // rows give 12 - 8 = 4, raised to 8.
  const double bw = std::max(8.0, std::floor(kPlotWidth / n - 8));
  std::string parts = grid_lines([&](double t) { return format_report_number(round_half_away(t * max), request.locale, false, false); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double v = values[i];
    // The minimum of 2 keeps a zero visible. With a maximum of 200, the value 50 gives floor(52.5)
    // = 52.
    const double h = std::max(2.0, std::floor(v / max * kPlotHeight));
    const double slot = std::floor(static_cast<double>(i) * kPlotWidth / n) + kPlotLeft;
    // Centres the bar in its slot: with 3 rows the slot is 200 and the bar 192, so bar 1 starts at
    // 260 + 4 = 264 and its texts are centred on 360.
    const double x = slot + std::floor((kPlotWidth / n - bw) * 0.5);
    const double y = kPlotBottom - h;
    const double cx = x + bw * 0.5;
    const std::string colour = point_colour(rows[i], request);
    parts += fmt::format(
        "<rect x=\"{:.0f}\" y=\"{:.0f}\" width=\"{:.0f}\" height=\"{:.0f}\" fill=\"{}\" rx=\"3\" opacity=\"0.9\"/>"
        "<text x=\"{:.0f}\" y=\"{:.0f}\" text-anchor=\"middle\" font-size=\"10\" fill=\"{}\" font-family=\"sans-serif\" "
        "font-weight=\"600\">{}</text><text x=\"{:.0f}\" y=\"{:.0f}\" text-anchor=\"middle\" font-size=\"11\" "
        "fill=\"#555\" font-family=\"sans-serif\">{}</text>",
        x, y, bw, h, colour, cx, y - 4, colour, html_escape(format_report_number(v, request.locale, false, false)), cx,
        248.0, category(rows[i], request.chart_x, 10));
  }
  // SVG paints in document order, so the axes come last to lie over the bars, and the grid came
  // first to lie under them.
  parts += axis_lines();
  return chart_frame(request, "680", "300", parts);
}

std::string render_pie_chart(const std::vector<Row>& rows, const ReportRequest& request) {
  if (rows.empty() || request.chart_x.empty() || request.chart_y.empty()) return {};
  static const char* const kPalette[] = {"",        "#3ddc84", "#ffb347", "#a78bfa", "#22d3ee",
                                         "#f472b6", "#ff5f57", "#84cc16", "#fb923c", "#e879f9"};
  // Rows 0, 10, 20 and so on take the accent colour, so the first palette entry is never read.
  // Slices and legend both call this with the row index, which keeps their colours matched.
  auto colour = [&](std::size_t i) { return i % 10 == 0 ? request.accent : std::string(kPalette[i % 10]); };
  std::vector<double> values = chart_values(rows, request.chart_y);
  double total = 0;
  // Stores the absolute value back into values, so slices and legend use the same shares: -30 and
  // 70 become 30% and 70%.
  for (double& v : values) total += (v = std::fabs(v));
  // If all values are zero this makes each share 0: no slice is drawn, and the legend shows 0.0%.
  if (total == 0) total = 1;
  std::string parts;
  // Starts at twelve o'clock; since y grows downwards, increasing angles run clockwise.
  double a = -std::numbers::pi / 2;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double f = values[i] / total;
    if (f == 0) continue;
    const double sweep = 2 * std::numbers::pi * f;
    const double a2 = a + sweep;
    // The path goes from the centre to the rim, along the arc and back. The large-arc flag must be
    // 1 beyond half a circle, or SVG would take the shorter way: a share of 0.75 sweeps 1.5 pi and
    // needs it.
    parts += fmt::format(
        "<path d=\"M {:.0f} {:.0f} L {:.1f} {:.1f} A {:.0f} {:.0f} 0 {} 1 {:.1f} {:.1f} Z\" fill=\"{}\" "
        "stroke=\"white\" stroke-width=\"2\"/>",
        140.0, 130.0, 140 + 100 * std::cos(a), 130 + 100 * std::sin(a), 100.0, 100.0, sweep > std::numbers::pi ? 1 : 0,
        140 + 100 * std::cos(a2), 130 + 100 * std::sin(a2), colour(i));
    // Slices of 4% or less get no text inside, but their share is still in the legend.
    if (f > 0.04) {
      const double m = a + sweep / 2;
      parts += fmt::format(
          "<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-size=\"11\" "
          "fill=\"white\" font-weight=\"600\" font-family=\"sans-serif\">{}%</text>",
          140 + 65 * std::cos(m), 130 + 65 * std::sin(m), static_cast<long long>(round_half_away(f * 100)));
    }
    a = a2;
  }
  // Every row gets a legend line, also those without a slice.
  for (std::size_t j = 0; j < rows.size(); ++j) {
    parts += fmt::format(
        "<rect x=\"295\" y=\"{}\" width=\"12\" height=\"12\" fill=\"{}\" rx=\"2\"/><text x=\"313\" y=\"{}\" "
        "font-size=\"11\" fill=\"#333\" font-family=\"sans-serif\">{} ({:.1f}%)</text>",
        22 * j + 20, colour(j), 22 * j + 30, category(rows[j], request.chart_x, 22), 100 * values[j] / total);
  }
  // Up to 10 rows fit the fixed height of 280. From 11 on the legend sets it: 22 * 11 + 40 = 282.
  const std::size_t height = 22 * rows.size() < 242 ? 280 : 22 * rows.size() + 40;
  return chart_frame(request, "560", std::to_string(height), parts);
}

std::string render_line_chart(const std::vector<Row>& rows, const ReportRequest& request) {
  // One point makes no line, and n - 1 is a divisor below.
  if (rows.size() < 2 || request.chart_x.empty() || request.chart_y.empty()) return {};
  const std::vector<double> values = chart_values(rows, request.chart_y);
  // These starting values keep zero inside the scale: data from 5 to 20 is drawn on 0 to 20, and
  // only negative values lower the bottom.
  double max = 1, min = 0;
  for (double v : values) {
    if (std::isnan(v)) continue;
    max = std::max(max, v);
    min = std::min(min, v);
  }
  double range = max - min;
  if (std::fabs(range) < 2.220446049250313e-16) range = 1;
  const std::size_t n = rows.size();
  // One sixteenth of the row count, rounded up, to thin out the x labels: 40 rows give ceil(2.5) =
  // 3, so rows 0, 3, 6 and so on are labelled. Up to 16 rows, each has its label.
  const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(static_cast<double>(n) * 0.0625)));
  std::string points, marks;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = std::floor(static_cast<double>(i) / static_cast<double>(n - 1) * kPlotWidth) + kPlotLeft;
    // The minimum lies on the bottom line and the maximum at y 20. On a scale from -10 to 30, the
    // value 10 gives 230 - floor(105) = 125.
    const double y = kPlotBottom - std::floor((values[i] - min) / range * kPlotHeight);
    if (i) points += ' ';
    points += fmt::format("{:.0f},{:.0f}", x, y);
    const std::string label =
        n <= 16 || i % step == 0
            ? fmt::format("<text x=\"{:.0f}\" y=\"{:.0f}\" text-anchor=\"middle\" font-size=\"11\" fill=\"#555\" "
                          "font-family=\"sans-serif\">{}</text>",
                          x, 248.0, category(rows[i], request.chart_x, 10))
            : std::string();
    marks += fmt::format("<circle cx=\"{:.0f}\" cy=\"{:.0f}\" r=\"4\" fill=\"{}\" stroke=\"white\" stroke-width=\"2\"/>{}",
                         x, y, point_colour(rows[i], request), label);
  }
  // Adds both bottom corners so that the filled shape closes along the bottom of the plot.
  const std::string area = fmt::format("{:.0f},{:.0f} {} {:.0f},{:.0f}", 60.0, 230.0, points, 660.0, 230.0);
  // Inverts the scaling of the points, so grid labels and line agree: on -10 to 30, the middle
  // line reads 10.
  std::string parts = grid_lines([&](double t) { return format_report_number(round_half_away(t * range + min), request.locale, false, false); });
  parts += fmt::format(
      "<polygon points=\"{}\" fill=\"{}\" opacity=\"0.1\"/><polyline points=\"{}\" fill=\"none\" stroke=\"{}\" "
      "stroke-width=\"2.5\" stroke-linejoin=\"round\"/>",
      area, request.accent, points, request.accent);
  // Added after the line so that the circles cover it.
  parts += marks;
  parts += axis_lines();
  return chart_frame(request, "680", "300", parts);
}

}  // namespace kx
