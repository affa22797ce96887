#include "engine/ltp/compressed_rtf.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/little_endian.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The two worked examples of the published compressed RTF format.
const Bytes kHelloWorld = {
    0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7,
    0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20,
    0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f,
    0xa0};
const std::string kHelloWorldText = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";

// A reference that starts before the write position and runs over it.
const Bytes kCrossingWrite = {
    0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xe2, 0xd4, 0x4b, 0x51,
    0x41, 0x00, 0x04, 0x20, 0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0};
const std::string kCrossingWriteText = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";

constexpr std::size_t kInitialWrite = 207;

// A compressed stream built from tokens: a literal byte, or a reference of
// dictionary offset and length. The header gets the true sizes and CRC.
struct Token {
    bool reference;
    std::uint8_t literal;
    std::uint16_t offset;
    std::uint8_t length;
};
Token Lit(std::uint8_t b) { return {false, b, 0, 0}; }
Token Ref(std::uint16_t offset, std::uint8_t length) { return {true, 0, offset, length}; }

Bytes Header(std::uint32_t compressed_size, std::uint32_t raw_size, std::uint32_t type, std::uint32_t crc) {
    Bytes header(kRtfHeaderSize);
    WriteLe32(&header[0], compressed_size);
    WriteLe32(&header[4], raw_size);
    WriteLe32(&header[8], type);
    WriteLe32(&header[12], crc);
    return header;
}

Bytes Compressed(const std::vector<Token>& tokens, std::uint32_t raw_size) {
    Bytes data;
    for (std::size_t i = 0; i < tokens.size(); i += 8) {
        const std::size_t control_at = data.size();
        data.push_back(0);
        for (std::size_t bit = 0; bit < 8 && i + bit < tokens.size(); ++bit) {
            const Token& t = tokens[i + bit];
            if (!t.reference) {
                data.push_back(t.literal);
                continue;
            }
            data[control_at] |= static_cast<std::uint8_t>(1u << bit);
            const std::uint16_t word = static_cast<std::uint16_t>((t.offset << 4) | (t.length - 2));
            data.push_back(static_cast<std::uint8_t>(word >> 8));
            data.push_back(static_cast<std::uint8_t>(word));
        }
    }
    Bytes value = Header(static_cast<std::uint32_t>(data.size() + 12), raw_size, kRtfTypeCompressed,
                         CompressedRtfCrc(data));
    value.insert(value.end(), data.begin(), data.end());
    return value;
}

// Literals only, closed by the end marker (a reference to the write position).
Bytes LiteralStream(const Bytes& text) {
    std::vector<Token> tokens;
    for (std::uint8_t b : text) tokens.push_back(Lit(b));
    tokens.push_back(Ref(static_cast<std::uint16_t>((kInitialWrite + text.size()) % 4096), 2));
    return Compressed(tokens, static_cast<std::uint32_t>(text.size()));
}

Bytes Uncompressed(const Bytes& text) {
    Bytes value = Header(static_cast<std::uint32_t>(text.size() + 12), static_cast<std::uint32_t>(text.size()),
                         kRtfTypeUncompressed, 0);
    value.insert(value.end(), text.begin(), text.end());
    return value;
}

Bytes WithField(Bytes value, std::size_t at, std::uint32_t field) {
    WriteLe32(&value[at], field);
    return value;
}

TEST(CompressedRtf, PublishedExamplesDecode) {
    struct Case { const char* name; const Bytes& value; const std::string& text; };
    const Case cases[] = {
        {"hello world", kHelloWorld, kHelloWorldText},
        {"reference crossing the write position", kCrossingWrite, kCrossingWriteText},
    };
    for (const Case& c : cases) {
        const DecodedRtf decoded = DecodeCompressedRtf(c.value);
        EXPECT_TRUE(decoded.recognised) << c.name;
        EXPECT_TRUE(decoded.compressed) << c.name;
        EXPECT_EQ(ToText(decoded.text), c.text) << c.name;
        EXPECT_EQ(decoded.end, RtfDecodeEnd::kEndMarker) << c.name;
        EXPECT_TRUE(decoded.crc_matches) << c.name;
        EXPECT_FALSE(decoded.size_exceeds_value) << c.name;
        EXPECT_TRUE(decoded.Intact()) << c.name;
    }
}

