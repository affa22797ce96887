/*
 * Pairs report keys with their counts and sorts the pairs by count, largest first, for the
 * analysis table and chart.
 */
#include "dialogs/logic/analysis_order.h"

#include <algorithm>

namespace pst {

std::vector<KeyCount> OrderAnalysis(const std::vector<std::string>& keys, const std::vector<std::uint32_t>& counts) {
    // Lists of unequal length are cut to the shorter one.
    const std::size_t size = std::min(keys.size(), counts.size());
    std::vector<KeyCount> pairs;
    pairs.reserve(size);
    for (std::size_t i = 0; i < size; ++i) pairs.push_back({keys[i], counts[i]});
    // stable_sort keeps equal counts in input order: keys {a, b, c} with counts {1, 3, 1} give b
    // 3, a 1, c 1.
    std::stable_sort(pairs.begin(), pairs.end(), [](const KeyCount& a, const KeyCount& b) { return a.count > b.count; });
    return pairs;
}

std::vector<KeyCount> OrderAnalysis(const ListingCriteria& criteria) {
    return OrderAnalysis(criteria.Keys(), criteria.Counts());
}

std::vector<KeyCount> ChartedPairs(const std::vector<KeyCount>& ordered) {
    // With fewer than kChartedKeys pairs, all of them are charted.
    const std::size_t shown = std::min(ordered.size(), kChartedKeys);
    return {ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(shown)};
}

}  // namespace pst
