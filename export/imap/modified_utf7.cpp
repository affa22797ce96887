/*
 * Converts mailbox names between UTF-8 and the modified UTF-7 used on the IMAP wire. Encoding
 * turns the text into UTF-16 and copies each printable ASCII unit as itself, except '&', which
 * becomes "&-". It gathers each longest stretch of other units into one base64 run through
 * AppendRun. Decoding reverses this with DecodeRun and refuses any form the encoder would never
 * write, such as a run holding printable ASCII or two runs side by side.
 */
#include "export/imap/modified_utf7.h"

#include <cstdint>

#include "platform/utf16.h"

namespace pst {
namespace {

// Base64 in its usual order, except that index 63 is ',' instead of '/'; AlphabetIndex is the
// inverse of this table.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool IsDirect(char16_t unit) { return unit >= 0x20 && unit <= 0x7e; }

int AlphabetIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Shifts each 16-bit unit into a bit buffer and writes six bits at a time from the top. After each
// unit, 0, 2 or 4 bits are left over, so the buffer never holds more than 20 bits. Leftover bits
// at the end are padded with zeros into one last character. Example: U+00E9 gives the bits 000000
// 001110 1001. The first two groups give 'A' and 'O', and 1001 padded to 100100 (36) gives 'k', so
// the result is "&AOk-".
void AppendRun(std::string& out, std::u16string_view run) {
    out += '&';
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (char16_t unit : run) {
        bits = (bits << 16) | unit;
        bit_count += 16;
        while (bit_count >= 6) {
            bit_count -= 6;
            out += kAlphabet[(bits >> bit_count) & 0x3f];
        }
        bits &= (1u << bit_count) - 1;
    }
    if (bit_count > 0) out += kAlphabet[(bits << (6 - bit_count)) & 0x3f];
    out += '-';
}

// Decodes the base64 between "&" and "-" into UTF-16 units.
std::optional<std::u16string> DecodeRun(std::string_view run) {
    std::u16string units;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (char c : run) {
        const int value = AlphabetIndex(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 16) {
            bit_count -= 16;
            units += static_cast<char16_t>((bits >> bit_count) & 0xffff);
            bits &= (1u << bit_count) - 1;
        }
    }
    // What is left over is padding: fewer than six bits, all zero.
    if (bit_count >= 6 || bits != 0 || units.empty()) return std::nullopt;
    return units;
}

}  // namespace

std::string EncodeModifiedUtf7(std::string_view utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    std::string out;
    out.reserve(units.size() + 8);
    std::size_t i = 0;
    while (i < units.size()) {
        if (units[i] == u'&') {
            out += "&-";
            ++i;
        } else if (IsDirect(units[i])) {
            out += static_cast<char>(units[i]);
            ++i;
        } else {
            std::size_t end = i;
            while (end < units.size() && !IsDirect(units[end])) ++end;
            AppendRun(out, std::u16string_view(units).substr(i, end - i));
            i = end;
        }
    }
    return out;
}

std::optional<std::string> DecodeModifiedUtf7(std::string_view wire) {
    std::u16string units;
    bool previous_was_run = false;
    std::size_t i = 0;
    while (i < wire.size()) {
        const char c = wire[i];
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
        if (c != '&') {
            units += static_cast<char16_t>(c);
            previous_was_run = false;
            ++i;
            continue;
        }
        const std::size_t end = wire.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == i + 1) {
            units += u'&';
            previous_was_run = false;
        } else {
            // The encoder always merges neighbouring non-direct units into one run, so a run
            // straight after another cannot come from it.
            if (previous_was_run) return std::nullopt;
            auto run = DecodeRun(wire.substr(i + 1, end - i - 1));
            if (!run) return std::nullopt;
            for (char16_t unit : *run) {
                // A printable unit inside a run would have been written as itself by the encoder,
                // so such a run is refused.
                if (IsDirect(unit)) return std::nullopt;
            }
            units += *run;
            previous_was_run = true;
        }
        i = end + 1;
    }
    return Utf16ToUtf8(units);
}

}  // namespace pst
