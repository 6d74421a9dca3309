/*
 * Checks a cache that hands out shared handles to compiled RE2 patterns and keeps its entries per
 * thread. Tests that depend on exact entry counts run in a new thread, where the cache starts
 * empty whatever was compiled before on the main thread. Each of those threads is joined before
 * its test ends.
 */
#include "engine/values/regex_cache.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>

namespace kx {
namespace regex_cache_test {

TEST(CachedRegex, ValidPatternIsCompiledOnceAndMatches) {
  const auto first = cached_regex("^a(b+)c$");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(re2::RE2::FullMatch("abbc", *first));
  // Equal handles mean the same compiled object came back, not a second one built from the same
  // text.
  EXPECT_EQ(cached_regex("^a(b+)c$"), first);
}

TEST(CachedRegex, InvalidPatternIsRememberedAsNone) {
  std::thread([] {
    EXPECT_EQ(cached_regex("a(b"), nullptr);
    // The failed pattern takes up an entry of its own. Asking again leaves the count at 1, while a
    // different invalid pattern raises it to 2.
    EXPECT_EQ(cached_regex_count(), 1u);
    EXPECT_EQ(cached_regex("a(b"), nullptr);
    EXPECT_EQ(cached_regex_count(), 1u);
    EXPECT_EQ(cached_regex("[z-a]"), nullptr);
    EXPECT_EQ(cached_regex_count(), 2u);
  }).join();
}

TEST(CachedRegex, FullCacheIsEmptiedBeforeANewPattern) {
  std::thread([] {
    const auto kept = cached_regex("p0");
    // The loop starts at 1 because "p0" already holds an entry, so the cache ends exactly at its
    // limit.
    for (std::size_t i = 1; i < kRegexCacheLimit; ++i) cached_regex("p" + std::to_string(i));
    EXPECT_EQ(cached_regex_count(), kRegexCacheLimit);
    // A hit on a full cache must not empty it; that takes a pattern not yet stored.
    EXPECT_EQ(cached_regex("p0"), kept);  // still cached

    cached_regex("one more");
    EXPECT_EQ(cached_regex_count(), 1u);
    const auto again = cached_regex("p0");
    ASSERT_NE(again, nullptr);
    // The comparison is reliable because the old handle is still held: its object stays alive, so
    // a new one cannot reuse the address.
    EXPECT_NE(again, kept);                       // compiled anew
    EXPECT_TRUE(re2::RE2::FullMatch("p0", *kept));  // an old handle stays usable
  }).join();
}

TEST(CachedRegex, EachThreadHasItsOwnCache) {
  // Compiled on this thread first, so a cache shared between threads would show at least one entry
  // in the other thread.
  const auto here = cached_regex("thread[0-9]");
  std::shared_ptr<const re2::RE2> there;
  std::size_t count_there = 0;
  std::thread([&] {
    count_there = cached_regex_count();
    there = cached_regex("thread[0-9]");
  }).join();
  EXPECT_EQ(count_there, 0u);
  ASSERT_NE(there, nullptr);
  EXPECT_NE(there, here);
}

}  // namespace
}  // namespace kx
