// Base64 of the data: addresses, against the published test vectors.
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

}  // namespace
}  // namespace pst
