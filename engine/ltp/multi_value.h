// How the stored bytes of a multi-valued property split into its values.
//
// Fixed-size types (PropertyElementWidth) store their values one after the
// other. Every other type stores a 32-bit count, that many 32-bit offsets
// from the start of the bytes, then the values: each runs from its offset to
// the next one, the last to the end of the bytes.
//
// Damaged bytes still split: the result names the first rule they break
// (checked in the order of the bytes, the same whatever handling is chosen)
// and holds the values the chosen handling of bad offsets keeps. What a reader does with a
// damaged split (keep those values, drop the whole property) is its own
// decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pst {

// The first rule the bytes of a multi-valued property break.
enum class MultiValueDamage {
    kNone,
    kTrailingBytes,      // fixed-size values: bytes left over after the last whole value
    kNoCount,            // counted values: 1 to 3 bytes, too short for the count
    kCountTooLarge,      // the count's offsets do not fit the bytes
    kOffsetInsideTable,  // an offset points into the count and the offsets
    kOffsetPastEnd,      // an offset lies past the end of the bytes
    kOffsetsFalling,     // an offset lies below the one before it
};

// What a counted value with an offset that breaks a rule costs.
enum class MultiValueOffsets {
    // Each value keeps its stored bounds; one whose bounds fall or reach
    // past the end is left out, one starting inside the offsets is kept.
    kStoredBounds,
    // An offset that is not above the last one taken (the first not above
    // 0) or not below the end is passed over, so the value before it runs on
    // to the next offset taken; equal offsets thus give no empty values.
    kPassOver,
    // As kPassOver, but the k-th offset (from 0) must lie below
    // size - 4k - 8, the bound a distribution list's member stream is read
    // with.
    kPassOverMemberBound,
};

struct MultiValueSplit {
    std::vector<std::span<const std::uint8_t>> values;  // views into the bytes split
    MultiValueDamage damage = MultiValueDamage::kNone;

    bool Whole() const { return damage == MultiValueDamage::kNone; }
};

// Splits the bytes of a multi-valued property of the given type (with or
// without the multi-valued bit): by the type's width for fixed-size types,
// else as counted values with the given handling of bad offsets.
MultiValueSplit SplitMultiValue(std::uint16_t type, std::span<const std::uint8_t> bytes,
                                MultiValueOffsets offsets = MultiValueOffsets::kStoredBounds);

// Splits bytes laid out as counted values, whatever the property's type.
// Empty bytes are whole and hold no value.
MultiValueSplit SplitCountedValues(std::span<const std::uint8_t> bytes, MultiValueOffsets offsets);

// Splits bytes into values of width bytes each (width > 0); bytes left over
// are damage and are not a value.
MultiValueSplit SplitFixedValues(std::span<const std::uint8_t> bytes, std::size_t width);

// The values of a split as byte vectors of their own.
std::vector<std::vector<std::uint8_t>> CopyValues(const MultiValueSplit& split);

}  // namespace pst
