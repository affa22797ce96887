#include "writer/checked_rtf_body.h"

#include "engine/ltp/compressed_rtf.h"
#include "platform/little_endian.h"
#include "writer/property_value.h"

namespace pst::writer {

std::vector<std::uint8_t> LiteralRtfValue(std::span<const std::uint8_t> text) {
    // The dictionary's write position after the text: the format's initial
    // dictionary text fills its first 207 bytes.
    constexpr std::size_t kInitialWrite = 207;
    constexpr std::size_t kDictionaryMask = 4096 - 1;
    std::vector<std::uint8_t> data;
    data.reserve(text.size() + text.size() / 8 + 4);
    std::size_t control_at = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Runs of eight tokens, each led by its control byte.
        if (i % 8 == 0) {
            control_at = data.size();
            data.push_back(0);
        }
        if (i < text.size()) {
            data.push_back(text[i]);
            continue;
        }
        // The end: a reference to the write position itself.
        data[control_at] |= static_cast<std::uint8_t>(1u << (i % 8));
        const std::size_t write = (kInitialWrite + text.size()) & kDictionaryMask;
        const auto word = static_cast<std::uint16_t>(write << 4);
        data.push_back(static_cast<std::uint8_t>(word >> 8));
        data.push_back(static_cast<std::uint8_t>(word));
    }
    std::vector<std::uint8_t> value(kRtfHeaderSize);
    // The compressed size counts the header's last 12 bytes and the data.
    WriteLe32(&value[0], static_cast<std::uint32_t>(data.size() + 12));
    WriteLe32(&value[4], static_cast<std::uint32_t>(text.size()));
    WriteLe32(&value[8], kRtfTypeCompressed);
    WriteLe32(&value[12], CompressedRtfCrc(data));
    value.insert(value.end(), data.begin(), data.end());
    return value;
}

CheckedRtfBody CheckRtfBody(const OutValue& value) {
    CheckedRtfBody checked;
    const std::vector<std::uint8_t> bytes = StoredBytes(0x0102, value);
    const DecodedRtf decoded = DecodeCompressedRtf(bytes);
    if (decoded.Intact() && decoded.crc_matches) return checked;
    if (!decoded.recognised || decoded.text.empty()) {
        checked.action = RtfBodyAction::kLeaveOut;
        return checked;
    }
    checked.action = RtfBodyAction::kReplace;
    checked.replacement.bytes = LiteralRtfValue(decoded.text);
    return checked;
}

}  // namespace pst::writer
