/*
 * Renders a filter's conditions as the text of a SQL WHERE plus its bind values. Each condition, a
 * list of clauses or an expression tree, is translated from its smallest pieces up into a Part:
 * SQL and an exactness flag. A piece without faithful SQL gives none; AND can drop it and become
 * inexact, OR cannot and fails. All pieces share one Context whose binds are kept in step with the
 * placeholders, so a failed piece must take its binds back. Two independent helpers class column
 * types by dialect and look for an outermost ORDER BY.
 */
#include "nodes/db/pushdown_where.hpp"

#include "connect/sql/sql_lexer.hpp"
#include "engine/text/ascii_text.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "engine/config/filter_plan.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/text/char_class.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/decimal.hpp"

namespace kx {
namespace {

using Class = PushdownColumnClass;

constexpr std::string_view kNoConditions = "the filter has no conditions";
constexpr std::string_view kNotExpressible = "a condition cannot be expressed in SQL with the same meaning";

// A translated part: its SQL and whether it keeps exactly the filter's rows.
struct Part {
  std::string sql;
  // False means the SQL may let through rows the filter rejects, so the filter still has to run on
  // the result. A part must not lose a row the filter keeps.
  bool exact = true;
};
using Partial = std::optional<Part>;

// State of one `pushdown_where` call. It refers to the caller's columns and variables, which must
// outlive it. `first` is the number given to the first placeholder.
struct Context {
  std::vector<Value> binds;
  const PushdownColumns& columns;
  const Variables& variables;
  DialectKind dialect;
  std::uint32_t first;
  bool case_sensitive = true;
};

// Stores the value and returns its placeholder. PostgreSQL's number is `first` plus the binds
// already held: with first 3 and two binds, the next is $5. A `?` is matched by position alone, so
// call this in the order the placeholders appear in the text.
std::string bind(Context& ctx, Value v) {
  const auto n = ctx.first + static_cast<std::uint32_t>(ctx.binds.size());
  ctx.binds.push_back(std::move(v));
  return ctx.dialect == DialectKind::PostgreSql ? fmt::format("${}", n) : std::string("?");
}

// Runs a translation; one that is not expressible leaves no bind behind.
template <class Fn>
Partial guarded(Context& ctx, Fn&& fn) {
  // A leftover value would have no placeholder and would put every later `?` one value out of
  // step.
  const auto mark = ctx.binds.size();
  Partial out = fn();
  if (!out) ctx.binds.resize(mark);
  return out;
}

// `mark` is the bind count before the left side was translated. OR needs both sides, since leaving
// one out loses the rows only that side keeps, and the surviving side's binds go as well. AND can
// do with one side, because dropping the other only lets more rows through. So `x > 5 AND f(y)`
// with an untranslatable f becomes `x > 5`, inexact. The missing side has already removed its own
// binds in `guarded`.
Partial combine(Context& ctx, bool is_or, Partial left, std::size_t mark, Partial right) {
  if (is_or) {
    if (!left || !right) {
      ctx.binds.resize(mark);
      return std::nullopt;
    }
    return Part{fmt::format("({} OR {})", left->sql, right->sql), left->exact && right->exact};
  }
  if (left && right) return Part{fmt::format("({} AND {})", left->sql, right->sql), left->exact && right->exact};
  if (left) return Part{left->sql, false};
  if (right) return Part{right->sql, false};
  return std::nullopt;
}

bool is_text_class(Class c) { return c == Class::TextColumn || c == Class::LooseTextColumn || c == Class::SqliteTextColumn; }

// Other databases may match text more loosely, for example by ignoring case, and so return extra
// rows.
bool text_exact(const Context& ctx, Class c) {
  return ctx.dialect == DialectKind::PostgreSql && c == Class::TextColumn;
}

// The backslash counts too, being the default LIKE escape in PostgreSQL and MySQL.
bool has_no_like_wildcards(std::string_view text) { return text.find_first_of("%_\\") == std::string_view::npos; }

// An unknown column and an unusable one look the same to callers: neither can be translated.
std::optional<Class> column_class(const Context& ctx, const std::string& name) {
  auto it = ctx.columns.find(name);
  if (it == ctx.columns.end() || it->second == Class::UnusableColumn) return std::nullopt;
  return it->second;
}

std::string quoted(const Context& ctx, std::string_view name) { return quote_identifier(ctx.dialect, name); }

// The column an expression names.
std::optional<std::pair<std::string, Class>> expr_column(const Context& ctx, const ExprNode& e) {
  const std::string* field = nullptr;
  if (const auto* f = std::get_if<ExprNode::FieldRef>(&e.kind)) {
    if (f->input.size() >= 2 && f->input.starts_with("__")) return std::nullopt;
    field = &f->field;
  } else if (const auto* d = std::get_if<ExprNode::DirectFieldRef>(&e.kind)) {
    field = &d->field;
  } else {
    return std::nullopt;
  }
  auto c = column_class(ctx, *field);
  if (!c) return std::nullopt;
  return std::pair{*field, *c};
}

// The value an expression stands for: a literal, or var("name").
std::optional<Value> expr_value(const Context& ctx, const ExprNode& e) {
  if (const auto* lit = std::get_if<ExprNode::Literal>(&e.kind)) return literal_to_value(lit->value);
  const auto* call = std::get_if<ExprNode::FunctionCall>(&e.kind);
  if (!call || text_to_lower(call->name) != "var" || call->args.empty()) return std::nullopt;
  const auto* name = std::get_if<ExprNode::Literal>(&call->args[0].kind);
  if (!name || !std::holds_alternative<std::string>(name->value)) return std::nullopt;
  auto it = ctx.variables.find(std::get<std::string>(name->value));
  // An undefined variable is Null, not a failure: `comparison` turns it into 1=0, while
  // `like_call` refuses it because it is not a string.
  if (it == ctx.variables.end()) return Value(Null{});
  return it->second;
}

std::optional<Decimal> exact_number(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return decimal_from_int(*i);
  // NaN and the infinities give none, which makes the comparison untranslatable.
  if (const auto* f = std::get_if<double>(&v)) return std::isfinite(*f) ? decimal_from_double(*f) : std::nullopt;
  if (const auto* d = std::get_if<Decimal>(&v)) return *d;
  return std::nullopt;
}

// Accepts only ten characters shaped YYYY-MM-DD that name a real day. The shape is checked first
// so that the number parsing cannot stop early, then the calendar: 2024-02-29 comes back
// unchanged, 2023-02-29 gives none, and so does a date with a time behind it.
std::optional<std::string> date_text(const Value& v) {
  const std::string* text = nullptr;
  if (const auto* s = std::get_if<std::string>(&v)) text = s;
  if (const auto* d = std::get_if<Date>(&v)) text = &d->text;
  if (!text || text->size() != 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? (*text)[i] != '-' : !std::isdigit(static_cast<unsigned char>((*text)[i]))) return std::nullopt;
  }
  int y = 0;
  unsigned m = 0, d = 0;
  std::from_chars(text->data(), text->data() + 4, y);
  std::from_chars(text->data() + 5, text->data() + 7, m);
  std::from_chars(text->data() + 8, text->data() + 10, d);
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return *text;
}

// Expects the column on the left; callers mirror the operator otherwise. The column's class
// decides which operators and value types have a translation.
Partial comparison(Context& ctx, BinaryOperator op, const std::string& name, Class cls, const Value& value) {
  // Comparing with Null keeps no row under any operator; the constant needs no bind.
  if (is_null(value)) return Part{"1=0", true};
  const char* op_text = op == BinaryOperator::EQ ? "=" : op == BinaryOperator::NE ? "<>" : op == BinaryOperator::LT ? "<"
                        : op == BinaryOperator::LTE ? "<=" : op == BinaryOperator::GT ? ">" : ">=";
  const bool ordering = op == BinaryOperator::LT || op == BinaryOperator::LTE || op == BinaryOperator::GT ||
                        op == BinaryOperator::GTE;
  const std::string col = quoted(ctx, name);
  switch (cls) {
    case Class::IntegerColumn:
    case Class::RealColumn: {
      auto number = exact_number(value);
      if (!number) return std::nullopt;
      // SQLite has no decimal storage type, so integers and doubles are bound as they came;
      // elsewhere the number goes as a Decimal.
      const bool as_is = ctx.dialect == DialectKind::Sqlite &&
                         (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value));
      return Part{fmt::format("{} {} {}", col, op_text, bind(ctx, as_is ? value : Value(*number))), true};
    }
    case Class::TextColumn:
    case Class::LooseTextColumn: {
      const auto* text = std::get_if<std::string>(&value);
      // Ordering is refused because the order of text depends on the column's collation.
      if (!text || ordering) return std::nullopt;
      if (op == BinaryOperator::EQ) {
        return Part{fmt::format("{} = {}", col, bind(ctx, value)), cls == Class::TextColumn};
      }
      // A loose column may hold 'a' and 'A' to be equal, so `<>` would drop a row the filter
      // keeps. Extra rows can be filtered out later, lost ones cannot come back; hence `=` is
      // allowed there as inexact and `<>` is not.
      if (cls == Class::TextColumn && ctx.dialect == DialectKind::PostgreSql) {
        return Part{fmt::format("{} <> {}", col, bind(ctx, value)), true};
      }
      return std::nullopt;
    }
    case Class::DateColumn: {
      auto text = date_text(value);
      if (!text) return std::nullopt;
      return Part{fmt::format("{} {} CAST({} AS DATE)", col, op_text, bind(ctx, Value(*text))), true};
    }
    case Class::TimestampColumn: {
      // Equality with a bare day has no translation here; only the four ordering operators go on.
      if (!ordering) return std::nullopt;
      auto text = date_text(value);
      if (!text) return std::nullopt;
      // Against midnight of the day: "<" and ">=" keep exactly; "<=" and ">" widen to the whole day.
      const char* widened = op == BinaryOperator::LT ? "<" : op == BinaryOperator::LTE ? "<=" : ">=";
      const bool exact = op == BinaryOperator::LT || op == BinaryOperator::GTE;
      return Part{fmt::format("{} {} CAST({} AS DATE)", col, widened, bind(ctx, Value(*text))), exact};
    }
    case Class::BooleanColumn:
      if ((op != BinaryOperator::EQ && op != BinaryOperator::NE) || !std::holds_alternative<bool>(value))
        return std::nullopt;
      return Part{fmt::format("{} {} {}", col, op_text, bind(ctx, value)), true};
    case Class::SqliteTextColumn:
      // Unlike the other text classes, this one takes the ordering operators too, but only against
      // a string.
      if (!std::holds_alternative<std::string>(value)) return std::nullopt;
      return Part{fmt::format("{} {} {}", col, op_text, bind(ctx, value)), true};
    default: return std::nullopt;
  }
}

