/*
 * Checks how a node's JSON envelope becomes a NodeSpec, and how the spec records which settings
 * were read. Reads through get_prop mark a key as used, and unused_props_line later compares those
 * marks with the received props, so the report is only meaningful after the reads. The recording
 * must work from several threads at once. A SpecReadingWatch additionally gathers the reads of the
 * specs built during its life.
 */
#include "engine/plan/node_spec.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kx {
namespace node_spec_test {

Json parse(const char* text) { return Json::parse(text); }

TEST(NodeSpec, NullSpecIsRefusedWithTheStudioMessage) {
  auto spec = build_node_spec(Json());
  ASSERT_FALSE(spec.has_value());
  // The literal is split before the 2, which would otherwise be read as part of the hex escape.
  EXPECT_EQ(spec.error(),
            "spec missing in the plan: the studio must emit the spec envelope for every node "
            "(see docs/node-spec.md \xC2\xA7" "2)");
}

TEST(NodeSpec, EnvelopePartsAreCopied) {
  auto spec = build_node_spec(parse(
      R"({"version":1,"props":{"b":1,"a":2},"config":[1],"resource":{"host":"h"},"resourceId":"r1"})"));
  ASSERT_TRUE(spec.has_value());
  // The keys keep the order of the envelope, b before a, and are not sorted.
  EXPECT_EQ(spec->props.dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(spec->config.dump(), "[1]");
  EXPECT_EQ(spec->resource.dump(), R"({"host":"h"})");
  EXPECT_EQ(spec->resourceId, "r1");
}

TEST(NodeSpec, OddShapesGiveEmptyParts) {
  // Only a null envelope is refused. Other shapes give a valid spec whose unusable parts are
  // empty: props becomes an empty object, config and resource null, and a resourceId that is not
  // text an empty string.
  for (const char* text : {R"("text")", "5", "[1,2]", R"({"props":[1],"resourceId":7})", "{}"}) {
    auto spec = build_node_spec(parse(text));
    ASSERT_TRUE(spec.has_value()) << text;
    EXPECT_TRUE(spec->props.is_object() && spec->props.empty()) << text;
    EXPECT_TRUE(spec->config.is_null()) << text;
    EXPECT_TRUE(spec->resource.is_null()) << text;
    EXPECT_EQ(spec->resourceId, "") << text;
  }
}

TEST(NodeSpec, ReportListsUnreadKeysSortedByBytes) {
  auto spec = build_node_spec(parse(R"({"props":{"b":1,"a":2,"C":3}})"));
  ASSERT_TRUE(spec.has_value());
  get_prop(*spec, "b");
  // Capitals come before small letters in byte order, so C precedes a. The number counts all
  // received props, not the unused ones.
  EXPECT_EQ(unused_props_line(*spec, "log", "a1"), "[spec][log] a1: 3 props received, unused: C, a");
  get_prop(*spec, "a");
  get_prop(*spec, "C");
  EXPECT_EQ(unused_props_line(*spec, "log", "a1"), "[spec][log] a1: 3 props received, all used");
}

TEST(NodeSpec, EmptyPropsAreAllUsed) {
  auto spec = build_node_spec(parse(R"({"props":{}})"));
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(unused_props_line(*spec, "log", "n"), "[spec][log] n: 0 props received, all used");
}

TEST(NodeSpec, ReadingAnAbsentKeyRecordsItWithoutListingIt) {
  auto spec = build_node_spec(parse(R"({"props":{"x":1}})"));
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(get_prop(*spec, "missing"), nullptr);
  EXPECT_EQ(get_prop(*spec, "missing"), nullptr);
  // Asking twice for the same key leaves one record. The absent key is recorded, yet the report
  // below goes through the received props only and so never mentions it.
  EXPECT_EQ(spec->used_props.snapshot().size(), 1u);
  const Json* x = get_prop(*spec, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(*x, Json(1));
  EXPECT_EQ(unused_props_line(*spec, "t", "n"), "[spec][t] n: 1 props received, all used");
}

TEST(NodeSpec, KeysMatchCaseSensitively) {
  auto spec = build_node_spec(parse(R"({"props":{"Path":"p"}})"));
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(get_prop(*spec, "path"), nullptr);
  // The failed read of "path" does not mark "Path" as used.
  EXPECT_EQ(unused_props_line(*spec, "t", "n"), "[spec][t] n: 1 props received, unused: Path");
}

TEST(NodeSpec, ReportGoesToStandardErrorAsOneLine) {
  auto spec = build_node_spec(parse(R"({"props":{"k":1}})"));
  ASSERT_TRUE(spec.has_value());
  // Capturing must start before the report is written; GetCapturedStderr ends it and returns the
  // text.
  testing::internal::CaptureStderr();
  report_unused_props(*spec, "log", "a1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[spec][log] a1: 1 props received, unused: k\n");
}

TEST(NodeSpec, TasksMayReadSettingsAtOnce) {
  Json envelope = Json::object();
  for (int i = 0; i < 8; ++i) envelope["props"]["k" + std::to_string(i)] = i;
  envelope["props"]["left"] = 0;
  auto spec = build_node_spec(envelope);
  ASSERT_TRUE(spec.has_value());
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&spec, t] {
      for (int round = 0; round < 200; ++round) {
        // Thread t starts at key t and moves on by one each round, so the threads read different
        // keys at first and each key is read by all of them over the 200 rounds.
        const Json* v = get_prop(*spec, "k" + std::to_string((t + round) % 8));
        ASSERT_NE(v, nullptr);
      }
    });
  }
  // All reads must be finished before the report. Of the nine props, only "left" was never asked
  // for.
  for (auto& task : tasks) task.join();
  EXPECT_EQ(unused_props_line(*spec, "t", "n"), "[spec][t] n: 9 props received, unused: left");
}

