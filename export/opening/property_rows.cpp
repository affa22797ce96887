/*
 * Turns a property bag into rows of the property grid: FillPropertyGrid walks the bag's nodes in
 * order and, for each, maps the identifier through the named-property map and builds the name, tag
 * text, type name, value text and a value file. A node's bytes are either in memory (data, up to
 * size) or in a file (temp_path). MemoryBytes gives nothing for the second kind, so numbers, dates
 * and booleans are formatted from memory only. The hex dump and the value file also read the
 * node's file.
 */
#include "export/opening/property_rows.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "catalogue/property_names.h"
#include "platform/little_endian.h"
#include "platform/made_work_files.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"
#include "platform/filetime.h"
#include "platform/safe_file_name.h"
#include "platform/utf16.h"

namespace pst {
namespace {

// A value kept in a file shows this many bytes in the grid.
constexpr std::size_t kMaxFileHexBytes = 1001;

// One entry of the type-name table that PropTypeName searches in order; the first entry whose type
// matches gives the name.
struct TypeName {
    std::uint32_t type;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {0x0000, "Unspecified"},
    {0x0001, "NULL"},
    {0x0002, "Integer 16-bit signed"},
    {0x0003, "Integer 32-bit signed"},
    {0x0004, "Floating point single precision (32-bit)"},
    {0x0005, "Floating point double precision (64-bit)"},
    {0x0006, "Currency (64-bit)"},
    {0x0007, "Application time (64-bit)"},
    {0x000A, "Error value (32-bit)"},
    {0x000B, "Boolean"},
    {0x000D, "Embedded object"},
    {0x0014, "Integer 64-bit signed"},
    {0x001E, "Extended ASCII string"},
    {0x001F, "UTF-16 Unicode string"},
    {0x0040, "Windows Filetime (64-bit)"},
    {0x0048, "GUID (128-bit)"},
    {0x00FB, "Server identifier"},
    {0x00FD, "Restriction"},
    {0x00FE, "Rule actions"},
    {0x0102, "Binary data"},
    {0x1002, "Array of Integer 16-bit signed values"},
    {0x1003, "Array of Integer 32-bit signed values"},
    {0x1004, "Array of Floating point single precision (32-bit) values"},
    {0x1005, "Array of Floating point double precision (64-bit) values"},
    {0x1006, "Array of Currency (64-bit) values"},
    {0x1007, "Array of Application time (64-bit) values"},
    {0x1014, "Array of Integer 64-bit signed values"},
    {0x101E, "Array of Extended ASCII string values"},
    {0x101F, "Array of UTF-16 Unicode string values"},
    {0x1040, "Array of Windows Filetime (64-bit) values"},
    {0x1048, "Array of GUID (128-bit) values"},
    {0x1102, "Array of Binary data values"},
};

// The in-memory bytes of a node (none for a value kept in a file).
std::span<const std::uint8_t> MemoryBytes(const CPropertyNode* node) {
    // A node with a file path gives no bytes even when data holds some; size is clamped to
    // data.size() so a size larger than the buffer never reads past it.
    if (node == nullptr || !node->temp_path.empty()) return {};
    return {node->data.data(), std::min<std::size_t>(node->size, node->data.size())};
}

// Eight bytes read as a 64-bit value, four bytes zero-extended (a 4-byte cell), any other size 0:
// bytes 01 00 00 00 give 1.
std::uint64_t Value64(std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 8) return ReadLe64(bytes.data());
    if (bytes.size() == 4) return ReadLe32(bytes.data());
    return 0;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
    // snprintf cuts the text at 63 characters, which the short formats used here stay within.
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// A FILETIME as the en-US variant date text: "M/D/YYYY h:mm:ss AM", the
// date alone at midnight; empty when it does not convert.
std::string FileTimeVariantText(std::uint64_t filetime) {
    // Values above INT64_MAX are refused before conversion, and years outside 100..9999 give empty
    // text.
    if (filetime > static_cast<std::uint64_t>(INT64_MAX)) return {};
    const auto local = FileTimeToLocal(filetime);
    if (!local || local->tm_year + 1900 < 100 || local->tm_year + 1900 > 9999) return {};
    std::string text = Format("%d/%d/%d", local->tm_mon + 1, local->tm_mday, local->tm_year + 1900);
    if (local->tm_hour == 0 && local->tm_min == 0 && local->tm_sec == 0) return text;
    // Hours 0 and 12 both show as 12: 15:05:07 becomes "3:05:07 PM", 00:30:00 becomes "12:30:00
    // AM".
    const int hour12 = local->tm_hour % 12 == 0 ? 12 : local->tm_hour % 12;
    return text + Format(" %d:%02d:%02d %s", hour12, local->tm_min, local->tm_sec, local->tm_hour < 12 ? "AM" : "PM");
}

// Currency is a signed count of 1/10,000 units.
std::string CurrencyText(std::int64_t value) {
    const bool negative = value < 0;
    // The magnitude is negated in unsigned arithmetic, so INT64_MIN does not overflow; -12345
    // gives "-1.2345".
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return Format("%s%" PRIu64 ".%04" PRIu64, negative ? "-" : "", magnitude / 10000, magnitude % 10000);
}

void AppendHex(std::string& text, std::span<const std::uint8_t> bytes) {
    // About three characters per byte, plus room for the line breaks.
    text.reserve(bytes.size() * 3 + bytes.size() / 8 + 2);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        text += ' ';
        // The break follows byte 0 and then every sixteenth byte, so the first line holds one byte
        // and the later lines sixteen.
        if (i % 16 == 0) text += "\r\n";
    }
}

// Copies the value of node into a new file in folder named after tag,
// noted in made when given.
std::filesystem::path WriteRowValueFile(const CPropertyNode& node, const std::filesystem::path& folder,
                                        const std::string& tag, MadeWorkFiles* made) {
    // No file is made without a folder, for an in-memory value of size 0, or when the value's own
    // file cannot be read.
    if (folder.empty()) return {};
    std::vector<std::uint8_t> from_file;
    std::span<const std::uint8_t> bytes = MemoryBytes(&node);
    if (!node.temp_path.empty()) {
        auto read = ReadValueFile(node.temp_path);
        if (!read) return {};
        from_file = std::move(*read);
        bytes = from_file;
    } else if (node.size == 0) {
        return {};
    }
    // A boolean or 16-bit value read from a property context's 4-byte cell
    // is written in its own width.
    if (node.type == prop_type::kBoolean && bytes.size() == 4) bytes = bytes.first(1);
    if (node.type == prop_type::kInt16 && bytes.size() == 4) bytes = bytes.first(2);
    std::error_code error;
    std::unique_ptr<FileSink> file = CreateUniqueFile(folder, tag, error);
    if (!file) return {};
    const std::filesystem::path path = file->Path();
    // The path is noted before the write, so a file left partly written is still recorded as made.
    if (made != nullptr) made->Note(path);
    // A failed write still returns the path; the file then holds whatever part was written.
    try {
        file->Append(bytes);
    } catch (const std::system_error&) {
        // The row keeps the path of what could be written.
    }
    return path;
}

}  // namespace

