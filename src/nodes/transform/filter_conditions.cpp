/*
 * Turns the conditions of a filter plan into a prepared form and tests rows against it.
 * filter_prepare_conditions resolves names, reads the configured values and compiles patterns and
 * expressions, so that faults in them show before a row is tested. filter_condition_matches then
 * takes the visual, template or code path of one condition; the first two find their field through
 * a column hint stored in the prepared filter, which they update although it is const. Ignoring
 * case needs both halves: configured text is lower-cased during preparation, row text during the
 * test. Separate functions work out which downstream nodes belong to one branch and format the
 * counts.
 */
#include "nodes/transform/filter_conditions.hpp"

#include <time.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/rows/float_literal.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/decimal.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

struct NamedOp {
  std::string_view name;
  ClauseOp op;
};

// Names match exactly, case included. An operator added here also needs a case in
// visual_clause_matches, or it reaches the last default there and counts as met; prepare_clauses
// stores its value as text unless told otherwise.
constexpr NamedOp kClauseOps[] = {
    {"==", ClauseOp::Eq},           {"!=", ClauseOp::Ne},         {"<", ClauseOp::Lt},
    {">", ClauseOp::Gt},            {"<=", ClauseOp::Le},         {">=", ClauseOp::Ge},
    {"contains", ClauseOp::Contains}, {"starts", ClauseOp::Starts}, {"ends", ClauseOp::Ends},
    {"in", ClauseOp::In},           {"not_in", ClauseOp::NotIn},  {"regex", ClauseOp::Regex},
    {"is_null", ClauseOp::IsNull},  {"not_null", ClauseOp::NotNull},
};

struct NamedTemplate {
  std::string_view name;
  FilterTemplate kind;
};

// Has to hold each template name that check_filter_condition accepts: prepare_template uses the
// search result without testing for the end of the table.
constexpr NamedTemplate kTemplates[] = {
    {"is_null", FilterTemplate::IsNull},
    {"is_not_null", FilterTemplate::IsNotNull},
    {"num_less", FilterTemplate::NumLess},
    {"num_greater", FilterTemplate::NumGreater},
    {"num_between", FilterTemplate::NumBetween},
    {"num_is_zero", FilterTemplate::NumIsZero},
    {"num_is_negative", FilterTemplate::NumIsNegative},
    {"str_contains", FilterTemplate::StrContains},
    {"str_starts", FilterTemplate::StrStarts},
    {"str_ends", FilterTemplate::StrEnds},
    {"str_is_empty", FilterTemplate::StrIsEmpty},
    {"str_regex", FilterTemplate::StrRegex},
    {"date_is_today", FilterTemplate::DateIsToday},
    {"date_is_past", FilterTemplate::DateIsPast},
    {"date_is_future", FilterTemplate::DateIsFuture},
    {"date_is_weekend", FilterTemplate::DateIsWeekend},
    {"date_range", FilterTemplate::DateRange},
};

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_filter_regex(const std::string& pattern,
                                                                                 bool case_sensitive) {
  re2::RE2::Options options;
  // The error text goes back to the caller instead of into RE2's log.
  options.set_log_errors(false);
  // Case is handled by the compiled pattern, not by lower-casing it: lower-casing would change its
  // meaning, for example \D (not a digit) into \d (a digit).
  options.set_case_sensitive(case_sensitive);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) return std::unexpected(fmt::format("invalid regex '{}': {}", pattern, re->error()));
  return re;
}

// True when lower-casing could change the text (an ASCII capital or any non-ASCII byte).
bool may_change_case(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    // Where char is signed, bytes from 0x80 up are negative, and the comparisons below would miss
    // them without this cast.
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || u >= 0x80;
  });
}

std::string lowered_if(std::string_view text, bool lower) {
  if (!lower || !may_change_case(text)) return std::string(text);
  return text_to_lower(text);
}

// White space around the number is ignored, so " 12.5 " reads as 12.5; text that is no number
// gives nullopt, not zero.
std::optional<double> number_of_text(std::string_view text) {
  return read_float_literal(trim_unicode_white_space(text));
}

// The value of a field, or null when the row lacks it or holds Null.
const Value* present_field(const Row& row, std::string_view name, std::size_t& hint) {
  const Value* v = row_get_cached(row, name, hint);
  return (v == nullptr || is_null(*v)) ? nullptr : v;
}

