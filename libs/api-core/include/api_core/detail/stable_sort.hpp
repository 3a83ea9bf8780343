#pragma once
// A stable sort for the libraries' own lists, not part of the model. std::stable_sort's temporary
// buffer trips a deprecation warning of the standard library under clang, so the order is made
// with std::sort over positions, ties broken by position, which gives the same order.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace api_core::detail {

template <class T, class Less>
void stable_sort(std::vector<T>& list, Less less) {
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(list[a], list[b])) return true;
    if (less(list[b], list[a])) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(list.size());
  for (const std::size_t i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

}  // namespace api_core::detail
