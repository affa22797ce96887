/*
 * Checks the compressed-RTF helpers. LiteralRtfValue must give a value that decodes back to the
 * exact text, with matching sizes and CRC. CheckRtfBody must sort a body value into keep, replace
 * or leave out. Values are built whole and then damaged one little-endian header field at a time.
 * A replaced value must decode intact to the same non-empty text that the damaged one yields,
 * whether the value comes as bytes or from a file.
 */
#include "writer/checked_rtf_body.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/ltp/compressed_rtf.h"
#include "platform/little_endian.h"
#include "support/fixtures.h"

namespace pst::writer {
namespace {

using RtfBytes = std::vector<std::uint8_t>;

// Repeats the literal's first 15 characters, which include a NUL and a 0xFF byte, so the text
// holds bytes beyond plain ASCII. The literal's own closing NUL is never used, because i % 15
// stops at 14.
RtfBytes RtfTextOfLength(std::size_t length) {
    RtfBytes text(length);
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<std::uint8_t>("{\\rtf1 abc}\r\n\0\xff"[i % 15]);
    return text;
}

TEST(CheckedRtfBody, LiteralValuesDecodeWholeWithMatchingSizesAndCrc) {
    // Around a run of eight tokens, and past one turn of the dictionary.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 3889u, 4096u, 10000u}) {
        const RtfBytes text = RtfTextOfLength(length);
        const RtfBytes value = LiteralRtfValue(text);
        const DecodedRtf decoded = DecodeCompressedRtf(value);
        EXPECT_TRUE(decoded.compressed) << length;
        EXPECT_EQ(decoded.end, RtfDecodeEnd::kEndMarker) << length;
        EXPECT_TRUE(decoded.Intact()) << length;
        EXPECT_TRUE(decoded.crc_matches) << length;
        EXPECT_EQ(decoded.text, text) << length;
        // The first header field counts every byte after itself, so a 40-byte value holds 36
        // there.
        EXPECT_EQ(ReadLe32(value.data()), value.size() - 4) << length;
    }
}

TEST(CheckedRtfBody, OnlyAValueWhoseHeaderMatchesItsStreamIsKept) {
    const RtfBytes text = RtfTextOfLength(100);
    const RtfBytes intact = LiteralRtfValue(text);
    auto with_field = [&](std::size_t at, std::uint32_t field) {
        RtfBytes value = intact;
        WriteLe32(&value[at], field);
        return value;
    };
    // Builds a stored-uncompressed value by hand. The 12 counts the raw size, type and CRC fields
    // that follow the first field; the 100 counts the text bytes.
    RtfBytes stored_plain(16);
    WriteLe32(&stored_plain[0], 12 + 100);
    WriteLe32(&stored_plain[4], 100);
    WriteLe32(&stored_plain[8], kRtfTypeUncompressed);
    stored_plain.insert(stored_plain.end(), text.begin(), text.end());
    struct Case {
        const char* name;
        RtfBytes value;
        RtfBodyAction action;
    };
    // Offsets name the header fields: 0 is the compressed size, 4 the raw size, 8 the type and 12
    // the CRC. A known type with a damaged field is replaced. An unknown type, or nothing past the
    // 16-byte header, is left out.
    const Case cases[] = {
        {"intact", intact, RtfBodyAction::kKeep},
        {"intact, stored uncompressed", stored_plain, RtfBodyAction::kKeep},
        {"raw size 0", with_field(4, 0), RtfBodyAction::kReplace},
        {"raw size small", with_field(4, 3), RtfBodyAction::kReplace},
        {"raw size 4 GiB", with_field(4, 0xFFFFFFFFu), RtfBodyAction::kReplace},
        {"compressed size past the value", with_field(0, 0x7FFFFFF0u), RtfBodyAction::kReplace},
        {"CRC wrong", with_field(12, 1), RtfBodyAction::kReplace},
        {"cut short", RtfBytes(intact.begin(), intact.begin() + 60), RtfBodyAction::kReplace},
        {"unknown type", with_field(8, 0x12345678), RtfBodyAction::kLeaveOut},
        {"header only", RtfBytes(intact.begin(), intact.begin() + 16), RtfBodyAction::kLeaveOut},
        {"shorter than a header", RtfBytes(intact.begin(), intact.begin() + 10), RtfBodyAction::kLeaveOut},
    };
    for (const Case& c : cases) {
        OutValue value;
        value.bytes = c.value;
        const CheckedRtfBody checked = CheckRtfBody(value);
        EXPECT_EQ(checked.action, c.action) << c.name;
        // Only a replace carries a replacement worth decoding, so kept and left-out values stop
        // here.
        if (checked.action != RtfBodyAction::kReplace) continue;
        // The replacement holds what the damaged value decodes to.
        const DecodedRtf before = DecodeCompressedRtf(c.value);
        const DecodedRtf after = DecodeCompressedRtf(checked.replacement.bytes);
        EXPECT_TRUE(after.Intact() && after.crc_matches) << c.name;
        EXPECT_EQ(after.text, before.text) << c.name;
        EXPECT_FALSE(after.text.empty()) << c.name;
    }
}

TEST(CheckedRtfBody, AValueInAFileIsReadFromIt) {
    testing::ScratchFolder scratch;
    RtfBytes value = LiteralRtfValue(RtfTextOfLength(50));
    // A zero raw size forces a replace, so the check has to read the file's bytes to rebuild the
    // 50 characters.
    WriteLe32(&value[4], 0);
    OutValue in_file;
    in_file.file = scratch.Write("rtf.bin", value);
    const CheckedRtfBody checked = CheckRtfBody(in_file);
    EXPECT_EQ(checked.action, RtfBodyAction::kReplace);
    EXPECT_EQ(DecodeCompressedRtf(checked.replacement.bytes).text, RtfTextOfLength(50));
}

}  // namespace
}  // namespace pst::writer
