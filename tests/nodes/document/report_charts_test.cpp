// Geometry of the report's charts and the KPI cards.
#include <gtest/gtest.h>

#include "nodes/document/report_page.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace report_charts_test {

// Checks the SVG charts and KPI cards by searching the rendered text for exact coordinates, labels
// and counts. Small numeric rows named c0, c1 and so on feed the renderers, together with a
// request that fixes the theme, the locale and the two chart fields. The expected numbers depend
// on the drawing's fixed size, so a change to margins or dimensions must be carried into these
// strings.
std::vector<Row> chart_rows(std::initializer_list<double> values) {
  std::vector<Row> rows;
  int i = 0;
  for (double v : values) rows.push_back(test::text_row({{"x", "c" + std::to_string(i++)}, {"y", v}}));
  return rows;
}

ReportRequest chart_request() {
  ReportRequest r;
  r.theme = report_theme("blue");
  r.primary = r.theme.primary;
  r.accent = r.theme.accent;
  r.locale = "en";
  r.chart_x = "x";
  r.chart_y = "y";
  return r;
}

// Moves on by one character after a match, so overlapping matches would count too; an empty part
// must not be passed.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ReportCharts, BarPieAndLineGeometry) {
  const ReportRequest request = chart_request();
  const std::string bar = render_bar_chart(chart_rows({5}), request);
  // The only value is also the largest, so its bar takes the full height of 210, from y 20 down to
  // 230.
  EXPECT_NE(bar.find("<rect x=\"64\" y=\"20\" width=\"592\" height=\"210\" fill=\"#4a9eff\""), std::string::npos);
  // Four equal steps up to 5 are 1.25, 2.5 and 3.75 on the way; written as whole numbers they read
  // 1, 3 and 4.
  for (const char* label : {">0</text>", ">1</text>", ">3</text>", ">4</text>", ">5</text>"})
    EXPECT_NE(bar.find(label), std::string::npos) << label;
  // With no value above zero there is no scale to divide by, and a bar still gets a height of 2.
  EXPECT_NE(render_bar_chart(chart_rows({-3, 0}), request).find("height=\"2\" fill"), std::string::npos);

  // The total is 4, so 1 and 3 give 25% and 75%. The zero draws no slice, hence two paths, but
  // keeps its legend entry with 0.0%.
  const std::string pie = render_pie_chart(chart_rows({1, 0, 3}), request);
  EXPECT_EQ(count(pie, "<path "), 2u);
  EXPECT_NE(pie.find(">25%</text>"), std::string::npos);
  EXPECT_NE(pie.find(">75%</text>"), std::string::npos);
  EXPECT_NE(pie.find("fill=\"#3ddc84\" rx=\"2\"/><text x=\"313\" y=\"52\" font-size=\"11\" fill=\"#333\" "
                     "font-family=\"sans-serif\">c1 (0.0%)</text>"),
            std::string::npos);
  // A single value fills the circle, so its arc must carry the large-arc flag, the first 1 after
  // the 0.
  EXPECT_NE(render_pie_chart(chart_rows({7}), request).find(" 0 1 1 140.0 30.0 Z"), std::string::npos);

  std::vector<Row> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back(test::text_row({{"x", "p" + std::to_string(i)}, {"y", 5.0}}));
  const std::string line = render_line_chart(seventeen, request);
  EXPECT_EQ(count(line, "<circle "), 17u);
  // With 17 points only every second one is labelled, though each has its circle.
  EXPECT_EQ(count(line, "text-anchor=\"middle\" font-size=\"11\""), 9u);  // points 0, 2, ... 16
  EXPECT_NE(line.find("<circle cx=\"60\" cy=\"20\""), std::string::npos);
  // One point makes no line, so the result is an empty text and not an empty drawing.
  EXPECT_EQ(render_line_chart(chart_rows({5}), request), "");
}

TEST(ReportCharts, KpiCardsSumNumbersAndCountTexts) {
  ReportRequest request = chart_request();
  request.kpi_fields = {"amount", "city"};
  const std::vector<Row> rows = {
      test::text_row({{"amount", std::int64_t{10}}, {"city", std::string("Roma")}}),
      test::text_row({{"amount", std::int64_t{20}}, {"city", std::string("Roma")}}),
      test::text_row({{"amount", Null{}}, {"city", std::string("Pisa")}}),
  };
  const std::string kpi = render_kpi_section(rows, request);
  // The Null amount is left out of the count: 10 + 20 = 30 over 2 values gives 15, not 10.
  EXPECT_NE(kpi.find(">30</div><div style=\"font-size:11px;color:rgba(255,255,255,.5)\">Average: 15 \xC2\xB7 N: 2</div>"),
            std::string::npos);
  EXPECT_NE(kpi.find(">Unique values: 2</div>"), std::string::npos);
  // With no KPI fields set, the columns are chosen from the rows: four cards for six columns, and
  // z is left out although it comes first in the row.
  request.kpi_fields = {};
  const std::vector<Row> wide = {test::text_row(
      {{"z", 1.0}, {"_dq", Null{}}, {"b", 1.0}, {"a", 1.0}, {"c", 1.0}, {"d", 1.0}})};
  const std::string cards = render_kpi_section(wide, request);
  EXPECT_EQ(count(cards, "text-transform:uppercase"), 4u);
  EXPECT_EQ(cards.find(">z</div>"), std::string::npos);
}

}  // namespace
}  // namespace kx
