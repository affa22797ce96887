#include "export/imap/modified_utf7.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

struct Pair {
    const char* utf8;
    const char* wire;
};

// Published examples (RFC 3501 5.1.3) and the cases around them.
constexpr Pair kPairs[] = {
    {"INBOX", "INBOX"},
    {"", ""},
    {"&", "&-"},
    {"Tom & Jerry", "Tom &- Jerry"},
    {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {"Entw\xC3\xBC" "rfe", "Entw&APw-rfe"},
    {"\xC3\xA9t\xC3\xA9", "&AOk-t&AOk-"},
    {"\xF0\x9F\x93\xA7 mail", "&2D3c5w- mail"},           // above U+FFFF: a surrogate pair
    {"a\tb", "a&AAk-b"},                                    // a control character is not direct
    {"\xD0\x9F\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xB0", "&BB8EOARBBEwEPAQw-"},
};

TEST(ModifiedUtf7, EncodesAndDecodesTheTable) {
    for (const Pair& pair : kPairs) {
        EXPECT_EQ(EncodeModifiedUtf7(pair.utf8), pair.wire) << pair.utf8;
        const auto decoded = DecodeModifiedUtf7(pair.wire);
        ASSERT_TRUE(decoded) << pair.wire;
        EXPECT_EQ(*decoded, pair.utf8) << pair.wire;
    }
}

TEST(ModifiedUtf7, RejectsWhatIsNotModifiedUtf7) {
    for (const char* wire : {
             "&",           // unterminated
             "&U,BTFw",     // unterminated run
             "&AGE-",       // "a" in base64: printable ASCII must stand for itself
             "&U,BTFw-&ZeVnLIqe-",  // two runs back to back
             "\xC3\xA9",    // 8-bit bytes
             "&Jj!-",       // not base64
             "&AOl-",       // padding bits not zero
             "&AOkA-",      // a partial unit left over
             "a\rb",
         }) {
        EXPECT_FALSE(DecodeModifiedUtf7(wire)) << wire;
    }
}

TEST(ModifiedUtf7, MalformedUtf8IsEncodedAsReplacementCharacter) {
    EXPECT_EQ(EncodeModifiedUtf7("a\xFF" "b"), "a&,,0-b");
    EXPECT_EQ(DecodeModifiedUtf7("a&,,0-b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace pst
