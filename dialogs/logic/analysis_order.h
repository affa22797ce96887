// The order of an analysis report: the (key, count) pairs a report run
// counted, largest count first; pairs with equal counts keep the order in
// which their keys were first counted. The chart shows the first ten, the
// table all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/listing/listing_criteria.h"

namespace pst {

inline constexpr std::size_t kChartedKeys = 10;

struct KeyCount {
    std::string key;
    std::uint32_t count = 0;
    bool operator==(const KeyCount&) const = default;
};

// The criteria's pairs in report order.
std::vector<KeyCount> OrderAnalysis(const ListingCriteria& criteria);
std::vector<KeyCount> OrderAnalysis(const std::vector<std::string>& keys, const std::vector<std::uint32_t>& counts);

// The pairs the chart shows: the first kChartedKeys of the ordered pairs.
std::vector<KeyCount> ChartedPairs(const std::vector<KeyCount>& ordered);

}  // namespace pst
