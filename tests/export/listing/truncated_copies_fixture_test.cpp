// Recovery from a cut file, measured on copies of every sample file cut at
// 50 %, 70 % and 90 % of its length. What a copy can give back is worked out
// from its bytes alone: a message of the intact file counts as recoverable
// when its subject, encoded as the file stores text (UTF-16LE or the code
// page, through the file's block encoding, or inside an inflated block of a
// 4K file), still occurs in the copy, once per occurrence. Of those at least
// 95 % must be listed by a quick-mode scan of the copy, and every listed
// message the intact file also lists must keep its folder, subject and body
// (a body may be cut short only on an item marked damaged). Each copy prints
// `CUT<TAB>file<TAB>percent<TAB>messages n<TAB>recoverable n<TAB>listed n`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ndb/block_codec.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "engine/session/pst_recovery.h"
#include "engine/ndb/source_header.h"
#include "export/saving/source_item_reader.h"
#include "fakes/recording_fakes.h"
#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct CutListedRow {
    std::string folder;
    std::string subject;
    ItemRef item;
};

std::vector<CutListedRow> ListCutCopy(CPstRecovery& session) {
    testing::RecordingFolderTree tree;
    std::vector<CutListedRow> rows;
    testing::ScanAndListEveryRow(session, tree, "source", [&](const std::string& path, const ItemRow& row) {
        ItemRef item{LocatorOfRow(row), 0};
        item.damaged = row.cells[col::kLostDeleted].text.ends_with("(damaged)");
        rows.push_back({path, row.cells[col::kSubject].text, item});
    });
    return rows;
}

// The message's plain-text body as the item reader gives it, in UTF-8.
std::string CutBodyOf(CPstRecovery& session, const ItemRef& item) {
    SourcePropertyNames names;
    SourceItem source;
    if (!ReadSourceItem(session, names, item, source)) return {};
    for (const auto& property : source.message.properties) {
        if (property.id != 0x1000) continue;
        const std::vector<std::uint8_t>& bytes =
            property.value.file.empty() ? property.value.bytes : testing::ReadAllBytes(property.value.file);
        if (property.type == 0x001F) return Utf16LeToUtf8(bytes);
        return std::string(bytes.begin(), bytes.end());
    }
    return {};
}

struct CutIntactMessage {
    std::uint64_t nid = 0;
    std::string folder;
    std::string subject;
    std::string body;
};

struct CutIntactReading {
    std::vector<std::uint8_t> bytes;
    bool ansi = false;
    bool four_k = false;
    std::uint32_t crypt_method = 0;
    std::uint64_t nbt_root = 0;
    std::map<std::uint64_t, CutIntactMessage> by_block;  // each message once, by its data block
};

CutIntactReading ReadIntactForCuts(const std::filesystem::path& path) {
    CutIntactReading intact;
    intact.bytes = testing::ReadAllBytes(path);
    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(intact.bytes));
    for (const CutListedRow& row : ListCutCopy(session)) {
        if (intact.by_block.count(row.item.bid_data.value) != 0) continue;
        intact.by_block[row.item.bid_data.value] = {row.item.nid.value, row.folder, row.subject,
                                                    CutBodyOf(session, row.item)};
    }
    intact.ansi = session.reader.Ansi();
    intact.four_k = session.reader.is_4k;
    intact.nbt_root = session.reader.nbt_root;
    intact.crypt_method = session.GetCryptMethod();
    return intact;
}

// The copy's bytes as its text is searched: decoded by the file's encoding
// (permute is a fixed byte map, so the whole copy is decoded at once), and
// on 4K files the inflated data of every zlib stream that starts on a
// 16-byte boundary, each stream on its own.
struct CutSearchable {
    std::vector<std::uint8_t> raw;
    std::string decoded;
    bool ansi = false;
    bool four_k = false;
    std::string inflated;
    std::vector<std::size_t> stream_starts;  // where each stream's data begins in inflated
};

CutSearchable CutSearchableText(const CutIntactReading& intact, std::vector<std::uint8_t> copy) {
    CutSearchable text;
    text.ansi = intact.ansi;
    text.four_k = intact.four_k;
    text.raw = copy;
    if (intact.crypt_method == kCryptPermute) DecodeBlock(copy.data(), copy.size(), 0, kCryptPermute);
    text.decoded.assign(copy.begin(), copy.end());
    if (intact.crypt_method == kCryptNone) {
        for (std::size_t at = 0; at + 2 <= copy.size(); at += 16) {
            if (copy[at] != 0x78 || copy[at + 1] != 0x9C) continue;
            const std::size_t length = std::min<std::size_t>(copy.size() - at, 65536);
            const std::vector<std::uint8_t> inflated = InflateBlock({copy.data() + at, length}, 1u << 20);
            if (inflated.empty()) continue;
            text.stream_starts.push_back(text.inflated.size());
            text.inflated.append(inflated.begin(), inflated.end());
        }
    }
    return text;
}

