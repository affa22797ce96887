// The readers item rendering uses on top of the property bag's basic
// lookups: 64-bit numbers, date texts, multi-valued strings, distribution
// list members, a value as a file of its own and the RTF body.
#include <algorithm>
#include <cstdint>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#include "engine/ltp/compressed_rtf.h"
#include "engine/ltp/multi_value.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_bag.h"
#include "platform/ascii_text.h"
#include "platform/byte_sink.h"
#include "platform/code_page.h"
#include "platform/filetime.h"
#include "platform/utf16.h"

namespace pst {
namespace {

// A multi-valued value starts with a 32-bit count and that many 32-bit
// offsets; shorter values hold no entry.
constexpr std::size_t kMinMultiValueSize = 8;
// A one-off entry identifier: 24 bytes of flags and provider identifier, then
// display name, address type and address as NUL-terminated UTF-16 strings.
constexpr std::size_t kOneOffHeaderSize = 24;

// The value bytes a node holds in memory; empty for a value kept in a file.
std::span<const std::uint8_t> InMemoryValue(const CPropertyNode& node) {
    if (!node.temp_path.empty() || node.size == 0) return {};
    return {node.data.data(), std::min<std::size_t>(node.size, node.data.size())};
}

bool IsMultiString(std::uint16_t type) {
    return type == prop_type::kMultiUnicode || type == prop_type::kMultiString8;
}

// Appends the non-empty strings of a multi-valued string node; true when one
// was appended.
bool AppendMultiStrings(const CPropertyNode& node, const std::string& charset, std::vector<std::string>& values) {
    if (!IsMultiString(node.type)) return false;
    bool appended = false;
    const MultiValueSplit split = SplitCountedValues(InMemoryValue(node), MultiValueOffsets::kPassOver);
    for (const auto part : split.values) {
        std::string text;
        if (node.type == prop_type::kMultiUnicode) {
            text = Utf16LeZToUtf8(part);
        } else {
            const auto zero = std::find(part.begin(), part.end(), std::uint8_t{0});
            text = CodePageToUtf8(part.first(static_cast<std::size_t>(zero - part.begin())), charset.c_str());
        }
        if (!text.empty()) {
            values.push_back(std::move(text));
            appended = true;
        }
    }
    return appended;
}

bool ContainsCategory(const std::string& text) {
    return AsciiLowered(text).find("category") != std::string::npos;
}

// A NUL-terminated UTF-16 string at byte at of bytes, ending at the value's
// end when no terminator comes; units is its length in code units.
struct Utf16Text {
    std::string text;
    std::size_t units = 0;
};

Utf16Text ReadUtf16At(std::span<const std::uint8_t> bytes, std::size_t at) {
    Utf16Text out;
    const std::span<const std::uint8_t> rest = bytes.subspan(at);
    while (out.units < rest.size() / 2 && (rest[2 * out.units] | rest[2 * out.units + 1]) != 0) ++out.units;
    out.text = Utf16LeToUtf8(rest.first(2 * out.units));
    return out;
}

struct OneOffMember {
    std::string name;
    std::string address_type;
    std::string address;
};

// The three strings of a one-off entry, when all are there and not empty.
std::optional<OneOffMember> ReadOneOffMember(std::span<const std::uint8_t> entry) {
    if (entry.size() <= kOneOffHeaderSize) return std::nullopt;
    std::size_t at = kOneOffHeaderSize;
    Utf16Text name = ReadUtf16At(entry, at);
    if (name.units == 0) return std::nullopt;
    at += 2 * (name.units + 1);
    if (at >= entry.size()) return std::nullopt;
    Utf16Text type = ReadUtf16At(entry, at);
    if (type.units == 0) return std::nullopt;
    at += 2 * (type.units + 1);
    if (at >= entry.size()) return std::nullopt;
    Utf16Text address = ReadUtf16At(entry, at);
    if (address.units == 0) return std::nullopt;
    return OneOffMember{std::move(name.text), std::move(type.text), std::move(address.text)};
}

// The one-off entries of a member stream held in memory, in stream order.
std::vector<OneOffMember> ReadMembers(const CPropertyNode& node) {
    std::vector<OneOffMember> members;
    const MultiValueSplit split = SplitCountedValues(InMemoryValue(node), MultiValueOffsets::kPassOverMemberBound);
    for (const auto part : split.values) {
        if (auto member = ReadOneOffMember(part)) members.push_back(std::move(*member));
    }
    return members;
}

// The local date text of the item lists and the viewing-style field texts;
// built by hand so that day names and AM/PM do not follow the locale.
std::string FormatLocalDate(const std::tm& local) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* day = local.tm_wday >= 0 && local.tm_wday < 7 ? kDays[static_cast<std::size_t>(local.tm_wday)] : "";
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    // "%s %02d/%02d/%d %02d:%02d %s" written out: every item of a listing
    // has its date made, and the formatted print was the larger part of it.
    std::string text;
    text.reserve(24);
    const auto two_digits = [&text](int value) {
        if (value < 0 || value > 99) {
            text += std::to_string(value);
            return;
        }
        text.push_back(static_cast<char>('0' + value / 10));
        text.push_back(static_cast<char>('0' + value % 10));
    };
    text += day;
    text.push_back(' ');
    two_digits(local.tm_mon + 1);
    text.push_back('/');
    two_digits(local.tm_mday);
    text.push_back('/');
    text += std::to_string(local.tm_year + 1900);
    text.push_back(' ');
    two_digits(hour12);
    text.push_back(':');
    two_digits(local.tm_min);
    text += local.tm_hour < 12 ? " AM" : " PM";
    return text;
}

}  // namespace

