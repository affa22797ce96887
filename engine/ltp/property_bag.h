// The properties of one node or table row, in the order the reader found
// them. A value is held in memory, or in a ".Bin" file in the session's work
// folder that the bag owns and deletes when it is emptied or destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ltp/property_tags.h"

namespace pst {

class CNamedPropMap;

// The engine property file: the record file through which one item's
// properties are handed to the engine process.
inline constexpr char kEnginePropertyFileName[] = "11comtextjj.tProp";

struct CPropertyNode {
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    // Bytes held in memory; 0 when the value lives in a file.
    std::uint32_t size = 0;
    // The value bytes as stored followed by two zero bytes (so any text value
    // ends with a zero character); empty when the value lives in a file.
    std::vector<std::uint8_t> data;
    std::filesystem::path temp_path;

    std::span<const std::uint8_t> Value() const { return {data.data(), size}; }
};

class CPropertyBag {
public:
    CPropertyBag() = default;
    ~CPropertyBag() { DeleteValueFiles(); }
    CPropertyBag(const CPropertyBag&) = delete;
    CPropertyBag& operator=(const CPropertyBag&) = delete;
    CPropertyBag(CPropertyBag&& other) noexcept = default;
    CPropertyBag& operator=(CPropertyBag&& other) noexcept;

    // Makes room for count more values (a reader that knows how many it will
    // add): the bag then grows once.
    void Reserve(std::size_t count) {
        nodes_.reserve(nodes_.size() + count);
        ids_.reserve(ids_.size() + count);
    }

    // Appends a value held in memory.
    void AddValue(std::uint16_t id, std::uint16_t type, std::span<const std::uint8_t> bytes);
    // The same for bytes the caller hands over, which the node keeps (no
    // copy of a large value).
    void AddHeldValue(std::uint16_t id, std::uint16_t type, std::vector<std::uint8_t>&& bytes);
    // Appends a value held in a file the bag now owns.
    void AddFileValue(std::uint16_t id, std::uint16_t type, std::filesystem::path path);

    // The first node with the id, or null.
    const CPropertyNode* Find(std::uint16_t id) const;

    // The text of a string property (UTF-16, or 8-bit in EightBitCharset(),
    // converted to UTF-8) up to its first zero character; with strip, a
    // subject's leading prefix marker (0x01 and the character after it,
    // whatever it is) is dropped. Empty when absent, of another type or
    // unreadable.
    std::string GetString(std::uint16_t id, bool strip = false) const;

    // The code page of the bag's 8-bit strings: its own message code page
    // (0x3FFD), else the inherited one; 0 when neither says (the system's).
    std::uint32_t EightBitCodePage() const;
    // Its iconv charset; the system's ANSI code page when the number is 0 or
    // names no code page iconv knows.
    std::string EightBitCharset() const;
    // The code page of the message a bag belongs to (its recipient and
    // attachment rows, its attachments), for a bag without 0x3FFD of its own.
    void InheritCodePage(std::uint32_t code_page) { inherited_code_page_ = code_page; }
    static bool HasPrefixMarker(std::span<const std::uint8_t> text8);

    // The 32-bit value of a node holding exactly 4 bytes in memory; 0 otherwise.
    std::uint32_t GetLong(std::uint16_t id) const;

    // The whole value, from memory or its file; nothing when absent or unreadable.
    std::optional<std::vector<std::uint8_t>> GetBytes(std::uint16_t id) const;

    // Empties the bag, deleting its value files. The bag keeps the buffers
    // of small values for the values added next (a bag reused item after
    // item then seldom allocates), at most kSpareValues of kSpareValueBytes.
    void RemoveAll();

    // Writes the bag as an engine property file at path (engine_property_file.cpp):
    // one record per property in bag order, named properties found in map
    // written under their LID and property-set text, all others named "FAKE".
    // The file is rewritten in place (no new file per item); one that cannot
    // be written whole is deleted: false, with nothing left at path. A value
    // that cannot be read only leaves its record out.
    bool WriteEngineFile(const std::filesystem::path& path, const CNamedPropMap& map) const;
    // The same records as the file's bytes, in memory (for an item opened
    // on another thread than the one that hands its files to the engine).
    std::string EngineFileBytes(const CNamedPropMap& map) const;

    // ---- Value readers (property_value_readers.cpp) ----
    // Each looks the property up by its identifier, takes the first node with
    // it, never changes the bag and reads nothing outside the node's value.
    // A missing property, a wrong type or a value too short for its count and
    // offsets gives the neutral result (0, empty, false).

