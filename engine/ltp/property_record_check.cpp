// Which records of a property context can be trusted (property_record_check.h).
#include "engine/ltp/property_record_check.h"

#include <algorithm>

#include "engine/ltp/property_tags.h"

namespace pst {

bool IsKnownPropertyType(std::uint16_t type) {
    switch (type & ~prop_type::kMultiValued) {
        case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0007: case 0x0014:
        case 0x001E: case 0x001F: case 0x0040: case 0x0048: case 0x0102:
            return true;  // also multi-valued
        default:
            break;
    }
    switch (type) {
        case 0x0000: case 0x0001: case 0x000A: case 0x000B: case 0x000D: case 0x00FB: case 0x00FD: case 0x00FE:
            return true;  // single-valued only
        default:
            return false;
    }
}

bool ValueSizeFitsType(std::uint16_t type, std::size_t size) {
    switch (type) {
        case prop_type::kDouble: case prop_type::kCurrency: case prop_type::kAppTime: case prop_type::kInt64:
        case prop_type::kSysTime:
            return size == 8;
        case prop_type::kGuid:
            return size == 16;
        case prop_type::kUnicode:
            return size % 2 == 0;
        default:
            return true;
    }
}

namespace {

bool IsNoiseControl(std::uint32_t unit) { return unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r'; }

// True for the code units of the scripts and signs mail is written in:
// Latin, Greek, Cyrillic, Hebrew, Arabic, Thai, punctuation and symbols, the
// CJK and kana blocks, Hangul syllables and the full-width forms. Random
// units fall outside them about half the time.
bool IsCommonlyWritten(std::uint32_t unit) {
    static constexpr std::uint32_t kRanges[][2] = {
        {0x0000, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x0590, 0x06FF}, {0x0E00, 0x0E7F},
        {0x2000, 0x27BF}, {0x3000, 0x30FF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7AF}, {0xFF00, 0xFFEF}};
    for (const auto& range : kRanges) {
        if (unit >= range[0] && unit <= range[1]) return true;
    }
    return false;
}

}  // namespace

bool TextShowsNoise(std::uint16_t type, std::span<const std::uint8_t> bytes) {
    // A subject may begin with a marker: 0x01 and the length of its prefix.
    if (type == 0x001E) {
        std::size_t end = bytes.size();
        while (end > 0 && bytes[end - 1] == 0) --end;
        const std::size_t start = end >= 2 && bytes[0] == 0x01 ? 2 : 0;
        return std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end),
                           [](std::uint8_t byte) { return IsNoiseControl(byte); });
    }
    if (type != 0x001F) return false;
    std::size_t units = bytes.size() / 2;
    const auto unit_at = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
    while (units > 0 && unit_at(units - 1) == 0) --units;
    std::size_t rare = 0, switches = 0;
    int last_script = 0;  // 1 Hangul syllables, 2 CJK ideographs
    for (std::size_t i = units >= 2 && unit_at(0) == 0x01 ? 2 : 0; i < units; ++i) {
        const std::uint32_t unit = unit_at(i);
        if (!IsCommonlyWritten(unit) && (unit < 0xD800 || unit > 0xDFFF)) ++rare;
        const int script = unit >= 0xAC00 && unit <= 0xD7AF ? 1 : unit >= 0x4E00 && unit <= 0x9FFF ? 2 : 0;
        if (script != 0) {
            if (last_script != 0 && script != last_script) ++switches;
            last_script = script;
        }
        if (IsNoiseControl(unit) || unit == 0xFFFE || unit == 0xFFFF || (unit >= 0xE000 && unit <= 0xF8FF)) return true;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return true;  // a low surrogate alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units || unit_at(i + 1) < 0xDC00 || unit_at(i + 1) > 0xDFFF) return true;
            ++i;
        }
    }
    // Many units of rarely written blocks, or Hangul and CJK ideographs
    // taking turns: random bytes read as text.
    return (rare >= 2 && rare * 4 > units) || switches >= 4;
}

}  // namespace pst
