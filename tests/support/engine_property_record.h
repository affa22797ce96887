// One record of the engine property file, built for tests: the identifier,
// the type, the name's length and bytes, the value's length and bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/little_endian.h"

namespace pst::testing {

inline std::vector<std::uint8_t> EnginePropertyRecordBytes(std::uint16_t id, std::uint16_t type,
                                                           const std::string& name,
                                                           const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> out(10 + name.size() + value.size(), 0);
    WriteLe16(&out[0], id);
    WriteLe16(&out[2], type);
    WriteLe16(&out[4], static_cast<std::uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), out.begin() + 6);
    WriteLe32(&out[6 + name.size()], static_cast<std::uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), out.begin() + 10 + static_cast<std::ptrdiff_t>(name.size()));
    return out;
}

}  // namespace pst::testing