// The text of a value without copying where the value holds it; `scratch` keeps
// a computed text alive.
std::string_view raw_text(const Value* v, std::string& scratch) {
  // A null field reads as empty text. The view returned further down points into *v or into
  // `scratch`, so both must stay unchanged while it is in use.
  if (v == nullptr) return {};
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* d = std::get_if<Date>(v)) return d->text;
  if (const auto* d = std::get_if<DateTime>(v)) return d->text;
  scratch = value_to_text(*v);
  return scratch;
}

// Row-side partner of lowered_if, without a copy where none is needed: "abc-1" comes back as the
// same view, "Abc" is lowered into `scratch` and viewed there.
std::string_view compare_text(std::string_view text, bool lower, std::string& scratch) {
  if (!lower || !may_change_case(text)) return text;
  scratch = text_to_lower(text);
  return scratch;
}

// In these three tests an empty second argument matches any text, the empty one included.
bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The pattern may match anywhere in the text: "b+" is found in "abbc". Matching the whole text
// takes ^ and $ in the pattern.
bool regex_finds(const std::shared_ptr<const re2::RE2>& re, std::string_view text) {
  return re != nullptr && re2::RE2::PartialMatch(text, *re);
}

// The operators whose value is read as a number. == and != are not among them and compare text, so
// a String field "1.0" does not equal the value "1".
bool is_number_op(ClauseOp op) {
  return op == ClauseOp::Lt || op == ClauseOp::Gt || op == ClauseOp::Le || op == ClauseOp::Ge;
}

std::expected<bool, std::string> visual_clause_matches(const PreparedClause& clause, const Row& row,
                                                       const PreparedFilter& filter) {
  const Value* v = present_field(row, clause.field, clause.hint);
  if (v == nullptr) {
    // The two null tests are answered before the null rule is looked at, so they give a result
    // even where nulls are errors.
    if (clause.op == ClauseOp::IsNull) return true;
    if (clause.op == ClauseOp::NotNull) return false;
    if (filter.null_rule == FilterNullRule::Error) {
      return std::unexpected(fmt::format("Field '{}' is null", clause.field));
    }
    if (filter.null_rule == FilterNullRule::Exclude) return false;
  }
  // From here on `v` is null only under the Empty rule.
  switch (clause.op) {
    case ClauseOp::IsNull: return false;
    case ClauseOp::NotNull: return true;
    case ClauseOp::Lt:
    case ClauseOp::Gt:
    case ClauseOp::Le:
    case ClauseOp::Ge: {
      // A null field is not taken as 0, and a value or field that is no number is no error. The
      // clause is just not met, so for such a row both < and >= are false.
      if (v == nullptr || !clause.value_number) return false;
      std::optional<double> field = value_as_f64(*v);
      if (!field) return false;
      double a = *field, b = *clause.value_number;
      switch (clause.op) {
        case ClauseOp::Lt: return a < b;
        case ClauseOp::Gt: return a > b;
        case ClauseOp::Le: return a <= b;
        default: return a >= b;
      }
    }
    default: break;
  }
  std::string scratch;
  std::string_view raw = raw_text(v, scratch);
  // Gets the text before lower-casing, because the compiled pattern already carries the case
  // option.
  if (clause.op == ClauseOp::Regex) return regex_finds(clause.regex, raw);
  std::string lowered;
  std::string_view text = compare_text(raw, !filter.case_sensitive, lowered);
  switch (clause.op) {
    case ClauseOp::Eq: return text == clause.value_text;
    case ClauseOp::Ne: return text != clause.value_text;
    case ClauseOp::Contains: return contains(text, clause.value_text);
    case ClauseOp::Starts: return starts_with(text, clause.value_text);
    case ClauseOp::Ends: return ends_with(text, clause.value_text);
    case ClauseOp::In:
    case ClauseOp::NotIn: {
      // List items were trimmed during preparation but the field's text is not, so a field " a" is
      // not found in the list "a,b".
      bool found = std::ranges::find(clause.in_items, text) != clause.in_items.end();
      return clause.op == ClauseOp::In ? found : !found;
    }
    default: return true;
  }
}

