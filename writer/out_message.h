// A message as the writers take it: the properties of the message, its
// recipient rows and its attachments (an attachment may carry a message of
// its own). Both the PST writer and the MSG writer store exactly these
// properties; each lays them out in its own format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace pst::writer {

// The name of a named property: its property set and either a numeric id
// (a LID) or a string name.
struct PropertyName {
    Guid set;
    std::uint32_t lid = 0;
    std::string name;  // UTF-8; empty for a numeric name

    bool IsString() const { return !name.empty(); }
};

// One value in its own byte form:
// - fixed-size types little-endian with their own width (2 bytes for 0x0002,
//   4 for 0x0003/0x0004/0x000A, 8 for 0x0005/0x0006/0x0007/0x0014/0x0040,
//   1 or more for 0x000B where only the first byte counts, 16 for 0x0048);
// - 0x001F as UTF-16LE and 0x001E as 8-bit text, both without a terminator;
// - 0x0102 and 0x000D as raw bytes.
// A multi-valued type (0x1000 set) keeps one element per entry of `items`,
// each in the single form above. A large single value may live in a file
// instead (read when the writer stores it).
struct OutValue {
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<std::uint8_t>> items;
    std::filesystem::path file;
};

struct OutProperty {
    std::uint16_t id = 0;    // ignored for a named property: the writer assigns one
    std::uint16_t type = 0;
    std::optional<PropertyName> name;
    OutValue value;
};

struct OutMessage;

// An attachment: its properties (the data is property 0x3701, in bytes or a
// file) and, for an attached message, that message.
struct OutAttachment {
    std::vector<OutProperty> properties;
    std::unique_ptr<OutMessage> embedded;
};

struct OutMessage {
    std::vector<OutProperty> properties;
    std::vector<std::vector<OutProperty>> recipients;
    std::vector<OutAttachment> attachments;
};

}  // namespace pst::writer
