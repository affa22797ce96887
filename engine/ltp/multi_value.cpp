// How the stored bytes of a multi-valued property split (multi_value.h).
#include "engine/ltp/multi_value.h"

#include "engine/ltp/property_tags.h"
#include "platform/little_endian.h"

namespace pst {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kOffsetSize = 4;

// The first rule the count's offsets break, checked offset by offset; the
// same whatever handling of bad offsets a reader chose.
MultiValueDamage OffsetDamage(std::span<const std::uint8_t> bytes, std::size_t count) {
    // Values may only start at or after the count and offset table; 3 offsets put that point at
    // 16.
    const std::size_t table_end = kCountSize + kOffsetSize * count;
    std::size_t previous = table_end;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = ReadLe32(&bytes[kCountSize + kOffsetSize * i]);
        // The checks run past end, then inside table, then falling. For example, with count 2 in
        // 20 bytes, offsets 14 and 13 give kOffsetsFalling.
        if (offset > bytes.size()) return MultiValueDamage::kOffsetPastEnd;
        if (offset < table_end) return MultiValueDamage::kOffsetInsideTable;
        if (offset < previous) return MultiValueDamage::kOffsetsFalling;
        previous = offset;
    }
    return MultiValueDamage::kNone;
}

// Each value from its stored offset to the next stored one.
void SplitByStoredBounds(std::span<const std::uint8_t> bytes, std::size_t count, MultiValueSplit& split) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = ReadLe32(&bytes[kCountSize + kOffsetSize * i]);
        const std::size_t end = i + 1 < count ? ReadLe32(&bytes[kCountSize + kOffsetSize * (i + 1)]) : bytes.size();
        // A value whose bounds fall or reach past the end is omitted. One starting inside the
        // table is kept, so the values may overlap the offsets.
        if (begin <= end && end <= bytes.size()) split.values.push_back(bytes.subspan(begin, end - begin));
    }
}

// Each value from an offset taken to the next one taken (see kPassOver).
void SplitPassingOver(std::span<const std::uint8_t> bytes, std::size_t count, bool member_bound,
                      MultiValueSplit& split) {
    std::vector<std::size_t> starts;
    std::size_t last = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t offset = ReadLe32(&bytes[kCountSize + kOffsetSize * k]);
        // 4k + 8 <= 4 * count + 4 <= size, so the bound does not wrap.
        const std::size_t bound = member_bound ? bytes.size() - kOffsetSize * k - 8 : bytes.size();
        // The comparison is strict, so an offset of 0, or one equal to the last offset taken, is
        // skipped; the value before it then runs on to the next start taken.
        if (offset < bound && offset > last) {
            starts.push_back(offset);
            last = offset;
        }
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The last start taken runs to the end of the bytes. Each start passed the bound check, so
        // every subspan stays inside the bytes.
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        split.values.push_back(bytes.subspan(starts[i], end - starts[i]));
    }
}

}  // namespace

MultiValueSplit SplitFixedValues(std::span<const std::uint8_t> bytes, std::size_t width) {
    MultiValueSplit split;
    if (width == 0) return split;
    split.values.reserve(bytes.size() / width);
    // Comparing the remaining bytes avoids overflow. For example, 10 bytes at width 4 give values
    // at 0 and 4, and the 2 bytes left over set kTrailingBytes.
    for (std::size_t at = 0; bytes.size() - at >= width; at += width) split.values.push_back(bytes.subspan(at, width));
    if (bytes.size() % width != 0) split.damage = MultiValueDamage::kTrailingBytes;
    return split;
}

MultiValueSplit SplitCountedValues(std::span<const std::uint8_t> bytes, MultiValueOffsets offsets) {
    MultiValueSplit split;
    if (bytes.empty()) return split;
    if (bytes.size() < kCountSize) {
        split.damage = MultiValueDamage::kNoCount;
        return split;
    }
    const std::size_t count = ReadLe32(bytes.data());
    // Division avoids overflowing 4 * count. For example, 12 bytes allow at most 2 offsets, and
    // the same check keeps every offset read inside the bytes.
    if (count > (bytes.size() - kCountSize) / kOffsetSize) {
        split.damage = MultiValueDamage::kCountTooLarge;
        return split;
    }
    // Damage is judged before splitting, so it is the same for every handling of bad offsets.
    split.damage = OffsetDamage(bytes, count);
    if (offsets == MultiValueOffsets::kStoredBounds) {
        SplitByStoredBounds(bytes, count, split);
    } else {
        SplitPassingOver(bytes, count, offsets == MultiValueOffsets::kPassOverMemberBound, split);
    }
    return split;
}

MultiValueSplit SplitMultiValue(std::uint16_t type, std::span<const std::uint8_t> bytes, MultiValueOffsets offsets) {
    const auto base = static_cast<std::uint16_t>(type & ~prop_type::kMultiValued);
    // A width of 0 marks a variable-size type, whose values are stored counted.
    if (const std::size_t width = PropertyElementWidth(base)) return SplitFixedValues(bytes, width);
    return SplitCountedValues(bytes, offsets);
}

std::vector<std::vector<std::uint8_t>> CopyValues(const MultiValueSplit& split) {
    std::vector<std::vector<std::uint8_t>> values;
    values.reserve(split.values.size());
    // Each value is copied, so the copies outlive the bytes the split views.
    for (const auto value : split.values) values.emplace_back(value.begin(), value.end());
    return values;
}

}  // namespace pst