std::expected<bool, std::string> visual_matches(const PreparedCondition& condition, const Row& row,
                                                const PreparedFilter& filter) {
  const auto& clauses = condition.clauses;
  // A visual condition without clauses matches every row.
  if (clauses.empty()) return true;
  // Without null errors no clause can fail, so a clause that cannot change the
  // running result is skipped.
  const bool may_fail = filter.null_rule == FilterNullRule::Error;
  auto first = visual_clause_matches(clauses[0], row, filter);
  if (!first) return first;
  bool result = *first;
  // Clauses combine strictly from left to right, with no precedence of "and" over "or". For "true
  // or false and false" this gives (true or false) and false, which is false, where the usual
  // precedence would give true.
  for (std::size_t i = 1; i < clauses.size(); ++i) {
    // The join is stored on the earlier clause, so the last clause's own setting has no effect.
    bool with_or = clauses[i - 1].joins_with_or;
    // Goes on instead of stopping, as a later "or" can still turn the result: "false and x or
    // true" skips x and ends true. Under the Error rule nothing is skipped, so a null field is
    // reported even when the result is already settled.
    if (!may_fail && (with_or ? result : !result)) continue;
    auto next = visual_clause_matches(clauses[i], row, filter);
    if (!next) return next;
    result = with_or ? (result || *next) : (result && *next);
  }
  return result;
}

// Strict order by day, then second of the day, then nanosecond; equal times are not before each
// other.
bool before(const LocalDateTime& a, const LocalDateTime& b) {
  return std::tie(a.days, a.seconds, a.nanos) < std::tie(b.days, b.seconds, b.nanos);
}

// The current wall-clock time in the process's local time zone, in the form parse_filter_datetime
// gives, so the two can be compared directly.
LocalDateTime filter_local_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  LocalDateTime now;
  // tm_year counts from 1900 and tm_mon from 0.
  now.days = days_from_civil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday))
                 .value_or(0);
  // tm_sec can be 60 in a leap second. The limit keeps the second of the day at 86399 or below (23
  // * 3600 + 59 * 60 + 59).
  now.seconds = t.tm_hour * 3600 + t.tm_min * 60 + std::min(t.tm_sec, 59);
  now.nanos = static_cast<std::int32_t>(ts.tv_nsec);
  return now;
}

// Unlike visual clauses, templates do not consult the null rule and report no error. A missing
// field, a null or an absent "field" parameter leaves `v` null: the number and date kinds are then
// not met, and the text kinds see empty text.
bool template_matches(const PreparedTemplate& t, const Row& row, const PreparedFilter& filter) {
  const Value* v = t.field ? present_field(row, *t.field, t.hint) : nullptr;
  auto number = [&]() -> std::optional<double> { return v ? value_as_f64(*v) : std::nullopt; };
  std::string scratch;
  std::string lowered;
  // The lambdas work only when a case calls them. The views they use point into the two strings
  // above, which therefore live outside the switch.
  auto text = [&]() { return compare_text(raw_text(v, scratch), !filter.case_sensitive, lowered); };
  auto date_time = [&]() { return parse_filter_datetime(raw_text(v, scratch)); };
  switch (t.kind) {
    case FilterTemplate::IsNull: return v == nullptr;
    case FilterTemplate::IsNotNull: return v != nullptr;
    case FilterTemplate::NumLess: {
      auto n = number();
      return n && t.first && *n < *t.first;
    }
    case FilterTemplate::NumGreater: {
      auto n = number();
      return n && t.first && *n > *t.first;
    }
    case FilterTemplate::NumBetween: {
      auto n = number();
      // Both bounds belong to the range. With min 10 and max 5 no number fits, as the bounds are
      // not swapped.
      return n && t.first && t.second && *t.first <= *n && *n <= *t.second;
    }
    case FilterTemplate::NumIsZero: {
      auto n = number();
      return n && *n == 0.0;
    }
    case FilterTemplate::NumIsNegative: {
      auto n = number();
      return n && *n < 0.0;
    }
    case FilterTemplate::StrContains: return contains(text(), t.text);
    case FilterTemplate::StrStarts: return starts_with(text(), t.text);
    case FilterTemplate::StrEnds: return ends_with(text(), t.text);
    // Null, missing and white-space-only fields all count as empty.
    case FilterTemplate::StrIsEmpty: return v == nullptr || trim_unicode_white_space(raw_text(v, scratch)).empty();
    case FilterTemplate::StrRegex: return regex_finds(t.regex, raw_text(v, scratch));
    case FilterTemplate::DateIsToday: {
      auto d = date_time();
      // The clock is read again for each row, so in a run that passes midnight later rows are
      // compared with the new day.
      return d && d->days == filter_local_now().days;
    }
    case FilterTemplate::DateIsPast: {
      auto d = date_time();
      // A value without a time stands for midnight, so today's date already counts as past once
      // the day has begun.
      return d && before(*d, filter_local_now());
    }
    case FilterTemplate::DateIsFuture: {
      auto d = date_time();
      return d && before(filter_local_now(), *d);
    }
    case FilterTemplate::DateIsWeekend: {
      auto d = date_time();
      if (!d) return false;
      unsigned wd = weekday_of(d->days);
      return wd == 0 || wd == 6;
    }
    case FilterTemplate::DateRange: {
      auto d = date_time();
      // Both ends belong to the range. A "to" without a time means the start of that day, so a row
      // from later on the same day falls outside.
      return d && t.from && t.to && !before(*d, *t.from) && !before(*t.to, *d);
    }
  }
  return false;
}