// A watch keeps the reads of the specs built on its thread while it lives, also those
// read from another thread; a spec built before it or after it is not watched.
TEST(NodeSpec, AWatchKeepsTheReadsOfTheSpecsBuiltUnderIt) {
  auto before = build_node_spec(parse(R"({"props":{"a":"1"}})"));
  ASSERT_TRUE(before.has_value());
  UsedProps::Readings watched;
  {
    const SpecReadingWatch watch;
    auto first = build_node_spec(parse(R"({"props":{"a":"1"},"config":{"c":1}})"));
    auto second = build_node_spec(parse(R"({"resource":{"host":"h"}})"));
    ASSERT_TRUE(first.has_value() && second.has_value());
    (void)get_prop(*before, "not_watched");
    // Noting a default also counts as a read of "a", and the watch keeps the default beside the
    // key.
    note_prop_default(*first, "a", "x");
    // The second spec was built on the watching thread, which is what counts; the reading thread
    // may be another. Joining at once makes the read complete before the watch is examined.
    std::thread([&] { (void)get_prop(*second, "b"); }).join();
    (void)get_config(*first, "c");
    second->used_resource.record("host");
    // "b" was read without a default, so its list is empty. "not_watched" is missing because its
    // spec is older than the watch.
    EXPECT_EQ(watch.props(), (UsedProps::Readings{{"a", {"x"}}, {"b", {}}}));
    EXPECT_EQ(watch.config(), (UsedProps::Readings{{"c", {}}}));
    EXPECT_EQ(watch.resource(), (UsedProps::Readings{{"host", {}}}));
    // Each spec still reports its own reads among those of the others built under the watch.
    EXPECT_EQ(unused_props_line(*first, "t", "n"), "[spec][t] n: 1 props received, all used");
  }
  // The new spec starts without reads: "a" was used in an earlier spec, but here it is reported as
  // unused.
  auto after = build_node_spec(parse(R"({"props":{"a":"1"}})"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(unused_props_line(*after, "t", "n"), "[spec][t] n: 1 props received, unused: a");
}

}  // namespace
}  // namespace kx
