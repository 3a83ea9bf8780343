// The libraries' stable sort: the order of std::stable_sort, for elements that can only move.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api_core/detail/stable_sort.hpp"

namespace {

using Item = std::pair<int, std::string>;

TEST(StableSort, OrdersByKeyAndKeepsTiesInTheirPlaces) {
  struct Case {
    const char* what;
    std::vector<Item> list;
    std::vector<std::string> sorted;
  };
  // In the row with ties the keys are 3, 2, 3, 1, 2. Sorted they give d, then b before e and a
  // before c, as in the input.
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {{1, "a"}}, {"a"}},
      {"all equal", {{3, "a"}, {3, "b"}, {3, "c"}}, {"a", "b", "c"}},
      {"reversed with ties",
       {{3, "a"}, {2, "b"}, {3, "c"}, {1, "d"}, {2, "e"}},
       {"d", "b", "e", "a", "c"}},
      {"already in order", {{1, "a"}, {1, "b"}, {2, "c"}}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows are const, so a copy is sorted.
    std::vector<Item> list = c.list;
    // Compares keys only, so names with equal keys count as ties and reveal whether their order
    // was kept.
    api_core::detail::stable_sort(list, [](const Item& x, const Item& y) { return x.first < y.first; });
    std::vector<std::string> names;
    for (const auto& [key, name] : list) names.push_back(name);
    EXPECT_EQ(names, c.sorted);
  }
}

TEST(StableSort, MovesElementsThatCannotBeCopied) {
  std::vector<std::unique_ptr<int>> list;
  for (int v : {5, 1, 4, 1, 3}) list.push_back(std::make_unique<int>(v));
  // The two ones have equal values, so only the address tells them apart. Moving a unique_ptr
  // leaves its target in place, so the address still identifies the first one after the sort.
  const int* first_one = list[1].get();
  api_core::detail::stable_sort(list, [](const auto& x, const auto& y) { return *x < *y; });
  std::vector<int> values;
  for (const auto& p : list) values.push_back(*p);
  EXPECT_EQ(values, (std::vector<int>{1, 1, 3, 4, 5}));
  EXPECT_EQ(list[0].get(), first_one);
}

}  // namespace
