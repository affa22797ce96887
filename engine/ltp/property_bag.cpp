/*
 * Holds a node's properties as a list of nodes. Each node keeps its value bytes followed by two
 * zero bytes, or else the path of a file that holds the value. A parallel id list serves a linear
 * search for the first node of an id; once the bag reaches kIndexedFrom nodes, a hash map of first
 * positions replaces that search. String getters decode UTF-16LE, or 8-bit text in the bag's own
 * code page, falling back to an inherited one. RemoveAll deletes value files and keeps a bounded
 * number of small buffers for AddValue to reuse.
 */
#include "engine/ltp/property_bag.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>

#include "platform/code_page.h"
#include "platform/utf16.h"
#include "platform/windows_code_page.h"

namespace pst {
namespace {

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadValueFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CPropertyBag& CPropertyBag::operator=(CPropertyBag&& other) noexcept {
    if (this != &other) {
        // This bag's value files are deleted, and some of its buffers may be kept as spares,
        // before it takes the other bag's nodes.
        RemoveAll();
        nodes_ = std::move(other.nodes_);
        ids_ = std::move(other.ids_);
        first_ = std::move(other.first_);
        inherited_code_page_ = other.inherited_code_page_;
        // Clearing leaves the other bag with no nodes, so a later RemoveAll on it cannot delete
        // the value files that now belong here.
        other.nodes_.clear();
        other.ids_.clear();
        other.first_.clear();
    }
    return *this;
}

void CPropertyBag::AddValue(std::uint16_t id, std::uint16_t type, std::span<const std::uint8_t> bytes) {
    // One buffer for the value and its two closing zero bytes (a spare one
    // may hold older bytes past its new size: the zeros are written), made
    // before the node is, so a failed allocation adds no node.
    std::vector<std::uint8_t> data;
    if (!spare_values_.empty()) {
        data = std::move(spare_values_.back());
        spare_values_.pop_back();
    }
    data.resize(bytes.size() + 2);
    std::copy(bytes.begin(), bytes.end(), data.begin());
    data[bytes.size()] = 0;
    data[bytes.size() + 1] = 0;
    // The node is added only after the buffer is filled, so an allocation failure adds no node.
    CPropertyNode& node = nodes_.emplace_back();
    node.id = id;
    node.type = type;
    node.size = static_cast<std::uint32_t>(bytes.size());
    node.data = std::move(data);
    Index(id);
}

void CPropertyBag::AddHeldValue(std::uint16_t id, std::uint16_t type, std::vector<std::uint8_t>&& bytes) {
    const std::size_t size = bytes.size();
    bytes.resize(size + 2);  // the two closing zero bytes
    CPropertyNode& node = nodes_.emplace_back();
    node.id = id;
    node.type = type;
    node.size = static_cast<std::uint32_t>(size);
    node.data = std::move(bytes);
    Index(id);
}

void CPropertyBag::Index(std::uint16_t id) {
    ids_.push_back(id);
    if (nodes_.size() < kIndexedFrom) return;
    if (nodes_.size() == kIndexedFrom) {
        // The bag just grew past the walk: index what it holds, first nodes first.
        for (std::size_t k = 0; k < nodes_.size(); ++k) first_.emplace(nodes_[k].id, k);
        return;
    }
    // emplace leaves an existing key alone, so the map keeps the earliest node of each id, just as
    // the linear search does.
    first_.emplace(id, nodes_.size() - 1);
}

void CPropertyBag::AddFileValue(std::uint16_t id, std::uint16_t type, std::filesystem::path path) {
    CPropertyNode node;
    node.id = id;
    node.type = type;
    node.temp_path = std::move(path);
    // A file-held value has no bytes in memory: GetLong reads it as 0, and the other getters read
    // the file.
    nodes_.push_back(std::move(node));
    Index(id);
}

const CPropertyNode* CPropertyBag::Find(std::uint16_t id) const {
    // Below kIndexedFrom the map is still empty; std::find returns the first position, and ids_
    // matches nodes_ index for index.
    if (nodes_.size() < kIndexedFrom) {
        const auto at = std::find(ids_.begin(), ids_.end(), id);
        return at == ids_.end() ? nullptr : &nodes_[static_cast<std::size_t>(at - ids_.begin())];
    }
    auto it = first_.find(id);
    return it == first_.end() ? nullptr : &nodes_[it->second];
}

bool CPropertyBag::HasPrefixMarker(std::span<const std::uint8_t> text8) {
    return text8.size() >= 2 && text8[0] == 0x01;
}

std::string CPropertyBag::GetString(std::uint16_t id, bool strip) const {
    const CPropertyNode* node = Find(id);
    if (node == nullptr || (node->type != prop_type::kUnicode && node->type != prop_type::kString8)) return {};
    std::vector<std::uint8_t> from_file;
    std::span<const std::uint8_t> value = node->Value();
    if (!node->temp_path.empty()) {
        auto bytes = ReadValueFile(node->temp_path);
        if (!bytes) return {};
        from_file = std::move(*bytes);
        value = from_file;
    }
    if (node->type == prop_type::kUnicode) {
        std::size_t start = 0;
        // The UTF-16 marker is 01 00 followed by two more bytes, so 4 bytes are skipped.
        if (strip && value.size() >= 4 && value[0] == 0x01 && value[1] == 0x00) start = 4;
        return Utf16LeZToUtf8(value.subspan(start));
    }
    // The 8-bit marker is the byte 0x01 plus one more byte, so 2 bytes are skipped when at least 2
    // are present.
    std::size_t start = strip && HasPrefixMarker(value) ? 2 : 0;
    std::size_t end = start;
    while (end < value.size() && value[end] != 0) ++end;
    return CodePageToUtf8(value.subspan(start, end - start), EightBitCharset().c_str());
}

std::uint32_t CPropertyBag::EightBitCodePage() const {
    const std::uint32_t own = GetLong(kPropMessageCodePage);
    // A message code page of 0, or one that is absent, falls back to the inherited code page.
    return own != 0 ? own : inherited_code_page_;
}

std::string CPropertyBag::EightBitCharset() const { return CharsetOfCodePageOrSystem(EightBitCodePage()); }

std::uint32_t CPropertyBag::GetLong(std::uint16_t id) const {
    const CPropertyNode* node = Find(id);
    // Only the first node of the id counts; any size other than 4, or a file-held value, reads as
    // 0.
    if (node == nullptr || node->size != 4 || !node->temp_path.empty()) return 0;
    const auto& d = node->data;
    return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
           (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

std::optional<std::vector<std::uint8_t>> CPropertyBag::GetBytes(std::uint16_t id) const {
    const CPropertyNode* node = Find(id);
    if (node == nullptr) return std::nullopt;
    // The file is read again on each call; a failed read gives nullopt, the same result as an
    // absent property.
    if (!node->temp_path.empty()) return ReadValueFile(node->temp_path);
    const auto value = node->Value();
    return std::vector<std::uint8_t>(value.begin(), value.end());
}

void CPropertyBag::DeleteValueFiles() noexcept {
    for (const CPropertyNode& node : nodes_) {
        if (!node.temp_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove(node.temp_path, ignored);
        }
    }
}

void CPropertyBag::RemoveAll() {
    DeleteValueFiles();
    for (auto node = nodes_.rbegin(); node != nodes_.rend(); ++node) {
        // The walk starts at the most recently added nodes and stops once kSpareValues buffers are
        // held.
        if (spare_values_.size() >= kSpareValues) break;
        // Only in-memory buffers that have capacity and are no larger than kSpareValueBytes become
        // spares.
        if (!node->temp_path.empty() || node->data.capacity() == 0 || node->data.capacity() > kSpareValueBytes) {
            continue;
        }
        try {
            spare_values_.push_back(std::move(node->data));
        } catch (const std::bad_alloc&) {
            break;  // the buffers go with their nodes
        }
    }
    nodes_.clear();
    ids_.clear();
    first_.clear();
}

}  // namespace pst
