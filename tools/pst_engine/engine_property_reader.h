// Reading the engine property file "11comtextjj.tProp" (written by
// CPropertyBag::WriteEngineFile) into the message model's properties.
//
// Records follow one another to the end of the file, little-endian:
//   u16 id, u16 type, u16 N, N name bytes, u32 S, S value bytes
// The name "FAKE" marks a tagged property; a 38-character property-set text
// ("{" GUID "}") marks a named property whose id is its LID.
//
// The file is outside input: a record that runs past the end ends the read
// (the records before it are kept), and values are split into the model's
// forms only when their sizes agree with their types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"
#include "writer/out_message.h"

namespace pst::engine_process {

struct EnginePropertyRecord {
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    std::string name;
    std::vector<std::uint8_t> value;
};

struct EnginePropertyFileContents {
    std::vector<EnginePropertyRecord> records;
    // False when the file ended inside a record.
    bool complete = true;
};

// Larger property files are not read.
inline constexpr std::uintmax_t kMaxEnginePropertyFileSize = 256u << 20;

EnginePropertyFileContents ParseEnginePropertyFile(std::span<const std::uint8_t> bytes);
// Nothing when the file is missing, unreadable or too large.
std::optional<EnginePropertyFileContents> ReadEnginePropertyFile(const std::filesystem::path& path);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in either case as the GUID's bytes.
std::optional<Guid> ParsePropertySetText(std::string_view text);

// The records as the model's properties. Left out (and counted in skipped):
// records whose name is neither "FAKE" nor a property-set text, tagged
// records with a named property's id (0x8000 and above: without the name
// the id means nothing), multi-valued values that do not split cleanly,
// and repeats of a property already taken (the first one counts).
std::vector<writer::OutProperty> ToOutProperties(const std::vector<EnginePropertyRecord>& records,
                                                 std::size_t* skipped = nullptr);

}  // namespace pst::engine_process