// Null tells an absent parameter from an empty one. The pointer leads into the condition's own
// map, so the condition must outlive it.
const std::string* param(const FilterCondition& c, const char* name) {
  auto it = c.templateParams.find(name);
  return it == c.templateParams.end() ? nullptr : &it->second;
}

// Reads just the parameters its kind uses. A number or date that is absent or unreadable is no
// error here: it leaves the optional empty, and template_matches then matches no row. A pattern
// that does not compile fails the preparation.
std::expected<PreparedTemplate, std::string> prepare_template(const FilterCondition& c, bool case_sensitive) {
  PreparedTemplate t;
  auto named = std::ranges::find(kTemplates, std::string_view(c.templateId), &NamedTemplate::name);
  t.kind = named->kind;  // the name was checked before
  if (const auto* f = param(c, "field")) t.field = *f;
  auto text_param = [&](const char* name) {
    const std::string* p = param(c, name);
    return p ? lowered_if(*p, !case_sensitive) : std::string();
  };
  auto number_param = [&](const char* name) -> std::optional<double> {
    const std::string* p = param(c, name);
    return p ? number_of_text(*p) : std::nullopt;
  };
  auto date_param = [&](const char* name) -> std::optional<LocalDateTime> {
    const std::string* p = param(c, name);
    return p ? parse_filter_datetime(*p) : std::nullopt;
  };
  switch (t.kind) {
    case FilterTemplate::NumLess:
    case FilterTemplate::NumGreater: t.first = number_param("threshold"); break;
    case FilterTemplate::NumBetween:
      t.first = number_param("min");
      t.second = number_param("max");
      break;
    case FilterTemplate::StrContains: t.text = text_param("text"); break;
    case FilterTemplate::StrStarts: t.text = text_param("prefix"); break;
    case FilterTemplate::StrEnds: t.text = text_param("suffix"); break;
    case FilterTemplate::StrRegex: {
      const std::string* p = param(c, "pattern");
      // An absent pattern is compiled as an empty one, which is found in any text.
      auto re = compile_filter_regex(p ? *p : std::string(), case_sensitive);
      if (!re) return std::unexpected(fmt::format("condition '{}': {}", c.label, re.error()));
      t.regex = std::move(*re);
      break;
    }
    case FilterTemplate::DateRange:
      t.from = date_param("from");
      t.to = date_param("to");
      break;
    default: break;
  }
  return t;
}

