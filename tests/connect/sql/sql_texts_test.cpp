// Key conditions, MERGE texts, custom statements, placeholders, write-mode refusals and
// the small value texts of the writers.
#include <gtest/gtest.h>

#include "connect/sql/json_bind_text.hpp"
#include "connect/sql/key_conditions.hpp"
#include "connect/sql/sql_script.hpp"
#include "connect/sql/sql_statement_helpers.hpp"

namespace kx {
namespace sql_texts_test {

// The two name formatters handed to key_condition_sql: one leaves a name as it is, the other puts
// it in backticks as MySQL does.
std::string same(std::string_view n) { return std::string(n); }
std::string tick(std::string_view n) { return "`" + std::string(n) + "`"; }

// Owns the object that its entries point into, so a row must be a named variable that outlives
// every use of entries(). Changing the object after the call can leave the pointers dangling.
struct JsonRow {
  Json object;
  std::vector<RowEntry> entries() const {
    std::vector<RowEntry> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(it.key(), &it.value());
    return out;
  }
};

TEST(KeyConditionSql, Table) {
  JsonRow row{Json::parse(R"({"a": 1, "b": "x", "name": "n"})")};
  using Conds = std::optional<std::vector<DbKeyCondition>>;
  using Fns = std::optional<std::vector<DbColumnFunction>>;
  // One call and its expected condition. `qm` chooses between ? and numbered placeholders, `first`
  // is the number of the first one, and `binds` counts the values to be sent, which can be fewer
  // than the keys.
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    Conds conds;
    Fns fns;
    bool qm;
    std::uint64_t first;
    NameFormatter fmt;
    const char* where;
    std::size_t binds;
  } cases[] = {
      {"plain AND, numbered", {"a", "b"}, std::nullopt, std::nullopt, false, 1, same, "a = $1 AND b = $2", 2},
      {"numbering continues", {"a"}, std::nullopt, std::nullopt, false, 3, same, "a = $3", 1},
      {"logic of the later field", {"a", "b"}, Conds{{{"a", ">=", "OR"}, {"b", "!=", " or "}}}, std::nullopt, true, 1,
       same, "a >= ? OR b <> ?", 2},
      {"is null takes no value", {"a"}, Conds{{{"a", " is null ", "AND"}}}, std::nullopt, false, 1, same, "a IS NULL",
       0},
      {"function with value", {"b"}, std::nullopt, Fns{{{"b", "UPPER($VALUE)"}}}, false, 1, same, "b = UPPER($1)", 1},
      {"function without value", {"missing"}, std::nullopt, Fns{{{"missing", "CURRENT_DATE"}}}, true, 1, same,
       "missing = CURRENT_DATE", 0},
      {"mysql names", {"a", "b"}, std::nullopt, std::nullopt, true, 1, tick, "`a` = ? AND `b` = ?", 2},
  };
  for (const auto& c : cases) {
    // Operators and logic words are trimmed and brought to one form: "!=" comes out as <> and " or
    // " as OR. With `first` at 3 the only key becomes $3, which leaves $1 and $2 to values placed
    // earlier in the statement. The field "missing" is not in the row, yet passes, because its
    // function has no $VALUE and so reads nothing from the row.
    auto got = key_condition_sql(c.keys, c.conds, row.entries(), c.fns, c.qm, c.first, c.fmt);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(got->where, c.where) << c.name;
    EXPECT_EQ(got->binds.size(), c.binds) << c.name;
  }
  // Without a key there would be no WHERE to limit the statement, so an empty list is an error and
  // not an empty condition.
  EXPECT_EQ(key_condition_sql({}, std::nullopt, row.entries(), std::nullopt, true, 1, same).error(),
            "UPDATE/DELETE need at least one key column (WHERE)");
  // Unlike "missing" above, this key has no function, so it needs a value from the row.
  EXPECT_EQ(key_condition_sql({"zz"}, std::nullopt, row.entries(), std::nullopt, true, 1, same).error(),
            "key field 'zz' is missing in the row");
  // The message shows the operator after trimming and upper-casing.
  EXPECT_EQ(key_condition_sql({"a"}, Conds{{{"a", " between ", "AND"}}}, row.entries(), std::nullopt, true, 1, same)
                .error(),
            "key operator 'BETWEEN' is not supported");
}

TEST(MergeTexts, PostgresStatementAndUnwrappedSource) {
  JsonRow row{Json::parse(R"({"id": 7, "amount": {"$kx_decimal": "12.50"}, "doc": {"$kx_json": "{\"k\":1}"}})")};
  // The row travels as one JSON parameter, $1, and PostgreSQL turns it into typed columns through
  // the table's own row type. The key column is inserted but left out of the UPDATE list, as the
  // match already made it equal.
  auto m = pg_merge_sql("sales.t", row.entries(), {"id"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->sql,
            "MERGE INTO sales.t AS target USING (SELECT * FROM jsonb_populate_record(NULL::sales.t, $1)) AS source ON "
            "(target.id = source.id) WHEN NOT MATCHED THEN INSERT (id, amount, doc) VALUES (source.id, source.amount, "
            "source.doc) WHEN MATCHED THEN UPDATE SET amount = source.amount, doc = source.doc");
  // Both wrappers are opened: the decimal text becomes a JSON number, which drops the last zero of
  // 12.50, and the JSON text becomes a nested object.
  EXPECT_EQ(m->source.dump(), R"({"id":7,"amount":12.5,"doc":{"k":1}})");
  JsonRow keys_only{Json::parse(R"({"id": 1})")};
  // With nothing but the key in the row there is no column to update, so the WHEN MATCHED branch
  // is left out. The blank condition counts as none and the keys are used instead.
  auto k = pg_merge_sql("t", keys_only.entries(), {"id"}, std::nullopt, std::string("  "));
  EXPECT_EQ(k->sql.find("WHEN MATCHED"), std::string::npos);
  // The same blank condition without keys leaves nothing to match on.
  EXPECT_EQ(pg_merge_sql("t", keys_only.entries(), {}, std::nullopt, std::string(" ")).error(),
            "MERGE needs a condition or at least one key column");
  // The function is applied once, in the select list. The update and insert parts then read
  // source.amount, which is already rounded.
  auto parts = merge_clause(row.entries(), {"id"}, std::optional<std::vector<DbColumnFunction>>{{{"amount", "ROUND($VALUE)"}}},
                            std::nullopt, true);
  EXPECT_EQ(parts->select_list, "? AS id, ROUND(?) AS amount, ? AS doc");
  EXPECT_EQ(parts->update_set, "amount = source.amount, doc = source.doc");
  EXPECT_EQ(parts->insert_values, "source.id, source.amount, source.doc");
  EXPECT_EQ(parts->binds.size(), 3u);
}

TEST(PrepareCustomSql, Table) {
  // One input with its text and bind order in both placeholder styles; the two field lists differ
  // when a field is used twice.
  struct Case {
    const char* in;
    const char* numbered;
    const char* question;
    std::vector<std::string> numbered_fields, question_fields;
  } cases[] = {
      {" INSERT INTO t VALUES ({a}, {b}, {a});; ", "INSERT INTO t VALUES ($1, $2, $1)", "INSERT INTO t VALUES (?, ?, ?)",
       {"a", "b"}, {"a", "b", "a"}},
      {"SELECT '{x' || \"{y}\" -- {z}\n/* {w} */ , {v}, { 1}", "SELECT '{x' || \"{y}\" -- {z}\n/* {w} */ , $1, { 1}",
       "SELECT '{x' || \"{y}\" -- {z}\n/* {w} */ , ?, { 1}", {"v"}, {"v"}},
      {"BEGIN x := {a}; END;", "BEGIN x := $1; END;", "BEGIN x := ?; END;", {"a"}, {"a"}},
      {";;;", "", "", {}, {}},
  };
  for (const auto& c : cases) {
    // In the first case {a} occurs twice: the numbered text reuses $1 and binds a, b, while the
    // question text needs a value for each mark and binds a, b, a. Braces in double quotes or
    // comments stay as they are, and { 1} is not taken as a field. Trailing semicolons go, except
    // after the END of a block, where the last one belongs to the statement.
    auto p = prepare_custom_sql(c.in);
    ASSERT_TRUE(p.has_value()) << c.in;
    EXPECT_EQ(p->numbered_sql, c.numbered);
    EXPECT_EQ(p->question_sql, c.question);
    EXPECT_EQ(p->numbered_fields, c.numbered_fields);
    EXPECT_EQ(p->question_fields, c.question_fields);
  }
  // White space alone is an error, while ";;;" above passes and gives an empty statement.
  EXPECT_EQ(prepare_custom_sql("  \n").error(), "custom SQL is empty: write the statement in the Query tab");
  // A complete {city} within single quotes is refused, because a placeholder there would be plain
  // text to the server. The unclosed '{x' in the table above is left alone.
  EXPECT_EQ(prepare_custom_sql("SELECT * FROM t WHERE c = '{city}'").error(),
            "custom SQL: {city} is inside quotes: write {city} without quotes (the value is passed as a parameter)");
}

TEST(WriteChecks, ModesAndKeyConditionsRefused) {
  EXPECT_TRUE(check_write_mode("merge", "postgresql").has_value());
  EXPECT_TRUE(check_write_mode("merge", "oracle").has_value());
  // Modes are compared exactly, so a capital letter is enough to be refused.
  EXPECT_EQ(check_write_mode("Insert", "postgresql").error(),
            "unknown write mode 'Insert' (expected insert, upsert, update, delete, truncate_insert, merge)");
  EXPECT_EQ(check_write_mode("merge", "mysql").error(),
            "MERGE is not available on MySQL: use UPSERT (insert or update on the key)");
  EXPECT_EQ(check_write_mode("merge", "sqlite").error(),
            "MERGE is not available on SQLite: use UPSERT (insert or update on the key)");
  using C = std::vector<DbKeyCondition>;
  // Operator and logic pass in lower case and with blanks around them, in line with the clean-up
  // in key_condition_sql.
  EXPECT_TRUE(check_key_conditions("update", C{{"a", "like", " or "}}).has_value());
  EXPECT_EQ(check_key_conditions("update", C{{"a", "=", "xor"}}).error(), "key logic 'xor' is not supported (AND or OR)");
  // The limit depends on the mode: the operator that is refused here for upsert is allowed for
  // UPDATE and DELETE.
  EXPECT_EQ(check_key_conditions("upsert", C{{"a", ">", "AND"}}).error(),
            "UPSERT matches rows on the key columns with '=' and AND: operator '>' / 'AND' on 'a' is only for UPDATE "
            "and DELETE");
  // The '=' is fine, so OR alone causes the refusal. The message starts with the mode in capitals,
  // five letters here.
  EXPECT_EQ(check_key_conditions("merge", C{{"k", "=", "OR"}}).error().substr(0, 5), "MERGE");
}

TEST(ValuePlaceholders, FunctionsAndNumbering) {
  Json a = 1, b = 2, c = 3;
  std::vector<RowEntry> entries = {{"a", &a}, {"b", &b}, {"c", &c}};
  std::optional<std::vector<DbColumnFunction>> fns{{{"b", "NOW()"}, {"c", "lower($VALUE) || $VALUE"}}};
  // Numbering starts at 4 and moves on only for fields that bind a value: a takes $4, NOW() takes
  // none, and c takes $5, used at both places of $VALUE.
  auto items = sql_value_placeholders(entries, fns, false, 4);
  EXPECT_EQ(items[0].expr, "$4");
  EXPECT_EQ(items[1].expr, "NOW()");
  // A null pointer marks an item that has no value to bind.
  EXPECT_EQ(items[1].bound_value, nullptr);
  EXPECT_EQ(items[2].expr, "lower($5) || $5");
  // A question mark cannot point back to an earlier value, so one field yields two marks.
  EXPECT_EQ(sql_value_placeholders(entries, fns, true, 1)[2].expr, "lower(?) || ?");
}

TEST(ValueTexts, JsonBindTextAndRawDecimals) {
  // A JSON null gives no text at all, which is kept apart from an empty text.
  EXPECT_EQ(json_bind_text(nullptr), std::nullopt);
  EXPECT_EQ(json_bind_text(""), "");
  // The marker counts only when its value is a string, and the digits then stay exactly as
  // written. With a number inside, the object is treated as ordinary JSON and written out whole.
  EXPECT_EQ(json_bind_text(Json::parse(R"({"$kx_decimal":"12.50"})")), "12.50");
  EXPECT_EQ(json_bind_text(Json::parse(R"({"$kx_decimal":12.5})")), R"({"$kx_decimal":12.5})");
  EXPECT_EQ(json_bind_text(Json::parse("[1,2]")), "[1,2]");
  EXPECT_EQ(json_bind_text(true), "true");
  std::string out;
  // The digits of p are copied, so 1.10 keeps its zero. The object in q has a second key and is
  // therefore no marker.
  write_json_raw_decimals(Json::parse(R"([{"p":{"$kx_decimal":"1.10"},"q":{"$kx_decimal":"x","y":1}}])"), out);
  EXPECT_EQ(out, R"([{"p":1.10,"q":{"$kx_decimal":"x","y":1}}])");
  // Only a JSON number goes out bare; anything else would break the text for its reader.
  const std::pair<const char*, const char*> markers[] = {
      {"-0.5e3", "-0.5e3"}, {"0", "0"},        {"1e", R"("1e")"},     {"1.", R"("1.")"}, {".5", R"(".5")"},
      {"+1", R"("+1")"},    {"01", R"("01")"}, {"NaN", R"("NaN")"}, {"1,2]", R"("1,2]")"}, {"", R"("")"}};
  // JSON allows no plus sign, no leading zero, and no point or exponent without digits after it,
  // so such texts stay quoted. Written bare, "1,2]" would add an element and close an array early.
  for (const auto& [text, written] : markers) {
    out.clear();
    write_json_raw_decimals(Json{{"$kx_decimal", text}}, out);
    EXPECT_EQ(out, written) << text;
  }
}

TEST(SqlScript, SplitsOutsideQuotesCommentsAndDollarQuotes) {
  auto parts = split_sql_script(
      "CREATE TABLE a(x text default ';'); -- c;\n"
      "CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; $body$ LANGUAGE sql;;"
      " /* ; */ DO $$ BEGIN PERFORM 1; END $$ ; \"odd;name\"",
      SqlSyntax::PostgreSql);
  // Stops the test before the indexing below can run past the end.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "CREATE TABLE a(x text default ';')");
  // A comment after a semicolon goes with the next statement, and its own semicolon does not cut.
  // The doubled semicolon after this function adds no empty piece.
  EXPECT_EQ(parts[1], "-- c;\nCREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; $body$ LANGUAGE sql");
  EXPECT_EQ(parts[2], "/* ; */ DO $$ BEGIN PERFORM 1; END $$");
  EXPECT_EQ(parts[3], "\"odd;name\"");
  EXPECT_TRUE(split_sql_script(" ; ;", SqlSyntax::PostgreSql).empty());
}

}  // namespace
}  // namespace kx
