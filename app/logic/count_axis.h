// The count axis of the bar chart. Counts of a report are often very uneven
// (one sender with 900 items, the next with 12): on a plain linear axis the
// small bars would be a few pixels high. When the tallest bars dwarf the
// rest, the axis is broken: the lower part shows the small counts on their
// own scale, a gap marks the break, and the upper part shows the large
// counts from just below the smallest of them to the top.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pst {

// A bar at least this many times taller than the next smaller one starts
// the break.
inline constexpr double kAxisBreakRatio = 4.0;
// Shares of the plot height: the lower part, then the gap, then the rest.
inline constexpr double kAxisLowerShare = 0.70;
inline constexpr double kAxisGapShare = 0.05;

struct CountAxis {
    std::uint64_t top = 1;  // the axis ends here
    bool broken = false;
    std::uint64_t lower_top = 0;     // broken: the lower part shows 0..lower_top
    std::uint64_t upper_bottom = 0;  // broken: the upper part shows upper_bottom..top
    std::vector<std::uint64_t> ticks;  // the labelled values, ascending, 0 first

    // The height of a value as a fraction of the plot height, 0 to 1,
    // growing with the value.
    double Fraction(std::uint64_t value) const;
    // Where the gap of a broken axis lies (fractions of the plot height).
    double GapBottom() const { return kAxisLowerShare; }
    double GapTop() const { return kAxisLowerShare + kAxisGapShare; }
};

// The axis for the bars' counts.
CountAxis MakeCountAxis(std::span<const std::uint64_t> counts);

// The smallest "nice" number (1, 2 or 5 times a power of ten) at or above
// value; 1 for 0.
std::uint64_t NiceCeiling(std::uint64_t value);

}  // namespace pst
