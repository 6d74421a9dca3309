/*
 * Builds the whole HTML page for a set of rows as one string, and holds the text, number and
 * column helpers that the table and workbook code also call. Control runs from render_report_html,
 * which writes the head, inline styles and title bar, into page_body, which picks the section
 * renderers by template id. The functions here keep no state: theme, locale and colours travel in
 * the ReportRequest. Sections come back as finished markup and are inserted unchanged, so text has
 * to be escaped at the point where it enters the markup.
 */
#include "nodes/document/report_page.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "engine/text/utf8.hpp"
#include "engine/values/decimal.hpp"

namespace kx {
namespace {

// Changes ASCII letters only, so the bytes of a multi-byte UTF-8 character pass through intact:
// "unit_price" becomes "UNIT PRICE".
std::string upper_label(std::string_view field) {
  std::string out(field);
  for (char& c : out) {
    if (c == '_') c = ' ';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The date is the UTC one, because system_clock is floored to days without a time zone; around
// midnight it can differ from the local date.
std::string today_text(std::string_view locale) {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd(today);
  const unsigned d = static_cast<unsigned>(ymd.day());
  const unsigned m = static_cast<unsigned>(ymd.month());
  const int y = static_cast<int>(ymd.year());
  return locale == "it" ? fmt::format("{:02}/{:02}/{:04}", d, m, y) : fmt::format("{:02}/{:02}/{:04}", m, d, y);
}

// An unknown template id is not an error: it falls through to the detail table, as "table" itself
// does.
std::string page_body(const std::vector<Row>& rows, const ReportRequest& request) {
  const std::string& id = request.template_id;
  if (id == "summary") return render_kpi_section(rows, request);
  if (id == "bar_chart") return render_bar_chart(rows, request);
  if (id == "pie_chart") return render_pie_chart(rows, request);
  if (id == "line_chart") return render_line_chart(rows, request);
  if (id == "mixed") {
    return render_kpi_section(rows, request) + render_bar_chart(rows, request) +
           fmt::format("<div style=\"margin-top:28px\"><div style=\"font-size:14px;font-weight:600;color:{};"
                       "margin-bottom:12px\">Detailed data</div>{}</div>",
                       request.theme.dark() ? "#c8d4f0" : "#333", render_detail_table(rows, request));
  }
  return render_detail_table(rows, request);
}

}  // namespace

// The values follow the field order of ReportTheme. The last one, page, is also what dark()
// compares, so changing the dark page colour here alone would turn off every dark variant.
ReportTheme report_theme(std::string_view name) {
  if (name == "dark") return {"#4a9eff", "#1a2030", "#c8d4f0", "#161b27", "#1e2535", "#2a3349", "#c8d4f0", "#0f1117"};
  if (name == "orange") return {"#ffb347", "#4a1a00", "#ffffff", "#ffffff", "#fff4e8", "#e8d0c0", "#2a1a00", "#fffaf4"};
  if (name == "green") return {"#3ddc84", "#1a4a2a", "#ffffff", "#ffffff", "#e8f8f0", "#c8e8d0", "#1a2a1e", "#f4fbf7"};
  return {"#4a9eff", "#1a3a6a", "#ffffff", "#ffffff", "#e8f0fa", "#c8d4e8", "#1a2535", "#f4f7fb"};
}

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again. The recursion ends after one step provided utf8_lossy returns valid UTF-8.
std::string html_escape(std::string_view text) {
  // The page is UTF-8: bytes that are not show as U+FFFD.
  if (!utf8_is_valid(text)) return html_escape(utf8_lossy(text));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_hex_colour(std::string_view text) {
  if (text.size() < 2 || text.front() != '#') return false;
  const std::size_t digits = text.size() - 1;
  if (digits != 3 && digits != 4 && digits != 6 && digits != 8) return false;
  // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte can be.
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A separator goes in wherever the count of digits left is a multiple of three. For "1234567" that
// is at i = 1 (six left) and i = 4 (three left), giving "1,234,567"; the i > 0 test keeps "123456"
// from starting with one.
std::string group_digits(std::string_view digits, std::string_view separator) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// Works on the absolute value and adds the sign last, so grouping sees digits only. 1234.5 prints
// as "1234.50", is split at the dot and becomes "1.234,50 €" for "it" currency, or "$1,234.50"
// otherwise. Without fixed_decimals a whole number such as 1234 shows no decimals.
std::string format_report_number(double x, std::string_view locale, bool fixed_decimals, bool currency) {
  const bool it = locale == "it";
  const std::string_view thousands = it ? "." : ",";
  const std::string_view decimal = it ? "," : ".";
  const double a = std::fabs(x);
  const double fraction = a - std::trunc(a);
  std::string text;
  if (fixed_decimals || fraction != 0 || std::isnan(fraction)) {
    const std::string printed = fmt::format("{:.2f}", a);
    const auto dot = printed.find('.');
    const std::string_view whole = std::string_view(printed).substr(0, dot);
    const std::string_view decimals = dot == std::string::npos ? "00" : std::string_view(printed).substr(dot + 1);
    text = group_digits(whole, thousands) + std::string(decimal) + std::string(decimals);
  } else {
    text = group_digits(fmt::format("{:.0f}", a), thousands);
  }
  if (x < 0) text.insert(0, "-");
  if (currency) return it ? text + " \xE2\x82\xAC" : "$" + text;
  return text;
}

// The ellipsis counts towards max: with max 5, "abcdefg" keeps four characters and becomes
// "abcd…". Stepping by whole UTF-8 characters avoids cutting one in half, and the minimum step of
// 1 guarantees progress.
std::string truncate_chars(std::string_view text, std::size_t max) {
  if (utf8_char_count(text) <= max) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken + 1 < max && pos < text.size(); ++taken) pos += std::max<std::size_t>(1, utf8_next(text, pos).length);
  out.assign(text.substr(0, pos));
  out += "\xE2\x80\xA6";
  return out;
}

std::string column_label(const ColumnConfig& column) {
  return column.label.empty() ? upper_label(column.field) : column.label;
}

std::vector<ColumnConfig> effective_columns(const std::vector<Row>& rows, const std::vector<ColumnConfig>& columns,
                                            std::string_view dq_field) {
  // One column with a field is enough for the configured list to be used whole, including entries
  // without a field.
  for (const ColumnConfig& c : columns)
    if (!c.field.empty()) return columns;
  if (rows.empty()) return {};
  std::vector<std::string> names;
  // Names come from the first row's schema alone, so a column that appears only in later rows is
  // not shown.
  for (const std::string& name : rows.front().schema->columns)
    if (name != dq_field) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::vector<ColumnConfig> out;
  for (std::string& name : names) {
    ColumnConfig c;
    c.label = upper_label(name);
    // The label must be made first, since this move empties the name.
    c.field = std::move(name);
    c.type = "text";
    c.total = "none";
    out.push_back(std::move(c));
  }
  return out;
}

// A string counts only if from_chars consumes all of it: "12.5" is a number, while "12kg", " 12"
// and "1,5" are not. A null pointer and the remaining value types give none.
std::optional<double> numeric_value(const Value* value) {
  if (!value) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(value)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(value)) return *f;
  if (const auto* d = std::get_if<Decimal>(value)) return decimal_to_double(*d);
  if (const auto* s = std::get_if<std::string>(value)) {
    double out = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (!s->empty() && ec == std::errc{} && end == s->data() + s->size()) return out;
  }
  return std::nullopt;
}

std::string render_report_html(const std::vector<Row>& rows, const ReportRequest& request) {
  const ReportTheme& t = request.theme;
  // The "90" after the colour is an alpha pair: "#ffffff" becomes "#ffffff90". This needs
  // six-digit header colours in the themes, as does the "70" further down.
  const std::string subtitle =
      request.subtitle.empty()
          ? std::string()
          : fmt::format("<div style=\"font-size:13px;color:{}90;margin-top:4px\">{}</div>", t.header_text,
                        html_escape(request.subtitle));
  const std::string title = html_escape(request.title);
  std::string page;
  page += "<!DOCTYPE html>\n";
  page += fmt::format("<html lang=\"{}\"><head><meta charset=\"UTF-8\"/>\n", html_escape(request.locale));
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"/>\n";
  page += fmt::format("<title>{}</title>\n", title);
  page += "<style>*{box-sizing:border-box;margin:0;padding:0}\n";
  // Doubled braces are fmt's escape for a literal brace; the style lines appended without
  // fmt::format use single ones.
  page += fmt::format(
      "body{{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Helvetica,sans-serif;background:{};color:{};"
      "padding:24px}}\n",
      t.page, t.text);
  page += fmt::format(
      ".report{{max-width:980px;margin:0 auto;background:{};border-radius:12px;overflow:hidden;box-shadow:0 4px 24px "
      "rgba(0,0,0,.12)}}\n",
      t.dark() ? "#161b27" : "#ffffff");
  // The bar uses request.primary, not the theme's own, so the caller must have filled it in; an
  // empty value leaves the bar without a background.
  page += fmt::format(
      ".rh{{padding:22px 28px;background:{};display:flex;justify-content:space-between;align-items:center;gap:16px;"
      "flex-wrap:wrap}}\n",
      request.primary);
  page += fmt::format(".rt{{font-size:22px;font-weight:700;color:{}}}\n", t.header_text);
  page += fmt::format(".rm{{text-align:right;font-size:11px;color:{}70;line-height:1.6}}\n", t.header_text);
  page += ".rb{padding:28px}\n";
  page += "@media print{body{background:#fff;padding:0}.report{box-shadow:none;border-radius:0}}</style></head>\n";
  page += "<body><div class=\"report\">\n";
  page += fmt::format("<div class=\"rh\"><div><div class=\"rt\">{}</div>{}</div>\n", title, subtitle);
  page += fmt::format("<div class=\"rm\"><div>{}</div><div>{} rows</div></div></div>\n", today_text(request.locale),
                      rows.size());
  page += fmt::format("<div class=\"rb\">{}</div></div></body></html>", page_body(rows, request));
  return page;
}

}  // namespace kx