std::string PropTypeName(std::uint32_t type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) return entry.name;
    }
    return "Unknown";
}

std::string FormatPropHex(const CPropertyNode& node) {
    std::string text;
    AppendHex(text, MemoryBytes(&node));
    // The file is read only when memory gave no bytes and the node has a file; an in-memory value
    // of size 0 gives empty text.
    if (!text.empty() || node.temp_path.empty()) return text;
    std::ifstream in(node.temp_path, std::ios::binary);
    if (!in) return {};
    // At most kMaxFileHexBytes are read, and head shrinks to the count actually read for a shorter
    // file.
    std::vector<std::uint8_t> head(kMaxFileHexBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    AppendHex(text, head);
    return text;
}

std::string FormatPropValue(const CPropertyNode& node, const CPropertyBag& bag, std::uint16_t id,
                            std::uint16_t type) {
    // The value comes from bag.Find(id), not from node; when nothing is found the span is empty,
    // so numbers show 0 and booleans FALSE.
    const auto value = MemoryBytes(bag.Find(id));
    switch (type) {
        case 0x0001:
            return "NULL";
        case prop_type::kInt16:
            // A property context keeps the two bytes in a 4-byte cell.
            return std::to_string(value.size() == 2 || value.size() == 4
                                      ? static_cast<std::int16_t>(ReadLe16(value.data()))
                                      : 0);
        case prop_type::kInt32:
            return std::to_string(value.size() == 4 ? static_cast<std::int32_t>(ReadLe32(value.data())) : 0);
        case prop_type::kFloat: {
            float number = 0;
            if (value.size() == 4) std::memcpy(&number, value.data(), 4);
            return Format("%f", static_cast<double>(number));
        }
        case prop_type::kDouble: {
            double number = 0;
            if (value.size() == 8) std::memcpy(&number, value.data(), 8);
            return Format("%.15g", number);
        }
        case prop_type::kCurrency:
            return CurrencyText(static_cast<std::int64_t>(Value64(value)));
        case prop_type::kInt64:
            // The width 5 pads with zeros: 42 gives "00042", -7 gives "-0007".
            return Format("%05" PRId64, static_cast<std::int64_t>(Value64(value)));
        case prop_type::kAppTime:
        case prop_type::kSysTime:
            // Application times go through the same FILETIME conversion as system times.
            return FileTimeVariantText(Value64(value));
        case prop_type::kBoolean:
            // One byte, or the low byte of a property context's 4-byte cell.
            return (value.size() == 1 || value.size() == 4) && value[0] != 0 ? "TRUE" : "FALSE";
        case prop_type::kString8:
        case prop_type::kUnicode:
            return bag.GetString(id, false);
        case 0x0000: case prop_type::kError: case prop_type::kObject: case prop_type::kGuid:
        case 0x00FB: case 0x00FD: case 0x00FE: case prop_type::kBinary:
        case 0x1002: case 0x1003: case 0x1004: case 0x1005: case 0x1006: case 0x1007:
        case 0x1014: case 0x101E: case 0x101F: case 0x1040: case 0x1048: case 0x1102:
            // Every listed type without a text form is dumped as hex from the node; a type not
            // listed falls to the default and gets empty text.
            return FormatPropHex(node);
        default:
            return {};
    }
}

std::string ReadTextFileLines(const std::filesystem::path& path) {
    const auto bytes = ReadValueFile(path);
    if (!bytes) return {};
    // The whole file is converted and then split on LF only: "a\r\nb" becomes "a\r\r\nb\r\n", and
    // a final line feed adds no empty line.
    const std::string text = Utf16LeToUtf8(*bytes);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        out.append(text, start, stop - start);
        out += "\r\n";
        start = stop + 1;
    }
    return out;
}

