// What a damaged copy can still give back (subject_oracle.h).
#include "support/subject_oracle.h"

#include <algorithm>
#include <set>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "platform/little_endian.h"
#include "platform/utf16.h"

namespace pst::testing {
namespace {

// True when a block's first bytes begin a heap that is not a table context:
// a subject there is a property of the item itself.
bool OracleHeapOfItem(std::string_view data) {
    return data.size() >= 4 && static_cast<std::uint8_t>(data[2]) == 0xEC && static_cast<std::uint8_t>(data[3]) != 0x7C;
}

constexpr std::size_t kOracleNoHeap = SIZE_MAX;

// Where the block begins whose data, an item's heap, holds the bytes at
// offset of a 512-byte-page file, or kOracleNoHeap: the first block after
// them whose trailer (ending a 64-byte slot) bears the signature of its place
// and BID tells where the block begins. Raw bytes of a 4K file count as they
// are (its blocks are mostly compressed), each occurrence on its own.
std::size_t OracleItemHeapAt(const SubjectSearch& search, std::size_t offset, std::size_t length) {
    if (search.four_k) return offset;
    const BlockTrailerLayout& layout = search.ansi ? kAnsiBlockTrailer : kUnicodeBlockTrailer;
    for (std::size_t end = (offset / 64 + 1) * 64; end <= search.raw.size() && end <= offset + 8192 + 128; end += 64) {
        const std::uint8_t* slot = search.raw.data() + end - 64;
        const std::size_t cb = ReadLe16(slot + layout.cb_offset);
        const std::uint64_t bid =
            layout.wide_bid ? ReadLe64(slot + layout.bid_offset) : ReadLe32(slot + layout.bid_offset);
        const std::size_t block = (cb + layout.trailer_length + 63) / 64 * 64;
        if (cb == 0 || cb > 8192 || block > end) continue;
        const std::size_t start = end - block;
        if (ReadLe16(slot + layout.sig_offset) != (ComputeBlockSig64(start, bid) & 0xFFFF)) continue;
        if (start > offset || offset + length > start + cb) return kOracleNoHeap;
        return OracleHeapOfItem(std::string_view(search.decoded).substr(start, 4)) ? start : kOracleNoHeap;
    }
    return kOracleNoHeap;
}

}  // namespace

SubjectSearch MakeSubjectSearch(std::vector<std::uint8_t> copy, bool ansi, bool four_k, std::uint32_t crypt_method) {
    SubjectSearch search;
    search.ansi = ansi;
    search.four_k = four_k;
    search.raw = copy;
    if (crypt_method == kCryptPermute) DecodeBlock(copy.data(), copy.size(), 0, kCryptPermute);
    search.decoded.assign(copy.begin(), copy.end());
    if (crypt_method == kCryptNone) {
        for (std::size_t at = 0; at + 2 <= copy.size(); at += 16) {
            if (copy[at] != 0x78 || copy[at + 1] != 0x9C) continue;
            const std::size_t length = std::min<std::size_t>(copy.size() - at, 65536);
            const std::vector<std::uint8_t> inflated = InflateBlock({copy.data() + at, length}, 1u << 20);
            if (inflated.empty()) continue;
            search.stream_starts.push_back(search.inflated.size());
            search.stream_offsets.push_back(at);
            search.inflated.append(inflated.begin(), inflated.end());
        }
    }
    return search;
}

std::string StoredSubject(const std::string& subject, bool ansi) {
    if (!ansi) {
        const std::vector<std::uint8_t> utf16 = Utf8ToUtf16Le(subject);
        return std::string(utf16.begin(), utf16.end());
    }
    std::string bytes;
    for (char16_t unit : Utf8ToUtf16(subject)) bytes.push_back(static_cast<char>(unit));
    return bytes;
}

std::vector<std::size_t> ItemHeapsHolding(const SubjectSearch& search, std::string_view stored) {
    std::set<std::size_t> heaps, streams;
    const std::string_view decoded = search.decoded;
    for (std::size_t at = decoded.find(stored); at != std::string_view::npos; at = decoded.find(stored, at + 1)) {
        const std::size_t heap = OracleItemHeapAt(search, at, stored.size());
        if (heap != kOracleNoHeap) heaps.insert(heap);
    }
    const std::string_view inflated = search.inflated;
    for (std::size_t at = inflated.find(stored); at != std::string_view::npos; at = inflated.find(stored, at + 1)) {
        const auto stream = std::upper_bound(search.stream_starts.begin(), search.stream_starts.end(), at) - 1;
        if (!OracleHeapOfItem(inflated.substr(*stream, 4))) continue;
        streams.insert(search.stream_offsets[static_cast<std::size_t>(stream - search.stream_starts.begin())]);
    }
    std::vector<std::size_t> offsets(heaps.begin(), heaps.end());
    offsets.insert(offsets.end(), streams.begin(), streams.end());
    return offsets;
}

std::size_t CountItemHeapsHolding(const SubjectSearch& search, std::string_view stored) {
    return ItemHeapsHolding(search, stored).size();
}

bool OccursAnywhere(const SubjectSearch& search, std::string_view stored) {
    return search.decoded.find(stored) != std::string::npos || search.inflated.find(stored) != std::string::npos;
}

RecoverableMessages CountRecoverable(const SubjectSearch& search, const std::map<std::string, std::size_t>& intact_subjects) {
    RecoverableMessages recoverable;
    for (const auto& [subject, count] : intact_subjects) {
        const std::string stored = StoredSubject(subject, search.ansi);
        if (OccursAnywhere(search, stored)) recoverable.anywhere += count;
        const std::size_t found = std::min(count, CountItemHeapsHolding(search, stored));
        if (found == 0) continue;
        recoverable.by_subject[subject] = found;
        recoverable.count += found;
    }
    return recoverable;
}

}  // namespace pst::testing