    // The 8-byte value of a node holding 8 bytes, the 4-byte value
    // zero-extended of one holding 4 bytes, else 0.
    std::uint64_t GetInt64(std::uint16_t id) const;

    // An 8-byte FILETIME as local time, "%a %m/%d/%Y %I:%M %p" with English
    // day names, the hour on the 12-hour clock followed by AM or PM, as the
    // window's other dates ("Tue 03/15/2011 02:05 PM"); with raw, the stored
    // value as a signed decimal number instead.
    // Empty unless the value has 8 bytes and is a date after the year 1900.
    std::string GetDateText(std::uint16_t id, bool raw) const;

    // Appends the non-empty values of a multi-valued string property (0x101F
    // UTF-16, 0x101E 8-bit in EightBitCharset()). With fallback, when it
    // yields nothing, the first other multi-valued string property one of
    // whose values contains "category" (in any case) stands in for it: the
    // categories property under a named identifier the caller does not know.
    // Damaged offsets are passed over (MultiValueOffsets::kPassOver in
    // engine/ltp/multi_value.h). True when a value was appended.
    bool GetMultiStrings(std::uint16_t id, std::vector<std::string>& values, bool fallback) const;

    // Appends display name, address type and e-mail address of every one-off
    // entry of a multi-valued binary property (0x1102) that holds all three,
    // duplicates included; the stream's offsets are taken as
    // MultiValueOffsets::kPassOverMemberBound says. True when a member was
    // appended.
    bool GetMemberList(std::uint16_t id, std::vector<std::string>& names,
                       std::vector<std::string>& address_types, std::vector<std::string>& addresses) const;

    // The same walk over a member stream of any identifier and type; an entry
    // is appended only when its address is not in the address list yet. True
    // when an entry with all three strings was met.
    static bool ReadMemberStream(const CPropertyNode& node, std::vector<std::string>& names,
                                 std::vector<std::string>& address_types, std::vector<std::string>& addresses);

    // Gives a file that holds the value: a value already kept in a file is
    // not copied and that file's path is returned (size is its length, 0 when
    // it cannot be opened); a value in memory is written to a new file at
    // path, created exclusively. Empty when the property is absent or empty
    // or the file cannot be made. is_unicode tells a UTF-16 string (0x001F).
    std::filesystem::path WriteValueFile(const std::filesystem::path& path, std::uint16_t id,
                                         std::uint64_t& size, bool& is_unicode) const;

    // Decodes the compressed RTF body of a binary property (0x1009) into a new
    // file at path (DecompressRtf). True when the file was written.
    bool WriteRtfFile(std::uint16_t id, const std::filesystem::path& path) const;

    const std::vector<CPropertyNode>& Nodes() const { return nodes_; }
    std::size_t Size() const { return nodes_.size(); }
    bool Empty() const { return nodes_.empty(); }

private:
    // A bag of up to a few hundred values answers Find by a walk of its ids
    // (two bytes each, side by side); a larger one (a hostile heap may hold
    // thousands) from an index of each id's first node, made when the bag
    // grows to this size. Items and table rows, read by the thousand, then
    // never build a hash index.
    static constexpr std::size_t kIndexedFrom = 256;
    void Index(std::uint16_t id);
    // Deletes the files of the values kept in files.
    void DeleteValueFiles() noexcept;

    std::vector<CPropertyNode> nodes_;
    std::vector<std::uint16_t> ids_;  // nodes_[k].id, for the walk
    std::unordered_map<std::uint16_t, std::size_t> first_;  // empty below kIndexedFrom nodes
    std::uint32_t inherited_code_page_ = 0;
    // Value buffers of the nodes RemoveAll took away, the last one first in
    // line (values of the next item come in the same order as the last).
    static constexpr std::size_t kSpareValues = 256;
    static constexpr std::size_t kSpareValueBytes = 4096;
    std::vector<std::vector<std::uint8_t>> spare_values_;
};

// Reads a whole value file; nothing when it cannot be opened.
std::optional<std::vector<std::uint8_t>> ReadValueFile(const std::filesystem::path& path);

// A FILETIME as CPropertyBag::GetDateText writes it (local time); empty when
// it is no date after the year 1900.
std::string FileTimeDateText(std::uint64_t filetime);

}  // namespace pst