// True when a block's first bytes begin a heap that is not a table context:
// a subject there is a property of the item itself. A contents table's row
// names a message but holds none of its own bytes, and a body that repeats
// the subject (an HTML title) is no heap.
bool CutHeapOfItem(std::string_view data) {
    return data.size() >= 4 && static_cast<std::uint8_t>(data[2]) == 0xEC && static_cast<std::uint8_t>(data[3]) != 0x7C;
}

constexpr std::size_t kCutNoHeap = SIZE_MAX;

// Where the block begins whose data, an item's heap, holds the bytes at
// offset of a 512-byte-page file, or kCutNoHeap: the first block after them
// whose trailer (ending a 64-byte slot) bears the signature of its place and
// BID tells where the block begins. Raw bytes of a 4K file count as they are
// (its blocks are mostly compressed), each occurrence on its own.
std::size_t CutItemHeapAt(const CutSearchable& text, std::size_t offset, std::size_t length) {
    if (text.four_k) return offset;
    const BlockTrailerLayout& layout = text.ansi ? kAnsiBlockTrailer : kUnicodeBlockTrailer;
    for (std::size_t end = (offset / 64 + 1) * 64; end <= text.raw.size() && end <= offset + 8192 + 128; end += 64) {
        const std::uint8_t* slot = text.raw.data() + end - 64;
        const std::size_t cb = ReadLe16(slot + layout.cb_offset);
        const std::uint64_t bid = layout.wide_bid ? ReadLe64(slot + layout.bid_offset) : ReadLe32(slot + layout.bid_offset);
        const std::size_t block = (cb + layout.trailer_length + 63) / 64 * 64;
        if (cb == 0 || cb > 8192 || block > end) continue;
        const std::size_t start = end - block;
        if (ReadLe16(slot + layout.sig_offset) != (ComputeBlockSig64(start, bid) & 0xFFFF)) continue;
        if (start > offset || offset + length > start + cb) return kCutNoHeap;
        return CutHeapOfItem(std::string_view(text.decoded).substr(start, 4)) ? start : kCutNoHeap;
    }
    return kCutNoHeap;
}

// A subject as the file stores it: UTF-16LE, or one byte per character for
// the code pages of the samples (their subjects are Latin-1 at most).
std::string CutStoredSubject(const std::string& subject, bool ansi) {
    if (!ansi) {
        const std::vector<std::uint8_t> utf16 = Utf8ToUtf16Le(subject);
        return std::string(utf16.begin(), utf16.end());
    }
    std::string bytes;
    for (char16_t unit : Utf8ToUtf16(subject)) bytes.push_back(static_cast<char>(unit));
    return bytes;
}

// How many items' heaps in the copy hold the subject (an item may hold it
// twice: its subject and its transport headers).
std::size_t CutCountOccurrences(const CutSearchable& text, std::string_view needle) {
    std::set<std::size_t> heaps, streams;
    const std::string_view decoded = text.decoded;
    for (std::size_t at = decoded.find(needle); at != std::string_view::npos; at = decoded.find(needle, at + 1)) {
        const std::size_t heap = CutItemHeapAt(text, at, needle.size());
        if (heap != kCutNoHeap) heaps.insert(heap);
    }
    const std::string_view inflated = text.inflated;
    for (std::size_t at = inflated.find(needle); at != std::string_view::npos; at = inflated.find(needle, at + 1)) {
        const auto stream = std::upper_bound(text.stream_starts.begin(), text.stream_starts.end(), at) - 1;
        if (CutHeapOfItem(inflated.substr(*stream, 4))) streams.insert(*stream);
    }
    return heaps.size() + streams.size();
}

// The folders a rebuild shows messages in when their own folder, or its
// name, is lost: the orphan folder and the neutral names of the folders
// below it, or of a found folder whose name no block gives.
bool CutInNeutralPlace(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    const std::string_view last = std::string_view(folder).substr(slash == std::string::npos ? 0 : slash + 1);
    return folder.starts_with("Orphan Folder(s)") || last.starts_with("Orphan Folder_");
}

// A folder path of the copy names the intact file's folder: the same names
// below the top, whose own name may be lost (the rebuild then shows the
// standard top folder's name).
bool CutSameFolder(const std::string& copy, const std::string& intact) {
    if (copy == intact) return true;
    static constexpr std::string_view kStandardTop = "Top Of Personal Folder";
    const std::size_t intact_slash = intact.find('/');
    return copy.starts_with(kStandardTop) && intact_slash != std::string::npos &&
           copy.substr(kStandardTop.size()) == intact.substr(intact_slash);
}

class TruncatedCopies : public ::testing::TestWithParam<const char*> {};

