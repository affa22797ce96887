// Property values as a file stores them, built for tests: little-endian
// numbers, UTF-16 and 8-bit texts, multi-valued values and one-off entry
// identifiers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "platform/utf16.h"

namespace pst::testing {

inline std::vector<std::uint8_t> Le16(std::uint16_t value) {
    std::vector<std::uint8_t> out(2);
    WriteLe16(out.data(), value);
    return out;
}

inline std::vector<std::uint8_t> Le32(std::uint32_t value) {
    std::vector<std::uint8_t> out(4);
    WriteLe32(out.data(), value);
    return out;
}

inline std::vector<std::uint8_t> Le64(std::uint64_t value) {
    std::vector<std::uint8_t> out(8);
    WriteLe64(out.data(), value);
    return out;
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A text in UTF-16LE, without and with its zero character.
inline std::vector<std::uint8_t> Wide(const std::string& text) { return Utf8ToUtf16Le(text); }
inline std::vector<std::uint8_t> WideZ(const std::string& text) { return Concat({Wide(text), {0, 0}}); }
// A text's bytes as they are (an 8-bit string), without a zero byte.
inline std::vector<std::uint8_t> Narrow(const std::string& text) { return {text.begin(), text.end()}; }

// A multi-valued value as stored: the count, the offsets, then the values.
inline std::vector<std::uint8_t> MultiValue(const std::vector<std::vector<std::uint8_t>>& values) {
    std::vector<std::uint8_t> out = Le32(static_cast<std::uint32_t>(values.size()));
    std::uint32_t at = static_cast<std::uint32_t>(4 + 4 * values.size());
    for (const auto& value : values) {
        out = Concat({out, Le32(at)});
        at += static_cast<std::uint32_t>(value.size());
    }
    for (const auto& value : values) out = Concat({out, value});
    return out;
}

// A multi-valued value with the given count and offsets, whatever they
// say, and a free body after them.
inline std::vector<std::uint8_t> RawMultiValue(std::uint32_t count, const std::vector<std::uint32_t>& offsets,
                                               const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out = Le32(count);
    for (const std::uint32_t offset : offsets) out = Concat({out, Le32(offset)});
    return Concat({out, body});
}

// A multi-valued UTF-16 string value.
inline std::vector<std::uint8_t> MultiText(const std::vector<std::string>& texts) {
    std::vector<std::vector<std::uint8_t>> values;
    for (const std::string& text : texts) values.push_back(WideZ(text));
    return MultiValue(values);
}

// A one-off entry identifier: 24 uninterpreted bytes and three strings.
inline std::vector<std::uint8_t> OneOff(const std::string& name, const std::string& type,
                                        const std::string& address) {
    return Concat({std::vector<std::uint8_t>(24, 0x11), WideZ(name), WideZ(type), WideZ(address)});
}

}  // namespace pst::testing
