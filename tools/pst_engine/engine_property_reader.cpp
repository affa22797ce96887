/*
 * Turns the engine property file into the message model's properties in two steps.
 * ParseEnginePropertyFile cuts the bytes into records and stops at the first record that runs past
 * the end. ToOutProperties then maps each record to a tagged or named property and counts the ones
 * it leaves out. ReadEnginePropertyFile joins reading the file through ReadEngineInputFile to that
 * parse. ParsePropertySetText turns a record's name into a GUID, and DropTrailingNulUnits trims
 * string values as they are copied.
 */
#include "tools/pst_engine/engine_property_reader.h"

#include "tools/pst_engine/engine_input_file.h"

#include <bitset>
#include <set>
#include <tuple>

#include "engine/ltp/multi_value.h"
#include "engine/ltp/property_tags.h"
#include "platform/little_endian.h"
#include "platform/ascii_text.h"

namespace pst::engine_process {
namespace {

constexpr char kTaggedName[] = "FAKE";
// Tagged ids lie below this value, so a bitset of this size can mark each seen id directly by its
// number.
constexpr std::uint16_t kFirstNamedId = 0x8000;

// Strings of the model carry no terminator, but the source file may store
// one (a value ending in U+0000): a reader of the written file would show it
// as part of the text, a sender name ending in an odd character. Only the
// trailing units go; a NUL inside the text stays as stored.
void DropTrailingNulUnits(std::uint16_t base_type, std::vector<std::uint8_t>& value) {
    if (base_type == prop_type::kUnicode) {
        // For example, the UTF-16 bytes 41 00 62 00 00 00 lose their last unit and keep 4 bytes,
        // while 41 00 00 keeps all 3.
        if (value.size() % 2 != 0) return;  // not whole units: left as stored
        while (value.size() >= 2 && value[value.size() - 1] == 0 && value[value.size() - 2] == 0) value.resize(value.size() - 2);
    } else if (base_type == prop_type::kString8) {
        while (!value.empty() && value.back() == 0) value.pop_back();
    }
}

}  // namespace

EnginePropertyFileContents ParseEnginePropertyFile(std::span<const std::uint8_t> bytes) {
    EnginePropertyFileContents contents;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        // Six bytes reach through the name length at offset 4; fewer end the read with complete
        // left false.
        if (left < 6) break;
        const std::uint16_t name_length = ReadLe16(&bytes[at + 4]);
        // Ten header bytes plus the name must fit before the value size after the name can be
        // read; a record named "FAKE" with an 8-byte value spans 10 + 4 + 8 = 22 bytes.
        if (left < 10u + name_length) break;
        const std::uint32_t value_size = ReadLe32(&bytes[at + 6 + name_length]);
        // The check uses subtraction, which cannot wrap because left is at least 10 + name_length
        // here, so a huge value_size cannot overflow a sum.
        if (left - 10 - name_length < value_size) break;
        EnginePropertyRecord record;
        record.id = ReadLe16(&bytes[at]);
        record.type = ReadLe16(&bytes[at + 2]);
        record.name.assign(reinterpret_cast<const char*>(&bytes[at + 6]), name_length);
        const auto value = bytes.subspan(at + 10 + name_length, value_size);
        record.value.assign(value.begin(), value.end());
        contents.records.push_back(std::move(record));
        at += 10u + name_length + value_size;
    }
    // An empty span gives no records and still counts as complete.
    contents.complete = at == bytes.size();
    return contents;
}

std::optional<EnginePropertyFileContents> ReadEnginePropertyFile(const std::filesystem::path& path) {
    const auto bytes = ReadEngineInputFile(path, kMaxEnginePropertyFileSize);
    if (!bytes) return std::nullopt;
    return ParseEnginePropertyFile(InputBytes(*bytes));
}

std::optional<Guid> ParsePropertySetText(std::string_view text) {
    // {00062003-0000-0000-c000-000000000046}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::string hex;
    for (std::size_t i = 1; i < 37; ++i) {
        // Dashes must stand exactly at 9, 14, 19 and 24 and nowhere else, which leaves 32 hex
        // digits.
        const bool dash_place = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash_place != (text[i] == '-')) return std::nullopt;
        if (!dash_place) hex.push_back(text[i]);
    }
    std::array<std::uint8_t, 16> value{};  // in text order
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = AsciiHexValue(hex[2 * i]);
        const int low = AsciiHexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        value[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // Data1, Data2 and Data3 are stored little-endian.
    Guid guid;
    // The text {00062003-...} begins with the bytes 00 06 20 03, which become 03 20 06 00; the
    // last eight bytes keep their order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < 16; ++i) guid.bytes[i] = value[order[i]];
    return guid;
}

std::vector<writer::OutProperty> ToOutProperties(const std::vector<EnginePropertyRecord>& records,
                                                 std::size_t* skipped) {
    std::vector<writer::OutProperty> out;
    std::bitset<kFirstNamedId> tagged_seen;
    // A named property counts as a repeat only when both its set and its LID match, so one LID
    // under two sets gives two properties.
    std::set<std::tuple<std::array<std::uint8_t, 16>, std::uint16_t>> named_seen;
    std::size_t left_out = 0;
    for (const EnginePropertyRecord& record : records) {
        writer::OutProperty property;
        property.type = record.type;
        if (record.name == kTaggedName) {
            if (record.id >= kFirstNamedId || tagged_seen.test(record.id)) {
                ++left_out;
                continue;
            }
            tagged_seen.set(record.id);
            property.id = record.id;
        } else if (const auto set = ParsePropertySetText(record.name)) {
            if (!named_seen.insert({set->bytes, record.id}).second) {
                ++left_out;
                continue;
            }
            property.name = writer::PropertyName{*set, record.id, {}};
        } else {
            ++left_out;
            continue;
        }
        if (record.type & prop_type::kMultiValued) {
            // Values that do not split cleanly would reach the new file as
            // something else than was stored: the property is left out.
            const MultiValueSplit split = SplitMultiValue(record.type, record.value, MultiValueOffsets::kStoredBounds);
            if (!split.Whole()) {
                ++left_out;
                continue;
            }
            property.value.items = CopyValues(split);
            // Trailing NULs are trimmed per item, using the type without its multi-valued flag.
            for (auto& item : property.value.items) DropTrailingNulUnits(static_cast<std::uint16_t>(record.type & ~prop_type::kMultiValued), item);
        } else {
            property.value.bytes = record.value;
            DropTrailingNulUnits(record.type, property.value.bytes);
        }
        out.push_back(std::move(property));
    }
    if (skipped) *skipped = left_out;
    return out;
}

}  // namespace pst::engine_process