// Swaps the sides of a comparison: `5 < x` is rendered as `x > 5`. Equality and inequality read
// the same both ways.
BinaryOperator mirrored(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::LT: return BinaryOperator::GT;
    case BinaryOperator::LTE: return BinaryOperator::GTE;
    case BinaryOperator::GT: return BinaryOperator::LT;
    case BinaryOperator::GTE: return BinaryOperator::LTE;
    default: return op;
  }
}

Partial expr_sql(Context& ctx, const ExprNode& e);

// The first argument must be a text column and the second a string known now, as a literal or
// variable; the pattern is bound, never written into the SQL.
Partial like_call(Context& ctx, const ExprNode::FunctionCall& call) {
  const std::string& fn = call.name;
  if ((fn != "like" && fn != "contains" && fn != "ends_with" && fn != "starts_with") || call.args.size() < 2)
    return std::nullopt;
  auto column = expr_column(ctx, call.args[0]);
  if (!column || !is_text_class(column->second)) return std::nullopt;
  auto value = expr_value(ctx, call.args[1]);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  const std::string& text = std::get<std::string>(*value);
  std::string pattern;
  if (fn == "like") {
    // `like` keeps % and _ as wildcards, but a backslash could be read as an escape by one side
    // only.
    if (text.find('\\') != std::string::npos) return std::nullopt;
    pattern = text;
  } else {
    // The other three look for literal text, so a value such as "a_b" is refused: in a pattern its
    // underscore would match any character.
    if (!has_no_like_wildcards(text)) return std::nullopt;
    pattern = fn == "contains" ? "%" + text + "%" : fn == "ends_with" ? "%" + text : text + "%";
  }
  return Part{fmt::format("{} LIKE {}", quoted(ctx, column->first), bind(ctx, Value(std::move(pattern)))),
              text_exact(ctx, column->second)};
}