TEST(CompressedRtf, BuiltStreamsDecodeThroughTheDictionary) {
    // Literals beyond one turn of the dictionary, then a reference into the
    // overwritten start of it: 4000 literals wrap the write position to 111.
    Bytes long_text(4000);
    for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<std::uint8_t>('a' + i % 26);
    std::vector<Token> tokens;
    for (std::uint8_t b : long_text) tokens.push_back(Lit(b));
    tokens.push_back(Ref(300, 3));  // literals 93..95
    tokens.push_back(Ref(10, 2));   // "sn" of the initial "\ansi", overwritten by now
    tokens.push_back(Ref((kInitialWrite + 4005) % 4096, 2));
    Bytes expected = long_text;
    expected.insert(expected.end(), long_text.begin() + 93, long_text.begin() + 96);
    expected.push_back(long_text[(10 + 4096 - kInitialWrite) % 4096]);
    expected.push_back(long_text[(11 + 4096 - kInitialWrite) % 4096]);

    const DecodedRtf wrapped = DecodeCompressedRtf(Compressed(tokens, static_cast<std::uint32_t>(expected.size())));
    EXPECT_EQ(wrapped.text, expected);
    EXPECT_TRUE(wrapped.Intact());

    // The initial dictionary text: "{\rtf1" at 0 and "\par" after its CR LF.
    const DecodedRtf initial = DecodeCompressedRtf(Compressed({Ref(0, 6), Ref(168, 6), Ref(219, 2)}, 12));
    EXPECT_EQ(ToText(initial.text), "{\\rtf1\r\n\\par");
    EXPECT_EQ(initial.end, RtfDecodeEnd::kEndMarker);
}

TEST(CompressedRtf, DamagedStreams) {
    // A reference into dictionary bytes never written: after two literals the
    // dictionary holds 0..208; 300 was never written (209 would be the end).
    const Bytes unwritten = Compressed({Lit('{'), Lit('x'), Ref(300, 4), Lit('y')}, 100);
    const Bytes truncated_at_30(kHelloWorld.begin(), kHelloWorld.begin() + 30);
    Bytes no_marker = kHelloWorld;
    no_marker.resize(no_marker.size() - 2);  // the end marker's two bytes cut off
    no_marker = WithField(no_marker, 0, static_cast<std::uint32_t>(no_marker.size() - 4));

    struct Case {
        const char* name;
        Bytes value;
        std::string text;
        RtfDecodeEnd end;
        bool size_exceeds_value;
        bool crc_matches;
        bool intact;
    };
    const std::string kCut = "{\\rtf1\\ansi\\ansicpg1252";
    const Case cases[] = {
        {"cut inside a reference", truncated_at_30, kCut, RtfDecodeEnd::kEndOfData, true, false, false},
        {"compressed size short of the data", WithField(kHelloWorld, 0, 26), kCut, RtfDecodeEnd::kEndOfData, false,
         false, false},
        {"compressed size past the data", WithField(kHelloWorld, 0, 0xFFFFFFF0u), kHelloWorldText,
         RtfDecodeEnd::kEndMarker, true, true, false},
        {"compressed size below the header", WithField(kHelloWorld, 0, 3), "", RtfDecodeEnd::kEndOfData, false, false,
         false},
        {"no end marker", no_marker, kHelloWorldText, RtfDecodeEnd::kEndOfData, false, false, false},
        // A damaged raw size never cuts the text: the stream is decoded to
        // its end marker, and the size that disagrees marks it damaged.
        {"raw size 0", WithField(kHelloWorld, 4, 0), kHelloWorldText, RtfDecodeEnd::kEndMarker, false, true, false},
        {"raw size small", WithField(kHelloWorld, 4, 10), kHelloWorldText, RtfDecodeEnd::kEndMarker, false, true,
         false},
        {"raw size one short", WithField(kHelloWorld, 4, 0x2a), kHelloWorldText, RtfDecodeEnd::kEndMarker, false, true,
         false},
        {"raw size huge", WithField(kHelloWorld, 4, 0xFFFFFFFFu), kHelloWorldText, RtfDecodeEnd::kEndMarker, false,
         true, false},
        {"raw size 0, no end marker", WithField(no_marker, 4, 0), kHelloWorldText, RtfDecodeEnd::kEndOfData, false,
         false, false},
        {"reference to unwritten bytes", unwritten, "{x", RtfDecodeEnd::kBadReference, false, true, false},
        // The CRC is reported, not enforced: the text is whole.
        {"CRC wrong", WithField(kHelloWorld, 12, 0x12345678), kHelloWorldText, RtfDecodeEnd::kEndMarker, false, false,
         true},
        {"header only", Bytes(kHelloWorld.begin(), kHelloWorld.begin() + 16), "", RtfDecodeEnd::kEndOfData, true,
         false, false},
    };
    for (const Case& c : cases) {
        const DecodedRtf decoded = DecodeCompressedRtf(c.value);
        EXPECT_TRUE(decoded.recognised) << c.name;
        EXPECT_EQ(ToText(decoded.text), c.text) << c.name;
        EXPECT_EQ(decoded.end, c.end) << c.name;
        EXPECT_EQ(decoded.size_exceeds_value, c.size_exceeds_value) << c.name;
        EXPECT_EQ(decoded.crc_matches, c.crc_matches) << c.name;
        EXPECT_EQ(decoded.Intact(), c.intact) << c.name;
    }
}