TEST_P(TruncatedCopies, ListMessagesWhoseSubjectsSurviveTheCutUnderTheirOwnFolders) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const CutIntactReading intact = ReadIntactForCuts(path);
    // Messages by subject; older copies of a message that the scan lists
    // beside it (the same node) count once.
    std::map<std::string, std::size_t> intact_subjects;
    std::set<std::pair<std::uint64_t, std::string>> counted;
    for (const auto& [bid, message] : intact.by_block) {
        if (message.subject.empty()) continue;
        if (message.nid != 0 && !counted.insert({message.nid, message.subject}).second) continue;
        ++intact_subjects[message.subject];
    }
    std::size_t counted_messages = 0;
    for (const auto& [subject, count] : intact_subjects) counted_messages += count;

    for (const int percent : {50, 70, 90}) {
        std::vector<std::uint8_t> copy = intact.bytes;
        copy.resize(copy.size() * static_cast<std::size_t>(percent) / 100);
        const CutSearchable text = CutSearchableText(intact, copy);
        std::map<std::string, std::size_t> recoverable_subjects;
        std::size_t recoverable = 0, anywhere = 0;
        for (const auto& [subject, count] : intact_subjects) {
            // The loosest count: the subject's bytes anywhere, table rows,
            // bodies and headers included.
            const std::string stored = CutStoredSubject(subject, intact.ansi);
            if (text.decoded.find(stored) != std::string::npos || text.inflated.find(stored) != std::string::npos) {
                anywhere += count;
            }
            const std::size_t found = std::min(count, CutCountOccurrences(text, CutStoredSubject(subject, intact.ansi)));
            if (found == 0) continue;
            recoverable_subjects[subject] = found;
            recoverable += found;
        }

        CPstRecovery session({});
        session.AttachSource(std::make_unique<MemoryByteSource>(copy));
        const std::vector<CutListedRow> rows = ListCutCopy(session);
        std::map<std::string, std::size_t> listed_subjects;
        std::set<std::uint64_t> compared;
        std::size_t set_apart = 0;
        for (const CutListedRow& row : rows) {
            ++listed_subjects[row.subject];
            const auto known = intact.by_block.find(row.item.bid_data.value);
            // A row saying its item could not be read names no message.
            if (row.subject.starts_with("Unreadable item: ")) continue;
            if (known == intact.by_block.end() || !compared.insert(row.item.bid_data.value).second) continue;
            const CutIntactMessage& message = known->second;
            const std::string where = std::to_string(percent) + "% block " + std::to_string(row.item.bid_data.value);
            EXPECT_EQ(row.subject, message.subject) << where;
            if (CutSameFolder(row.folder, message.folder)) {
                // its own folder
            } else if (CutInNeutralPlace(row.folder)) {
                ++set_apart;
            } else {
                ADD_FAILURE() << where << " " << message.subject << ": " << row.folder << " for " << message.folder;
            }
            const std::string body = CutBodyOf(session, row.item);
            if (row.item.damaged) {
                EXPECT_TRUE(message.body.starts_with(body)) << where << " " << message.subject;
            } else {
                EXPECT_EQ(body, message.body) << where << " " << message.subject;
            }
        }
        std::size_t listed = 0;
        for (const auto& [subject, count] : recoverable_subjects) {
            const auto at = listed_subjects.find(subject);
            const std::size_t got = std::min(count, at == listed_subjects.end() ? 0 : at->second);
            listed += got;
            if (got < count) std::printf("CUT-MISSING\t%s\t%d%%\t%s\n", GetParam(), percent, subject.c_str());
        }
        std::printf("CUT\t%s\t%d%%\tmessages %zu\trecoverable %zu\tlisted %zu\tin orphan folders %zu"
                    "\tsubject anywhere %zu\n",
                    GetParam(), percent, counted_messages, recoverable, listed, set_apart, anywhere);
        EXPECT_GE(listed * 100, recoverable * 95) << "cut at " << percent << "%";
    }
}

// With the node B-tree's root page gone, a message found by its own block is
// placed by its folder's contents table, found by the scan among the node
// B-tree's leaf pages: no message the intact file shows in a folder of its
// own is set apart among the orphans.
TEST_P(TruncatedCopies, MessagesFoundByTheirBlockKeepTheirFolderWithoutTheNodeTreeRoot) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const CutIntactReading intact = ReadIntactForCuts(path);
    std::vector<std::uint8_t> copy = intact.bytes;
    const std::size_t page = intact.four_k ? 4096 : 512;
    ASSERT_LE(intact.nbt_root + page, copy.size());
    std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(intact.nbt_root), page, 0);

    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(copy));
    const std::vector<CutListedRow> rows = ListCutCopy(session);
    std::size_t placed = 0;
    for (const CutListedRow& row : rows) {
        const auto known = intact.by_block.find(row.item.bid_data.value);
        if (known == intact.by_block.end() || CutInNeutralPlace(known->second.folder)) continue;
        ++placed;
        EXPECT_FALSE(CutInNeutralPlace(row.folder)) << known->second.subject << " set apart from "
                                                    << known->second.folder;
    }
    std::printf("ROOTLESS\t%s\tin their folders %zu\n", GetParam(), placed);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TruncatedCopies, ::testing::ValuesIn(testing::DamageFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
