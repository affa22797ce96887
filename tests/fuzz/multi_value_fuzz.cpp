// Multi-valued property bytes split into their values, with every handling
// of bad offsets.
//
// Input: the property type (16-bit), then the stored bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/ltp/multi_value.h"
#include "engine/ltp/property_tags.h"
#include "fuzz/harness/fuzz_support.h"
#include "platform/little_endian.h"

using namespace pst;

namespace {

bool InsideBytes(const MultiValueSplit& split, std::span<const std::uint8_t> bytes) {
    return std::all_of(split.values.begin(), split.values.end(), [&](std::span<const std::uint8_t> value) {
        return value.data() >= bytes.data() && value.data() + value.size() <= bytes.data() + bytes.size();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint16_t type = input.U16();
    const auto bytes = input.Rest();

    const MultiValueSplit stored = SplitMultiValue(type, bytes, MultiValueOffsets::kStoredBounds);
    const MultiValueSplit passed = SplitMultiValue(type, bytes, MultiValueOffsets::kPassOver);
    const MultiValueSplit member = SplitMultiValue(type, bytes, MultiValueOffsets::kPassOverMemberBound);
    FUZZ_CHECK(InsideBytes(stored, bytes) && InsideBytes(passed, bytes) && InsideBytes(member, bytes));
    // The damage describes the bytes, not the handling.
    FUZZ_CHECK(stored.damage == passed.damage && stored.damage == member.damage);

    const std::size_t width = PropertyElementWidth(static_cast<std::uint16_t>(type & ~prop_type::kMultiValued));
    if (width != 0) {
        FUZZ_CHECK(stored.values.size() == bytes.size() / width);
        FUZZ_CHECK(stored.Whole() == (bytes.size() % width == 0));
        FUZZ_CHECK(std::all_of(stored.values.begin(), stored.values.end(), [&](auto v) { return v.size() == width; }));
        return 0;
    }
    // No more values than the count announces.
    const std::size_t count = bytes.size() >= 4 ? ReadLe32(bytes.data()) : 0;
    FUZZ_CHECK(stored.values.size() <= count && passed.values.size() <= count && member.values.size() <= count);
    if (stored.Whole()) {
        // Sound bytes keep every value; passing over offsets then loses only
        // the empty ones.
        FUZZ_CHECK(stored.values.size() == count);
        std::vector<std::vector<std::uint8_t>> non_empty;
        for (const auto value : stored.values) {
            if (!value.empty()) non_empty.emplace_back(value.begin(), value.end());
        }
        FUZZ_CHECK(CopyValues(passed) == non_empty);
    }
    return 0;
}