TEST(CompressedRtf, EveryCutOfAStreamGivesAPrefix) {
    for (std::size_t length = 0; length < kHelloWorld.size(); ++length) {
        const Bytes cut(kHelloWorld.begin(), kHelloWorld.begin() + static_cast<std::ptrdiff_t>(length));
        const DecodedRtf decoded = DecodeCompressedRtf(cut);
        EXPECT_EQ(decoded.recognised, length >= kRtfHeaderSize) << length;
        EXPECT_FALSE(decoded.Intact()) << length;
        const std::string text = ToText(decoded.text);
        EXPECT_EQ(kHelloWorldText.compare(0, text.size(), text), 0) << length << ": " << text;
    }
}

TEST(CompressedRtf, UnknownHeadersGiveNothing) {
    struct Case { const char* name; Bytes value; };
    const Case cases[] = {
        {"empty", {}},
        {"15 bytes", Bytes(kHelloWorld.begin(), kHelloWorld.begin() + 15)},
        {"type LZFU in capitals", WithField(kHelloWorld, 8, 0x55465A4C)},
        {"type zero", WithField(kHelloWorld, 8, 0)},
    };
    for (const Case& c : cases) {
        const DecodedRtf decoded = DecodeCompressedRtf(c.value);
        EXPECT_FALSE(decoded.recognised) << c.name;
        EXPECT_TRUE(decoded.text.empty()) << c.name;
    }
}

TEST(CompressedRtf, UncompressedStreamsAreCopied) {
    const Bytes text = ToBytes("{\\rtf1\\ansi plain}\n");
    struct Case {
        const char* name;
        Bytes value;
        std::string text;
        RtfDecodeEnd end;
        bool intact;
    };
    const Case cases[] = {
        {"as stored", Uncompressed(text), ToText(text), RtfDecodeEnd::kEndOfData, true},
        // A damaged size field never cuts the stored text short.
        {"raw size short", WithField(Uncompressed(text), 4, 5), ToText(text), RtfDecodeEnd::kEndOfData, false},
        {"compressed size short (the text is whole)", WithField(Uncompressed(text), 0, 12 + 3), ToText(text),
         RtfDecodeEnd::kEndOfData, true},
        {"raw size past the value", WithField(Uncompressed(text), 4, 1000), ToText(text), RtfDecodeEnd::kEndOfData,
         false},
        // Sizes that agree with each other mark the end of the text.
        {"both sizes shorter and agreeing", WithField(WithField(Uncompressed(text), 4, 5), 0, 5 + 12), "{\\rtf",
         RtfDecodeEnd::kEndOfData, true},
        {"compressed size past the value", WithField(Uncompressed(text), 0, 1000), ToText(text),
         RtfDecodeEnd::kEndOfData, false},
        {"non-zero CRC", WithField(Uncompressed(text), 12, 7), ToText(text), RtfDecodeEnd::kEndOfData, true},
    };
    for (const Case& c : cases) {
        const DecodedRtf decoded = DecodeCompressedRtf(c.value);
        EXPECT_TRUE(decoded.recognised) << c.name;
        EXPECT_FALSE(decoded.compressed) << c.name;
        EXPECT_EQ(ToText(decoded.text), c.text) << c.name;
        EXPECT_EQ(decoded.end, c.end) << c.name;
        EXPECT_EQ(decoded.Intact(), c.intact) << c.name;
    }
    EXPECT_TRUE(DecodeCompressedRtf(Uncompressed(text)).crc_matches);
    EXPECT_FALSE(DecodeCompressedRtf(WithField(Uncompressed(text), 12, 7)).crc_matches);
}