// Can fail after binding values, so it is to be called through `expr_sql`, which takes them back.
Partial expr_sql_unguarded(Context& ctx, const ExprNode& e) {
  if (const auto* lit = std::get_if<ExprNode::Literal>(&e.kind)) {
    const bool* b = std::get_if<bool>(&lit->value);
    if (b && *b) return Part{"1=1", true};
    return std::nullopt;
  }
  if (std::holds_alternative<ExprNode::FieldRef>(e.kind) || std::holds_alternative<ExprNode::DirectFieldRef>(e.kind)) {
    auto column = expr_column(ctx, e);
    if (!column || column->second != Class::BooleanColumn) return std::nullopt;
    // IS TRUE gives false for a NULL column where the bare column would give NULL, so a NOT around
    // it yields true.
    return Part{fmt::format("{} IS TRUE", quoted(ctx, column->first)), true};
  }
  if (const auto* b = std::get_if<ExprNode::BinaryOp>(&e.kind)) {
    if (b->op == BinaryOperator::AND || b->op == BinaryOperator::OR) {
      // Taken before the left side, so that a failed OR can remove that side's binds as well.
      const auto mark = ctx.binds.size();
      Partial left = expr_sql(ctx, *b->left);
      Partial right = expr_sql(ctx, *b->right);
      return combine(ctx, b->op == BinaryOperator::OR, std::move(left), mark, std::move(right));
    }
    const bool compares = b->op == BinaryOperator::EQ || b->op == BinaryOperator::NE || b->op == BinaryOperator::LT ||
                          b->op == BinaryOperator::LTE || b->op == BinaryOperator::GT || b->op == BinaryOperator::GTE;
    if (!compares) return std::nullopt;
    if (auto column = expr_column(ctx, *b->left)) {
      if (auto value = expr_value(ctx, *b->right)) return comparison(ctx, b->op, column->first, column->second, *value);
    }
    // Reached when the left side is no column or the right side no value. Two columns compared
    // with each other end up untranslated.
    if (auto value = expr_value(ctx, *b->left)) {
      if (auto column = expr_column(ctx, *b->right)) {
        return comparison(ctx, mirrored(b->op), column->first, column->second, *value);
      }
    }
    return std::nullopt;
  }
  if (const auto* u = std::get_if<ExprNode::UnaryOp>(&e.kind)) {
    if (u->op != UnaryOperator::NOT) return std::nullopt;
    Partial inner = expr_sql(ctx, *u->expr);
    // An inexact part keeps too many rows, so its negation would keep too few. `NOT (a AND b)`
    // with b untranslatable must not become `NOT (a)`: that loses the rows where a holds and b
    // does not.
    if (!inner || !inner->exact) return std::nullopt;
    return Part{fmt::format("NOT ({})", inner->sql), true};
  }
  if (const auto* call = std::get_if<ExprNode::FunctionCall>(&e.kind)) return like_call(ctx, *call);
  if (const auto* n = std::get_if<ExprNode::IsNull>(&e.kind)) {
    if (auto column = expr_column(ctx, *n->expr)) return Part{quoted(ctx, column->first) + " IS NULL", true};
    return std::nullopt;
  }
  if (const auto* n = std::get_if<ExprNode::IsNotNull>(&e.kind)) {
    if (auto column = expr_column(ctx, *n->expr)) return Part{quoted(ctx, column->first) + " IS NOT NULL", true};
  }
  return std::nullopt;
}