std::uint16_t ShownPropertyId(std::uint16_t id, const CNamedPropMap& named_props) {
    if (const auto entry = named_props.FindFileId(id)) {
        // Only the low 16 bits of the LID are shown, so two LIDs that differ only above those bits
        // show the same identifier.
        return static_cast<std::uint16_t>(named_props.Lid(*entry) & 0xFFFF);
    }
    return id;
}

void FillPropertyGrid(PropertyGridSink& grid, const CPropertyBag& bag, const CNamedPropMap& named_props,
                      const std::filesystem::path& value_folder, MadeWorkFiles* made) {
    grid.Clear();
    for (const CPropertyNode& node : bag.Nodes()) {
        const std::uint16_t shown = ShownPropertyId(node.id, named_props);
        // The delivery time is never listed in the grid.
        if (shown == kPropMessageDeliveryTime) continue;
        PropertyRow row;
        row.name = GetPropertyName(shown);
        // The shown identifier fills the high 16 bits and the type the low ones: identifier 0x0037
        // of type 0x001F gives "0x0037001F".
        row.tag = Format("0x%.8X", (static_cast<std::uint32_t>(shown) << 16) | node.type);
        row.type = PropTypeName(node.type);
        row.data = FormatPropValue(node, bag, node.id, node.type);
        row.file = WriteRowValueFile(node, value_folder, row.tag, made);
        grid.AddRow(std::move(row), true);
    }
}

}  // namespace pst