// The first unknown operator or invalid pattern fails the whole condition. A value that is no
// number under <, >, <= or >= passes, and its clause is then met by no row.
std::expected<std::vector<PreparedClause>, std::string> prepare_clauses(const FilterCondition& c,
                                                                       bool case_sensitive) {
  std::vector<PreparedClause> out;
  out.reserve(c.clauses.size());
  for (const VisualClause& clause : c.clauses) {
    auto op = clause_op_from_name(clause.op);
    if (!op) return std::unexpected(fmt::format("condition '{}': unknown operator '{}'", c.label, clause.op));
    PreparedClause p;
    p.field = clause.field;
    p.op = *op;
    p.joins_with_or = clause_joins_with_or(clause.logic);
    if (is_number_op(p.op)) {
      p.value_number = number_of_text(clause.value);
    } else if (p.op == ClauseOp::In || p.op == ClauseOp::NotIn) {
      std::string_view rest = clause.value;
      // Runs at least once, so an empty value gives a list with one empty item, and "a, b,,c"
      // gives "a", "b", "" and "c". There is no way to quote a comma inside an item.
      while (true) {
        std::size_t comma = rest.find(',');
        p.in_items.push_back(lowered_if(trim_unicode_white_space(rest.substr(0, comma)), !case_sensitive));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (p.op == ClauseOp::Regex) {
      auto re = compile_filter_regex(clause.value, case_sensitive);
      if (!re) return std::unexpected(fmt::format("condition '{}': {}", c.label, re.error()));
      p.regex = std::move(*re);
    } else {
      // Kept with its surrounding white space, unlike the list items above. For is_null and
      // not_null the text is stored but not used.
      p.value_text = lowered_if(clause.value, !case_sensitive);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Reads an unsigned field of 1 to `max_digits` digits at `pos`.
std::optional<unsigned> read_digits(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  std::size_t start = pos;
  unsigned value = 0;
  // Stops after max_digits and leaves further digits to the next read: of "123" with a limit of 2
  // it takes 12, and the separator expected next then fails on "3". The limits used here, 2 and 4,
  // also keep `value` far from overflow.
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

// Moves `pos` on a match and leaves it in place otherwise.
bool read_char(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "Y-m-d", then, when `separator` is set, that character and "H:M:S"; the whole text.
std::optional<LocalDateTime> parse_fixed(std::string_view text, std::optional<char> separator) {
  std::size_t pos = 0;
  // The widths are upper limits, so a month written 1 reads like 01.
  auto year = read_digits(text, pos, 4);
  if (!year || !read_char(text, pos, '-')) return std::nullopt;
  auto month = read_digits(text, pos, 2);
  if (!month || !read_char(text, pos, '-')) return std::nullopt;
  auto day = read_digits(text, pos, 2);
  if (!day) return std::nullopt;
  // Month and day were checked only for their number of digits, so their ranges rest on this
  // call's result.
  auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;
  LocalDateTime out;
  out.days = *days;
  if (separator) {
    if (!read_char(text, pos, *separator)) return std::nullopt;
    auto h = read_digits(text, pos, 2);
    if (!h || !read_char(text, pos, ':')) return std::nullopt;
    auto m = read_digits(text, pos, 2);
    if (!m || !read_char(text, pos, ':')) return std::nullopt;
    auto s = read_digits(text, pos, 2);
    // Seconds stop at 59, so the largest time is 23:59:59, or 86399.
    if (!s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
    out.seconds = static_cast<std::int32_t>(*h * 3600 + *m * 60 + *s);
  }
  // Leftover text is a failure. This lets parse_filter_datetime try one form after another without
  // a bare date being read out of a longer text.
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace

FilterNullRule filter_null_rule(std::string_view null_behavior) {
  if (null_behavior == "error") return FilterNullRule::Error;
  if (null_behavior == "exclude") return FilterNullRule::Exclude;
  return FilterNullRule::Empty;
}

std::optional<ClauseOp> clause_op_from_name(std::string_view name) {
  auto it = std::ranges::find(kClauseOps, name, &NamedOp::name);
  if (it == std::end(kClauseOps)) return std::nullopt;
  return it->op;
}

std::expected<PreparedFilter, std::string> filter_prepare_conditions(const FilterPlan& plan) {
  PreparedFilter out;
  out.case_sensitive = plan.case_sensitive;
  out.null_rule = filter_null_rule(plan.null_behavior);
  out.conditions.reserve(plan.conditions.size());
  for (const FilterCondition& c : plan.conditions) {
    // Has to run before prepare_template, which relies on a known template name.
    if (auto checked = check_filter_condition(c); !checked) return std::unexpected(checked.error());
    PreparedCondition p;
    // An expression is compiled whatever the mode, so a faulty one also fails a visual or template
    // condition, although only code conditions evaluate it.
    if (c.expr) {
      auto tree = expr_node_from_json(c.expr->json);
      if (!tree) return std::unexpected(fmt::format("condition '{}': {}", c.label, tree.error()));
      p.code = compile_expr(*tree);
    }
    if (c.mode == "visual") {
      p.mode = ConditionMode::Visual;
      auto clauses = prepare_clauses(c, plan.case_sensitive);
      if (!clauses) return std::unexpected(clauses.error());
      p.clauses = std::move(*clauses);
    } else if (c.mode == "template") {
      p.mode = ConditionMode::Template;
      auto t = prepare_template(c, plan.case_sensitive);
      if (!t) return std::unexpected(t.error());
      p.templ = std::move(*t);
    } else {
      // Any mode other than "visual" and "template" is treated as code here.
      p.mode = ConditionMode::Code;
    }
    out.conditions.push_back(std::move(p));
  }
  return out;
}

// Must name each field that evaluation looks up: filter_judges_ahead uses this list to leave rows
// that lack one of them to the filter.
void filter_read_fields(UnreadFields& fields, const FilterPlan& plan) {
  for (const FilterCondition& c : plan.conditions) {
    if (c.mode == "code" && c.expr) {
      unread_fields_add_tree(fields, c.expr->json);
    } else if (c.mode == "template") {
      if (const std::string* field = param(c, "field")) unread_fields_add_name(fields, *field);
    } else {
      for (const VisualClause& clause : c.clauses) unread_fields_add_name(fields, clause.field);
    }
  }
}

std::expected<bool, std::string> filter_condition_matches(const PreparedFilter& filter, std::size_t index,
                                                          const Row& row, const Variables* variables) {
  // An index outside the list throws std::out_of_range.
  const PreparedCondition& c = filter.conditions.at(index);
  switch (c.mode) {
    // `variables` is used by code conditions alone; for the other two modes it may be null.
    case ConditionMode::Visual: return visual_matches(c, row, filter);
    case ConditionMode::Template: return template_matches(c.templ, row, filter);
    case ConditionMode::Code: {
      // A code condition without an expression matches no row.
      if (!c.code) return false;
      EvalScope scope;
      scope.add_input(kInputRow, row);
      scope.variables = variables;
      return eval_as_bool(*c.code, scope);
    }
  }
  return false;
}

std::optional<double> value_as_f64(const Value& value) {
  switch (value_kind(value)) {
    case ValueKind::Bool: return std::get<bool>(value) ? 1.0 : 0.0;
    // Integers beyond 2^53 can round: 9007199254740993 is compared as 9007199254740992.
    case ValueKind::Int: return static_cast<double>(std::get<std::int64_t>(value));
    case ValueKind::Float: return std::get<double>(value);
    case ValueKind::Decimal: return decimal_to_double(std::get<Decimal>(value));
    case ValueKind::String: return number_of_text(std::get<std::string>(value));
    default: return std::nullopt;
  }
}

std::optional<LocalDateTime> parse_filter_datetime(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (text.empty()) return std::nullopt;
  // Keeps the clock time as written, so 10:00 at offset +02:00 is compared as 10:00 and not moved
  // to local time. Text without an offset fails here and goes on to the fixed forms.
  if (auto rfc = parse_rfc3339(text)) return rfc->wall;
  if (auto dt = parse_fixed(text, ' ')) return dt;
  if (auto dt = parse_fixed(text, 'T')) return dt;
  return parse_fixed(text, std::nullopt);
}

// A node reached from several branches goes to the last of them, unless "reject" reaches it too,
// in which case no branch owns it. With A reaching {x, z}, B reaching {y, z} and reject reaching
// nothing, A owns {x} and B owns {y, z}.
std::vector<std::set<std::string>> filter_branch_downstream(std::string_view filter_id,
                                                            const std::vector<EdgeLink>& edges,
                                                            const std::vector<FilterCondition>& conditions) {
  std::vector<std::set<std::string>> reached;
  reached.reserve(conditions.size());
  for (const FilterCondition& c : conditions) reached.push_back(downstream_nodes(filter_id, edges, c.id));
  const std::set<std::string> reject = downstream_nodes(filter_id, edges, "reject");

  std::vector<std::set<std::string>> owned(conditions.size());
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    std::set<std::string> later = reject;
    for (std::size_t j = i + 1; j < conditions.size(); ++j) later.insert(reached[j].begin(), reached[j].end());
    std::vector<std::string> shared;
    for (const std::string& id : reached[i]) {
      if (later.contains(id)) shared.push_back(id);
      else owned[i].insert(id);
    }
    // The last branch gets no message, though nodes it shares with "reject" are still left out of
    // its set.
    if (!shared.empty() && i + 1 < conditions.size()) {
      diag_line(fmt::format(
          "[filter {}] ordered: branch '{}' shares downstream node(s) {} with a later branch or reject \u2014 "
          "those cannot be awaited\n",
          filter_id, conditions[i].label, fmt::join(shared, ", ")));
    }
  }
  return owned;
}

std::vector<std::string> format_condition_keys(const std::vector<FilterCondition>& conditions,
                                               const std::map<std::string, std::uint64_t>& counts) {
  std::vector<std::string> out;
  out.reserve(conditions.size());
  for (const FilterCondition& c : conditions) {
    // Looked up by id because labels may repeat: two conditions with the same label each show
    // their own count.
    auto it = counts.find(c.id);
    out.push_back(fmt::format("{}:{}", c.label, it == counts.end() ? 0 : it->second));
  }
  return out;
}

}  // namespace kx