Partial expr_sql(Context& ctx, const ExprNode& e) {
  return guarded(ctx, [&] { return expr_sql_unguarded(ctx, e); });
}

// The whole trimmed text must be a finite number: " 12 " gives 12, while "12a", an empty text and
// "inf" give none.
std::optional<Decimal> clause_number(std::string_view value) {
  value = trim_unicode_white_space(value);
  double d = 0;
  auto r = std::from_chars(value.data(), value.data() + value.size(), d);
  if (r.ec != std::errc() || r.ptr != value.data() + value.size() || !std::isfinite(d)) return std::nullopt;
  return decimal_from_double(d);
}

// Translates one visual clause; like its expression counterpart it relies on `guarded` to clean
// up. The null tests work for every usable class, the rest depends on the column.
Partial clause_sql_unguarded(Context& ctx, const Clausola& c) {
  auto cls = column_class(ctx, c.field);
  if (!cls) return std::nullopt;
  const std::string col = quoted(ctx, c.field);
  const std::string& op = c.op;
  if (op == "is_null") return Part{col + " IS NULL", true};
  if (op == "not_null") return Part{col + " IS NOT NULL", true};
  if (op == "<" || op == ">" || op == "<=" || op == ">=") {
    if (*cls != Class::IntegerColumn) return std::nullopt;
    auto number = clause_number(c.value);
    if (!number) return std::nullopt;
    return Part{fmt::format("{} {} {}", col, op, bind(ctx, Value(*number))), true};
  }
  // A filter that ignores case has no text translation here, so its text clauses count as
  // untranslatable.
  if (!is_text_class(*cls) || !ctx.case_sensitive) return std::nullopt;
  const bool exact = text_exact(ctx, *cls);
  if (op == "==") return Part{fmt::format("{} = {}", col, bind(ctx, Value(c.value))), exact};
  if (op == "in") {
    std::string list;
    std::string_view rest = c.value;
    // Splits at commas and trims each item, binding one value apiece: "a, b" becomes two
    // placeholders holding "a" and "b". An empty text still gives one placeholder with an empty
    // string, so the list is never `IN ()`.
    for (;;) {
      const auto comma = rest.find(',');
      if (!list.empty()) list += ", ";
      list += bind(ctx, Value(std::string(trim_unicode_white_space(rest.substr(0, comma)))));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return Part{fmt::format("{} IN ({})", col, list), exact};
  }
  if (op == "starts" || op == "ends" || op == "contains") {
    // An empty text would make a pattern matching every non-null value, so it is left to the
    // filter.
    if (c.value.empty() || !has_no_like_wildcards(c.value)) return std::nullopt;
    std::string pattern = op == "starts" ? c.value + "%" : op == "ends" ? "%" + c.value : "%" + c.value + "%";
    return Part{fmt::format("{} LIKE {}", col, bind(ctx, Value(std::move(pattern)))), exact};
  }
  return std::nullopt;
}

Partial condition_sql(Context& ctx, const Condizione& cond, const PushdownCfg& cfg) {
  if (cond.mode == "code" && cond.expr) {
    auto tree = expr_node_from_json(cond.expr->json);
    if (!tree) return std::nullopt;
    return expr_sql(ctx, *tree);
  }
  // Clauses are translated only when nulls are excluded, since a SQL comparison with NULL does not
  // keep the row either.
  if (cond.mode != "visual" || cfg.null_behavior != "exclude" || cond.clauses.empty()) return std::nullopt;
  // The running result holds every bind added since `start`.
  const auto start = ctx.binds.size();
  Partial running = guarded(ctx, [&] { return clause_sql_unguarded(ctx, cond.clauses[0]); });
  for (std::size_t i = 1; i < cond.clauses.size(); ++i) {
    const bool is_or = clause_joins_with_or(cond.clauses[i - 1].logic);
    Partial next = guarded(ctx, [&] { return clause_sql_unguarded(ctx, cond.clauses[i]); });
    // Clauses fold strictly left to right, without AND binding tighter: a OR b AND c gives `((a OR
    // b) AND c)`. Each clause's `logic` joins it to the next one. If a is untranslatable, the OR
    // fails and clears the binds back to `start`, yet the AND that follows still yields c alone,
    // inexact.
    running = combine(ctx, is_or, std::move(running), start, std::move(next));
  }
  return running;
}

}  // namespace