TEST(CompressedRtf, OutputStaysWithinTheLimit) {
    // 3000 references of 17 bytes each to the dictionary's start, with a raw
    // size that claims 4 GiB: the caller's limit ends the output.
    std::vector<Token> tokens(3000, Ref(0, 17));
    const Bytes value = Compressed(tokens, 0xFFFFFFFFu);
    const DecodedRtf decoded = DecodeCompressedRtf(value, 1000);
    EXPECT_EQ(decoded.text.size(), 1000u);
    EXPECT_EQ(decoded.end, RtfDecodeEnd::kOutputLimit);
    EXPECT_EQ(DecodeCompressedRtf(value).text.size(), 3000u * 17u);
}

TEST(CompressedRtf, DecompressRtfWritesTheBytesAsDecoded) {
    testing::ScratchFolder scratch;
    // Binary picture data after \binN: LF, CR, NUL and high bytes stay as they are.
    const std::string picture = std::string("{\\rtf1{\\pict\\bin6 ") + std::string("\n\r\0\xff\n\n", 6) + "}}\n";
    struct Case { const char* name; Bytes value; std::string file; };
    const Case cases[] = {
        {"hello world", kHelloWorld, kHelloWorldText},
        {"binary data, compressed", LiteralStream(ToBytes(picture)), picture},
        {"binary data, uncompressed", Uncompressed(ToBytes(picture)), picture},
        {"damaged stream", Bytes(kHelloWorld.begin(), kHelloWorld.begin() + 30), "{\\rtf1\\ansi\\ansicpg1252"},
        {"raw size 0", WithField(kHelloWorld, 4, 0), kHelloWorldText},
        {"header only", Bytes(kHelloWorld.begin(), kHelloWorld.begin() + 16), ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto path = scratch.Path() / ("body" + std::to_string(n++) + ".Rtf");
        ASSERT_TRUE(DecompressRtf(c.value, path)) << c.name;
        EXPECT_EQ(ToText(testing::ReadAllBytes(path)), c.file) << c.name;
    }
}

TEST(CompressedRtf, DecompressRtfMakesNoFileForUnknownValues) {
    testing::ScratchFolder scratch;
    const auto path = scratch.Path() / "none.Rtf";
    EXPECT_FALSE(DecompressRtf(Bytes(kHelloWorld.begin(), kHelloWorld.begin() + 15), path));
    EXPECT_FALSE(DecompressRtf(WithField(kHelloWorld, 8, 0x11111111), path));
    EXPECT_FALSE(DecompressRtf({}, path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CompressedRtf, DecompressRtfNeverOverwritesAFile) {
    testing::ScratchFolder scratch;
    const auto existing = scratch.Write("taken.Rtf", ToBytes("keep me"));
    EXPECT_FALSE(DecompressRtf(kHelloWorld, existing));
    EXPECT_EQ(ToText(testing::ReadAllBytes(existing)), "keep me");
    EXPECT_FALSE(DecompressRtf(kHelloWorld, scratch.Path() / "no-such-folder" / "x.Rtf"));
}

// Every RTF body in the sample files decodes whole, with a matching CRC.
TEST(CompressedRtf, FixtureBodiesDecodeIntact) {
    std::size_t bodies = 0;
    for (const std::string& name : testing::AllFixtureNames()) {
        testing::ScratchFolder scratch;
        CPstRecovery session(scratch.Path());
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(name))) << name;
        testing::ForEachMessageBag(session, [&](const NbtEntry& node, CPropertyBag& bag) {
            const auto value = bag.GetBytes(kPropRtfCompressed);
            if (!value) return;
            ++bodies;
            const DecodedRtf decoded = DecodeCompressedRtf(*value);
            EXPECT_TRUE(decoded.Intact()) << name << " node " << std::hex << node.nid;
            EXPECT_TRUE(decoded.crc_matches) << name << " node " << std::hex << node.nid;
            EXPECT_EQ(ToText(decoded.text).rfind("{\\rtf", 0), 0u) << name << " node " << std::hex << node.nid;
        });
    }
    EXPECT_GT(bodies, 100u);
}

}  // namespace
}  // namespace pst
