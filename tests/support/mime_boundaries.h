// A composed message's text with its random multipart boundaries masked, so
// that two compositions of one message compare equal.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace pst::testing {

// The text with each multipart boundary ("=_" and 48 characters of
// [A-Za-z0-9+-]) replaced by "=_BOUNDARY".
inline std::string MaskedBoundaries(const std::string& text) {
    const auto boundary_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-';
    };
    constexpr std::size_t kLength = 2 + 48;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found = text.find("=_"); found != std::string::npos; found = text.find("=_", found + 1)) {
        if (found < at || text.size() - found < kLength) continue;
        if (!std::all_of(text.begin() + found + 2, text.begin() + found + kLength, boundary_char)) continue;
        out.append(text, at, found - at);
        out += "=_BOUNDARY";
        at = found + kLength;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace pst::testing