std::uint64_t CPropertyBag::GetInt64(std::uint16_t id) const {
    const CPropertyNode* node = Find(id);
    if (node == nullptr) return 0;
    const auto value = InMemoryValue(*node);
    if (value.size() == 8) return ReadLe64(value.data());
    if (value.size() == 4) return ReadLe32(value.data());
    return 0;
}

std::string CPropertyBag::GetDateText(std::uint16_t id, bool raw) const {
    const CPropertyNode* node = Find(id);
    if (node == nullptr) return {};
    const auto value = InMemoryValue(*node);
    if (value.size() != 8) return {};
    const std::uint64_t filetime = ReadLe64(value.data());
    std::string text = FileTimeDateText(filetime);
    if (text.empty() || !raw) return text;
    return std::to_string(static_cast<std::int64_t>(filetime));
}

std::string FileTimeDateText(std::uint64_t filetime) {
    // FILETIMEs with the top bit set are no dates (the system's own
    // conversion refuses them), nor is anything up to the end of 1900.
    if (filetime > static_cast<std::uint64_t>(INT64_MAX)) return {};
    const std::optional<std::tm> local = FileTimeToLocal(filetime);
    if (!local || local->tm_year <= 0) return {};
    return FormatLocalDate(*local);
}

bool CPropertyBag::GetMultiStrings(std::uint16_t id, std::vector<std::string>& values, bool fallback) const {
    const std::string charset = EightBitCharset();
    const CPropertyNode* node = Find(id);
    if (node != nullptr) {
        const auto value = InMemoryValue(*node);
        // A value too short for a count and one offset is no list at all,
        // and no other property stands in for it.
        if (IsMultiString(node->type) && !value.empty() && value.size() < kMinMultiValueSize) return false;
        if (AppendMultiStrings(*node, charset, values)) return true;
    }
    if (!fallback) return false;
    const std::size_t kept = values.size();
    for (const CPropertyNode& other : nodes_) {
        if (other.id == id || !IsMultiString(other.type)) continue;
        if (!AppendMultiStrings(other, charset, values)) continue;
        if (std::any_of(values.begin() + static_cast<std::ptrdiff_t>(kept), values.end(), ContainsCategory)) {
            return true;
        }
        values.resize(kept);
    }
    return false;
}

bool CPropertyBag::GetMemberList(std::uint16_t id, std::vector<std::string>& names,
                                 std::vector<std::string>& address_types,
                                 std::vector<std::string>& addresses) const {
    const CPropertyNode* node = Find(id);
    if (node == nullptr || node->type != prop_type::kMultiBinary) return false;
    bool appended = false;
    for (OneOffMember& member : ReadMembers(*node)) {
        names.push_back(std::move(member.name));
        address_types.push_back(std::move(member.address_type));
        addresses.push_back(std::move(member.address));
        appended = true;
    }
    return appended;
}

bool CPropertyBag::ReadMemberStream(const CPropertyNode& node, std::vector<std::string>& names,
                                    std::vector<std::string>& address_types,
                                    std::vector<std::string>& addresses) {
    // The addresses already listed, looked up by exact comparison.
    std::unordered_set<std::string> known(addresses.begin(), addresses.end());
    bool met = false;
    for (OneOffMember& member : ReadMembers(node)) {
        met = true;
        if (!known.insert(member.address).second) continue;
        names.push_back(std::move(member.name));
        address_types.push_back(std::move(member.address_type));
        addresses.push_back(std::move(member.address));
    }
    return met;
}

std::filesystem::path CPropertyBag::WriteValueFile(const std::filesystem::path& path, std::uint16_t id,
                                                   std::uint64_t& size, bool& is_unicode) const {
    size = 0;
    is_unicode = false;
    const CPropertyNode* node = Find(id);
    if (node == nullptr) return {};
    is_unicode = node->type == prop_type::kUnicode;
    if (!node->temp_path.empty()) {
        // The value's own file stands for it; no copy is made.
        std::ifstream in(node->temp_path, std::ios::binary | std::ios::ate);
        if (in) {
            const std::streamoff length = in.tellg();
            if (length > 0) size = static_cast<std::uint64_t>(length);
        }
        return node->temp_path;
    }
    const auto value = InMemoryValue(*node);
    if (value.empty()) return {};
    std::error_code error;
    std::unique_ptr<FileSink> file = FileSink::Create(path, error);
    if (!file) return {};
    try {
        file->Append(value);
    } catch (const std::system_error&) {
        file.reset();
        std::filesystem::remove(path, error);
        return {};
    }
    size = file->Size();
    return path;
}

bool CPropertyBag::WriteRtfFile(std::uint16_t id, const std::filesystem::path& path) const {
    const CPropertyNode* node = Find(id);
    if (node == nullptr || node->type != prop_type::kBinary) return false;
    std::vector<std::uint8_t> from_file;
    std::span<const std::uint8_t> value = InMemoryValue(*node);
    if (!node->temp_path.empty()) {
        auto bytes = ReadValueFile(node->temp_path);
        if (!bytes) return false;
        from_file = std::move(*bytes);
        value = from_file;
    }
    if (value.empty()) return false;
    return DecompressRtf(value, path);
}

}  // namespace pst
