// ASCII text helpers: case folding, case-blind comparison, hex digits and
// trimming of the protocol words, header names, file extensions and keys the
// program compares. Only A-Z and a-z fold; every other byte (UTF-8 sequences
// included) stays as it is, whatever the process locale.
#pragma once

#include <string>
#include <string_view>

namespace pst {

// The blanks most trims remove.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n";

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of a hexadecimal digit in either case; -1 for any other byte.
constexpr int AsciiHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string AsciiLowered(std::string_view text);
std::string AsciiUppered(std::string_view text);

// Equal, or starting with prefix, when A-Z and a-z compare without case.
bool AsciiEqualNoCase(std::string_view a, std::string_view b);
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix);

// text without the characters of blanks at its start, its end or both.
std::string_view TrimAsciiStart(std::string_view text, std::string_view blanks = kAsciiBlanks);
std::string_view TrimAsciiEnd(std::string_view text, std::string_view blanks = kAsciiBlanks);
std::string_view TrimAscii(std::string_view text, std::string_view blanks = kAsciiBlanks);

}  // namespace pst
