#include "nodes/file/file_sink_partitions.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "nodes/file/file_writer_test_support.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace file_sink_partitions_test {

using test::WriterFolder;

// 2024-05-01 09:05:07.
LocalDateTime may_first() { return LocalDateTime{*days_from_civil(2024, 5, 1), 9 * 3600 + 5 * 60 + 7, 0}; }

TEST(SanitizePartitionValue, KeepsNameCharactersAndReplacesTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"IT", "IT"},
      {"A/B", "A_B"},
      {"A:B", "A_B"},
      {"..", "_"},
      {"a..b...c", "a_b_.c"},
      {"", "_empty"},
      {"   ", "_empty"},
      {"  x y  ", "x y"},
      {"k=v-1.2_3", "k=v-1.2_3"},
      {"Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"a\\b*c?", "a_b_c_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_partition_value(in), out) << in;
}

TEST(DatePartitionKey, ReadsTheSupportedFormsUnderTheGranularity) {
  PartitionRule month;
  month.date_format = "%Y-%m";
  PartitionRule day;
  PartitionRule hour;
  hour.date_format = "%Y-%m-%d_%H";
  struct Case {
    Value value;
    const PartitionRule* rule;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {std::string("2024-05-01T23:30:00+02:00"), &month, "2024-05"},  // the text's own offset counts
      {std::string("2024-05-31T23:30:00-05:00"), &day, "2024-05-31"},
      {std::string("2024-05-31"), &month, "2024-05"},
      {DateTime{"2024-05-01 10:15:30.250"}, &hour, "2024-05-01_10"},
      {std::string("2024-05-01T07:45"), &hour, "2024-05-01_07"},
      {Date{" 2023-12-24 "}, &day, "2023-12-24"},
      {std::string("yesterday"), &day, std::nullopt},
      {std::string("2024-02-30"), &day, std::nullopt},
      {std::string("2024-05-01 25:00"), &day, std::nullopt},
      {std::int64_t{20240501}, &day, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(date_partition_key(&c.value, *c.rule), c.key) << value_to_text(c.value);
  EXPECT_EQ(date_partition_key(nullptr, day), std::nullopt);
}

TEST(ExpandFileTokens, DateTimePartitionPlacement) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/out/orders_${date}.csv", "", "/out/orders_2024-05-01.csv"},
      {"/out/orders_${date}.csv", "IT", "/out/orders_2024-05-01_IT.csv"},
      {"/out/x_${datetime}.json", "", "/out/x_2024-05-01_09-05-07.json"},
      {"/out/${partition}/data.csv", "FR", "/out/FR/data.csv"},
      {"/out/${partition}/${partition}.csv", "FR", "/out/FR/FR.csv"},
      {"/out/export", "IT", "/out/export_IT"},
      {"/out/.data", "IT", "/out/.data_IT"},
      {"/out/data.tar.gz", "7", "/out/data_7.tar.gz"},
      {"/out.d/data", "7", "/out.d/data_7"},
      {"C:\\out.d\\data.csv", "7", "C:\\out.d\\data_7.csv"},
      {"/out/${partition}.csv", "", "/out/${partition}.csv"},
  };
  for (const auto& [tmpl, part, expected] : cases) EXPECT_EQ(expand_file_tokens(tmpl, part, may_first()), expected);
}

TEST(ExpandFileTokens, UuidIsOneFreshVersionFourPerCall) {
  const std::string a = expand_file_tokens("/o/${uuid}-${uuid}.csv", "", may_first());
  const std::string b = expand_file_tokens("/o/${uuid}.csv", "", may_first());
  const std::regex shape("/o/([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})-\\1\\.csv");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a.substr(3, 36), b.substr(3, 36));
}

TEST(ExpandFileTokens, SeqTakesTheFirstFreeNumber) {
  WriterFolder dir;
  const std::string tmpl = dir.file("out_${seq}.csv");
  EXPECT_EQ(expand_file_tokens(tmpl, "", may_first()), dir.file("out_1.csv"));
  dir.write("out_1.csv", "x");
  dir.write("out_2.csv", "x");
  dir.write("out_4.csv", "x");
  EXPECT_EQ(expand_file_tokens(tmpl, "", may_first()), dir.file("out_3.csv"));
  // The partition goes in first, then the numbers are probed.
  dir.write("out_1_IT.csv", "x");
  EXPECT_EQ(expand_file_tokens(tmpl, "IT", may_first()), dir.file("out_2_IT.csv"));
}

std::expected<PartitionRule, std::string> rule_of(Json props) {
  auto spec = build_node_spec(Json{{"props", props}});
  auto settings = read_file_sink_settings(*spec);
  if (!settings) return std::unexpected(settings.error());
  return read_partition_rule(*spec, *settings);
}

TEST(ReadPartitionRule, RulesAndTheirChecks) {
  auto size = rule_of(Json{{"partition", "size"}, {"partitionMaxMb", " 0.001 "}});
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(size->kind, PartitionKind::Size);
  EXPECT_EQ(size->max_bytes, 1048u);

  auto date = rule_of(Json{{"partition", "date"}, {"partitionGranularity", "year"}});
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(date->timestamp_field, "created_at");
  EXPECT_EQ(date->date_format, "%Y");
  EXPECT_EQ(rule_of(Json{{"partition", "none"}})->kind, PartitionKind::None);

  const std::pair<Json, const char*> refused[] = {
      {Json{{"partition", "field"}, {"partitionField", "  "}}, "partition by field: choose the partition field"},
      {Json{{"partition", "size"}, {"partitionMaxMb", "0"}}, "partition by size: set the maximum file size (MB)"},
      {Json{{"partition", "size"}, {"partitionMaxMb", "ten"}}, "partition by size: set the maximum file size (MB)"},
      {Json{{"partition", "size"}, {"partitionMaxMb", "-1"}}, "partition by size: set the maximum file size (MB)"},
      {Json{{"partition", "size"}, {"partitionMaxMb", "5"}, {"format", "excel"}},
       "partition by size is not available for Excel"},
      {Json{{"partition", "Field"}}, "unknown partitioning 'Field'"},
  };
  for (const auto& [props, message] : refused) {
    auto rule = rule_of(props);
    ASSERT_FALSE(rule.has_value()) << props.dump();
    EXPECT_EQ(rule.error(), message);
  }
  // Raw field content in an "excel" file is plain bytes and may be split by size.
  EXPECT_TRUE(rule_of(Json{{"partition", "size"}, {"partitionMaxMb", "5"}, {"format", "excel"},
                           {"writeMode2", "raw_field"}})
                  .has_value());
}

TEST(SinkClock, CompletionTimeIsRfc3339WithOffset) {
  const std::string text = rfc3339_text(local_now());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?[+-]\d{2}:\d{2})")))
      << text;
  SinkClock fixed{may_first(), 7200};
  fixed.wall.nanos = 250'000'000;
  EXPECT_EQ(rfc3339_text(fixed), "2024-05-01T09:05:07.250+02:00");
}

}  // namespace
}  // namespace kx
