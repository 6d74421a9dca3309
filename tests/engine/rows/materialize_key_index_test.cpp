/*
 * Checks how rows with repeated keys are cut down to one row per key under a duplicate policy.
 * keyed() numbers the rows by position in seq and seqs() reads the numbers back, so an expected
 * list names both the rows that survive and their order. The result holds either those rows or,
 * under the error policy, the repeated key text, from which the message is then made.
 */
#include "engine/rows/materialize_key_index.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace materialize_key_index_test {

using test::make_row;

// Rows with "seq" (their arrival number) and, unless the key is absent, "k".
std::vector<Row> keyed(const std::vector<std::optional<Value>>& keys) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Row row = make_row({{"seq", static_cast<std::int64_t>(i)}});
    // An absent key leaves the field out of the row, while a Null key is set as a value; the tests
    // need both.
    if (keys[i]) row_set(row, "k", *keys[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::int64_t> seqs(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(std::get<std::int64_t>(*row_get(r, "seq")));
  return out;
}

const std::vector<std::optional<Value>> kABA = {Value{std::string("A")}, Value{std::string("B")},
                                                Value{std::string("A")}};

TEST(MaterializeKeyIndex, PolicyTable) {
  struct Case {
    const char* policy;
    std::vector<std::int64_t> expected;
  };
  // For A, B, A the overwrite policy puts row 2 in the place row 0 had, giving {2, 1} and not {1,
  // 2}. An unknown policy name acts like keep.
  const Case cases[] = {
      {"overwrite", {2, 1}},
      {"keep", {0, 1}},
      {"unknown-policy", {0, 1}},
  };
  for (const auto& c : cases) {
    auto out = materialize_key_index(keyed(kABA), "k", c.policy);
    ASSERT_TRUE(out.has_value()) << c.policy;
    EXPECT_EQ(seqs(*out), c.expected) << c.policy;
  }
}

TEST(MaterializeKeyIndex, ErrorPolicyGivesRepeatedKeyText) {
  auto out = materialize_key_index(keyed(kABA), "k", "error");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "A");
  EXPECT_EQ(materialize_duplicate_key_message("Cache", out.error(), "k"),
            "materialize Cache: duplicate key 'A' in field 'k' (on duplicate = error)");
}

TEST(MaterializeKeyIndex, MissingAndNullKeysShareEmptyKey) {
  const std::vector<std::optional<Value>> keys = {std::nullopt, Value{Null{}}, Value{std::string("x")}, std::nullopt};
  auto kept = materialize_key_index(keyed(keys), "k", "keep");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(seqs(*kept), (std::vector<std::int64_t>{0, 2}));
  auto failed = materialize_key_index(keyed(keys), "k", "error");
  ASSERT_FALSE(failed.has_value());
  // The repeated key is itself the empty text here, so an empty error still means failure.
  EXPECT_EQ(failed.error(), "");
}

TEST(MaterializeKeyIndex, KeysCompareAsText) {
  const std::vector<std::optional<Value>> keys = {Value{std::int64_t{1}}, Value{std::string("1")}, Value{1.0},
                                                  Value{*decimal_parse("1.0")}};
  auto out = materialize_key_index(keyed(keys), "k", "keep");
  ASSERT_TRUE(out.has_value());
  // The key texts are 1, 1, 1 and 1.0, so only the decimal in row 3 counts as a new key.
  EXPECT_EQ(seqs(*out), (std::vector<std::int64_t>{0, 3}));
}

}  // namespace
}  // namespace kx