// Conditions are alternatives joined by OR, so one that cannot be translated fails the whole call.
// The result is exact only if every condition is. With several conditions the text is a bare OR
// chain without outer parentheses, which matters when it is placed next to an AND.
std::expected<PushdownWhere, std::string> pushdown_where(const PushdownCfg& cfg, DialectKind dialect,
                                                         const PushdownColumns& columns, const Variables& variables,
                                                         std::uint32_t first_placeholder) {
  if (cfg.conditions.empty()) return std::unexpected(std::string(kNoConditions));
  Context ctx{{}, columns, variables, dialect, first_placeholder, cfg.case_sensitive};
  std::string sql;
  bool exact = true;
  for (const Condizione& cond : cfg.conditions) {
    Partial part = condition_sql(ctx, cond, cfg);
    if (!part) return std::unexpected(std::string(kNotExpressible));
    if (!sql.empty()) sql += " OR ";
    sql += part->sql;
    exact = exact && part->exact;
  }
  return PushdownWhere{std::move(sql), std::move(ctx.binds), exact};
}

// Tracks parenthesis depth over the lexer's tokens, so the ORDER BY of a subquery or an OVER
// clause is ignored: `rank() over (order by x)` alone gives false.
bool query_has_order_by(std::string_view sql, SqlSyntax syntax) {
  long depth = 0;
  bool after_order = false;  // the last word at depth 0 was ORDER
  for (std::size_t pos = 0; pos < sql.size();) {
    const SqlToken token = sql_next_token(syntax, sql, pos);
    const std::string_view text = sql.substr(pos, token.end - pos);
    pos = token.end;
    // Skipped without touching `after_order`, so ORDER and BY are still a pair with a comment or
    // line break between them.
    if (token.kind == SqlTokenKind::Space || token.kind == SqlTokenKind::Comment) continue;
    if (token.kind == SqlTokenKind::Other && text == "(") ++depth;
    if (token.kind == SqlTokenKind::Other && text == ")") --depth;
    if (depth == 0 && token.kind == SqlTokenKind::Word) {
      // "by" need not end a word, and "orderby" counts too: a false "sorts" only
      // keeps the filter outside the query.
      const std::string word = text_to_lower(text);
      if (after_order && word.starts_with("by")) return true;
      if (word.starts_with("orderby")) return true;
      after_order = word == "order";
    } else {
      // Any other token, or a word inside parentheses, breaks the pair.
      after_order = false;
    }
  }
  return false;
}

