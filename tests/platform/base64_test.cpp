// Base64 on one line and in a MIME body's lines, against the published test
// vectors, with and without the vector path.
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pst {
namespace {

TEST(Base64, MatchesThePublishedVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out) << in;
}

TEST(Base64, EveryByteValueOnOneLine) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    const std::string encoded = Base64(bytes);
    EXPECT_EQ(encoded.size(), (256 + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(encoded.substr(encoded.size() - 4), "/w==");
}

// The lines form is the one-line text cut every 72 characters, each line
// (the last one too when it is full) ended by CR LF, whichever path encodes
// it; the one-line text is the same on both paths.
TEST(Base64, LinesAreTheOneLineTextCutEverySeventyTwoCharacters) {
    std::mt19937 random(7);
    std::string bytes(600, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const bool before = AllowVectorBase64(false);
    std::vector<std::string> plain_lines;
    std::vector<std::string> plain_one_line;
    for (const bool vector : {false, true}) {
        AllowVectorBase64(vector);
        for (std::size_t size = 0; size <= bytes.size(); ++size) {
            SCOPED_TRACE(testing::Message() << "size " << size << (vector ? " vector" : " plain"));
            const std::string one_line = Base64(std::string_view(bytes).substr(0, size));
            std::string expected;
            for (std::size_t at = 0; at < one_line.size(); at += kBase64LineLength) {
                const std::string line = one_line.substr(at, kBase64LineLength);
                expected += line;
                if (line.size() == kBase64LineLength) expected += "\r\n";
            }
            std::string lines(Base64LinesSize(size), '?');
            EncodeBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), size, lines.data());
            ASSERT_EQ(lines, expected);
            if (!vector) {
                plain_one_line.push_back(one_line);
                plain_lines.push_back(lines);
            } else {
                ASSERT_EQ(one_line, plain_one_line[size]);
                ASSERT_EQ(lines, plain_lines[size]);
            }
        }
    }
    AllowVectorBase64(before);
}

}  // namespace
}  // namespace pst
