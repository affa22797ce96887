#include "app/logic/count_axis.h"

#include <algorithm>
#include <functional>

namespace pst {
namespace {

constexpr int kTargetTicks = 5;

// A tick step for 0..top giving about kTargetTicks ticks.
std::uint64_t TickStep(std::uint64_t top) {
    const std::uint64_t raw = std::max<std::uint64_t>(1, top / kTargetTicks);
    return NiceCeiling(raw);
}

// A round top at or above value, a whole number of steps.
std::uint64_t RoundTop(std::uint64_t value) {
    if (value == 0) return 1;
    const std::uint64_t step = TickStep(value);
    return (value + step - 1) / step * step;
}

void AddTicks(std::vector<std::uint64_t>& ticks, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t step = TickStep(to - from);
    for (std::uint64_t value = from; value <= to; value += step) ticks.push_back(value);
    if (ticks.back() != to) ticks.push_back(to);
}

}  // namespace

std::uint64_t NiceCeiling(std::uint64_t value) {
    if (value <= 1) return 1;
    std::uint64_t power = 1;
    while (power <= value / 10) power *= 10;
    for (std::uint64_t mantissa : {1, 2, 5, 10}) {
        if (mantissa * power >= value) return mantissa * power;
    }
    return 10 * power;
}

double CountAxis::Fraction(std::uint64_t value) const {
    if (!broken) return top == 0 ? 0.0 : std::min(1.0, static_cast<double>(value) / static_cast<double>(top));
    if (value <= lower_top) return kAxisLowerShare * static_cast<double>(value) / static_cast<double>(lower_top);
    if (value < upper_bottom) return GapBottom() + (GapTop() - GapBottom()) / 2;
    const double upper_share = 1.0 - GapTop();
    const double span = static_cast<double>(top - upper_bottom);
    return std::min(1.0, GapTop() + upper_share * static_cast<double>(value - upper_bottom) / span);
}

CountAxis MakeCountAxis(std::span<const std::uint64_t> counts) {
    std::vector<std::uint64_t> values(counts.begin(), counts.end());
    std::sort(values.begin(), values.end(), std::greater<>());
    values.erase(std::unique(values.begin(), values.end()), values.end());

    CountAxis axis;
    const std::uint64_t largest = values.empty() ? 0 : values.front();
    // The widest step down between neighbouring counts (from a count to the
    // next smaller one that is not 0).
    std::size_t break_after = values.size();
    double widest = kAxisBreakRatio;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        if (values[i + 1] == 0) break;
        const double ratio = static_cast<double>(values[i]) / static_cast<double>(values[i + 1]);
        if (ratio >= widest) {
            widest = ratio;
            break_after = i;
        }
    }
    if (break_after == values.size()) {
        axis.top = RoundTop(largest);
        AddTicks(axis.ticks, 0, axis.top);
        return axis;
    }

    const std::uint64_t small_largest = values[break_after + 1];
    const std::uint64_t large_smallest = values[break_after];
    axis.broken = true;
    axis.lower_top = RoundTop(small_largest + small_largest / 10);
    // The upper part starts a little below its smallest bar, so that bar
    // still shows a height of its own above the gap.
    const std::uint64_t below = large_smallest - std::max<std::uint64_t>(1, large_smallest / 5);
    const std::uint64_t step = TickStep(below);
    axis.upper_bottom = std::max(axis.lower_top + 1, below / step * step);
    axis.top = std::max(axis.upper_bottom + 1, RoundTop(largest));
    AddTicks(axis.ticks, 0, axis.lower_top);
    axis.ticks.push_back(axis.upper_bottom);
    axis.ticks.push_back(axis.top);
    return axis;
}

}  // namespace pst