// Maps a declared type name to the class that decides which comparisons `comparison` and the
// clauses may translate. An unrecognised name is unusable, which keeps its column out of the SQL
// altogether.
PushdownColumnClass classify_column_type(DialectKind dialect, std::string_view type_name) {
  std::string name(trim_unicode_white_space(text_to_upper(type_name)));
  auto in = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (name == n) return true;
    }
    return false;
  };
  if (dialect == DialectKind::Sqlite) {
    auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
    // SQLite accepts free-form type names, so these are substring tests and their order counts:
    // INT is tried first, as in SQLite's own affinity rules, and VARCHAR(20) is found by its CHAR.
    if (has("INT")) return Class::IntegerColumn;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return Class::SqliteTextColumn;
    if (has("REAL") || has("FLOA") || has("DOUB")) return Class::RealColumn;
    if (has("NUMERIC") || has("DECIMAL")) return Class::RealColumn;
    // SQLite has no date type, so these columns are compared as text.
    if (has("DATE") || has("TIME")) return Class::SqliteTextColumn;
    return Class::UnusableColumn;
  }
  if (dialect == DialectKind::MySql) {
    if (name == " UNSIGNED") return Class::UnusableColumn;
    while (name.ends_with(" UNSIGNED")) name.resize(name.size() - 9);
    if (in({"INT", "TINYINT", "SMALLINT", "MEDIUMINT", "INTEGER", "BIGINT"})) return Class::IntegerColumn;
    if (in({"REAL", "FLOAT", "DOUBLE", "DECIMAL", "NUMERIC"})) return Class::RealColumn;
    if (in({"CHAR", "TEXT", "VARCHAR", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT"})) return Class::LooseTextColumn;
    if (name == "DATE") return Class::DateColumn;
    if (in({"DATETIME", "TIMESTAMP"})) return Class::TimestampColumn;
    if (in({"BOOL", "BOOLEAN"})) return Class::BooleanColumn;
    return Class::UnusableColumn;
  }
  // Names must match whole from here on: VARCHAR is text, but VARCHAR(20) or TIMESTAMPTZ falls
  // through to unusable.
  if (in({"INT2", "INT4", "INT8", "SMALLINT", "INTEGER", "BIGINT"})) return Class::IntegerColumn;
  if (in({"REAL", "FLOAT4", "FLOAT8", "NUMERIC", "DECIMAL", "DOUBLE PRECISION"})) return Class::RealColumn;
  if (in({"TEXT", "NAME", "VARCHAR", "CHARACTER VARYING"})) return Class::TextColumn;
  // PostgreSQL pads CHAR with blanks and CITEXT ignores case, so equality can match more than the
  // same text.
  if (in({"CHAR", "BPCHAR", "CITEXT", "CHARACTER"})) return Class::LooseTextColumn;
  if (name == "DATE") return Class::DateColumn;
  if (name == "TIMESTAMP") return Class::TimestampColumn;
  if (in({"BOOL", "BOOLEAN"})) return Class::BooleanColumn;
  return Class::UnusableColumn;
}

}  // namespace kx
