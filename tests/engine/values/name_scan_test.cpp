/*
 * Checks two scans over lists of names that return the index of the next match, or nothing. A scan
 * takes a start index, so a caller lists the matches by asking again from one past the last hit.
 * The walk helper does that, and the tests compare the collected indices.
 */
#include "engine/values/name_scan.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace name_scan_test {

// Adding one to each hit is what moves the walk on; starting again at the hit itself would find it
// forever. After a hit at index 3 of four names it calls next(4), so a scan has to accept a start
// equal to the list size and return nothing.
template <class Walk>
std::vector<std::size_t> walk_all(Walk next) {
  std::vector<std::size_t> found;
  for (auto at = next(0); at; at = next(*at + 1)) found.push_back(*at);
  return found;
}

TEST(NextNamedInput, SkipsReservedNamesAndTheMainInput) {
  const std::vector<std::string> inputs = {"row", "orders", "__lambda", "customers", "__transforms__", "main"};
  // "main" at index 5 is left out just because it is passed as the main input. With nullopt below
  // it counts as an ordinary name.
  EXPECT_EQ(walk_all([&](std::size_t from) { return next_named_input(inputs, from, "main"); }),
            (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(walk_all([&](std::size_t from) { return next_named_input(inputs, from, std::nullopt); }),
            (std::vector<std::size_t>{1, 3, 5}));
  EXPECT_EQ(next_named_input(std::vector<std::string>{"row", "__lambda"}, 0, std::nullopt), std::nullopt);
}

TEST(NextNamedInput, ReadsNamesThroughAProjection) {
  const std::vector<std::pair<std::string, int>> inputs = {{"row", 0}, {"lookup", 1}};
  // The projection picks the name out of each pair, and the result is still an index into the list
  // of pairs.
  EXPECT_EQ(next_named_input(inputs, 0, std::nullopt, &std::pair<std::string, int>::first), 1u);
}

TEST(NextUnusedKey, ReturnsKeysNotRead) {
  const std::vector<std::string> keys = {"host", "port", "user", "password"};
  const std::set<std::string, std::less<>> read = {"host", "user"};
  EXPECT_EQ(walk_all([&](std::size_t from) { return next_unused_key(keys, from, read); }),
            (std::vector<std::size_t>{1, 3}));
  const std::set<std::string, std::less<>> none;
  EXPECT_EQ(walk_all([&](std::size_t from) { return next_unused_key(keys, from, none); }),
            (std::vector<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace kx
