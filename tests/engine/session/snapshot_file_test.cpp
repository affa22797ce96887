/*
 * Checks the snapshot file a recovery session saves and loads: a 1076-byte header, then counted
 * records for step-1 nodes, found blocks, found folders and found messages, then the folder table,
 * then optional tagged parts for contents tables and table-context blocks. Fill puts known records
 * into a session, SaveSnapshot writes them, and LoadSnapshot or ReadSnapshotHeader reads them back
 * or reads hand-built bytes. The tests pin exact offsets and sizes, and how wide fields are cut to
 * their low bits. They also check that damaged or overlong input is refused with an error text,
 * storing and creating nothing.
 */
#include "engine/session/snapshot_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/found_blocks.h"

namespace pst {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One found-node record as read from a FoundNodeLists; the field order matches GetNext's
// out-parameters, and defaulted equality lets whole lists be compared with one EXPECT_EQ.
struct FoundNode {
    std::uint64_t nid, bid_data, bid_sub, parent;
    std::uint8_t flag;
    bool operator==(const FoundNode&) const = default;
};

// BeginRead is called first, so each call reads the list from its start, including records that
// have moved to the list's file; the same lists can be read again later.
std::vector<FoundNode> ReadNodes(FoundNodeLists& lists) {
    std::vector<FoundNode> nodes;
    FoundNode node{};
    lists.BeginRead();
    while (lists.GetNext(node.nid, node.bid_data, node.bid_sub, node.parent, node.flag)) nodes.push_back(node);
    return nodes;
}

// Record counts for Fill: step-1 nodes, found blocks, found folders and found messages, in the
// order their sections appear in a snapshot.
struct Amounts {
    std::size_t nodes, blocks, folders, messages;
};

// Folder-table entries covering the cases the format must keep: an empty
// name, text outside the BMP, a long name, the orphan count 10 and counts
// that use all 32 bits.
std::vector<FolderEntry> SampleFolders() {
    // The NID of all ones and the item counts -1 and 0x7FFFFFFF check that the full 64-bit NID and
    // the signed 32-bit count survive the round trip; tree_item is given as kNoTreeItem because
    // the load yields that value.
    return {
        {"Top Of Personal Folder", "IPF.Note", kNidTopFolder, 0, 0, kNoTreeItem},
        {"Inbox \xC3\x9C" "ber \xF0\x9F\x93\x81", "IPF.Note", 0x8082, kNidTopFolder, 1234, kNoTreeItem},
        {"", "", 0x80A2, 0x8082, 1, kNoTreeItem},
        {"Orphan Folder(s)", "IPF.Note", kNidOrphanFolders, 0, 10, kNoTreeItem},
        {std::string(2000, 'x'), "IPF.Contact", 0xFFFFFFFFFFFFFFFFull, 0x8022, -1, kNoTreeItem},
        {"Calendar", "IPF.Appointment", 0x1234567890ull, 0x8022, 0x7FFFFFFF, kNoTreeItem},
    };
}

// Values are derived from the index so that saved and loaded sessions can be compared record by
// record. For example, node i=3 gets NID 0x22+96=0x82, data BID 0x100C and, since 3%3 is 0, sub
// BID 0x200C; i=1 and i=2 get sub BID 0.
void Fill(CPstRecovery& session, const Amounts& amounts) {
    for (std::size_t i = 0; i < amounts.nodes; ++i) {
        session.step1_nodes.push_back({0x22 + 32 * i, 0x1000 + 4 * i, i % 3 ? 0 : 0x2000 + 4 * i, kNidTopFolder});
    }
    for (std::size_t i = 0; i < amounts.blocks; ++i) {
        // Every hundredth BID repeats an earlier one, as older copies do.
        const std::uint64_t bid = i % 100 == 99 ? 0x4000 + 4 * (i / 2) : 0x4000 + 4 * i;
        // Append reports failure, for example when a spill to the list's file fails, and the fill
        // then stops the test.
        ASSERT_TRUE(session.scanner.found_blocks.Append(bid, 0x4400 + 512 * i, static_cast<std::uint16_t>(i * 7)));
    }
    for (std::size_t i = 0; i < amounts.folders; ++i) {
        session.scanner.folders.Append(0x8002 + 32 * i, 0x6000 + 4 * i, 0, 0x8022 + 32 * (i / 4), 1);
    }
    for (std::size_t i = 0; i < amounts.messages; ++i) {
        // Every fifth message has a sub BID, parents cycle through 50 folder NIDs, and flags
        // alternate between 0 and 1.
        session.scanner.messages.Append(0x200004 + 32 * i, 0x9000000 + 4 * i, i % 5 ? 0 : 0xA000000 + 4 * i,
                                        0x8002 + 32 * (i % 50), static_cast<std::uint8_t>(i % 2));
    }
    for (FolderEntry entry : SampleFolders()) session.folders.Append(std::move(entry));
}

// Compares only the fields the snapshot stores; tree_item is expected back as kNoTreeItem whatever
// the saved entry held, since the format does not carry it.
void ExpectSameFolders(const FolderTable& loaded, const FolderTable& saved) {
    ASSERT_EQ(loaded.Size(), saved.Size());
    for (std::size_t i = 0; i < saved.Size(); ++i) {
        SCOPED_TRACE("folder " + std::to_string(i));
        EXPECT_EQ(loaded[i].display_name, saved[i].display_name);
        EXPECT_EQ(loaded[i].container_class, saved[i].container_class);
        EXPECT_EQ(loaded[i].nid, saved[i].nid);
        EXPECT_EQ(loaded[i].parent_nid, saved[i].parent_nid);
        EXPECT_EQ(loaded[i].item_count, saved[i].item_count);
        EXPECT_EQ(loaded[i].tree_item, kNoTreeItem);
    }
}

// The error_code overload does not throw, so a missing file, such as a spill file not yet created,
// reads as size 0.
std::uint64_t FileSizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Collects every path below the folder, recursively, so a test can show that a call neither
// created nor left any file or folder.
std::set<fs::path> ListFolder(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path());
    return names;
}

// Covers every list a load can fill, including the found-block ID list, so a refused load can be
// checked for partial stores.
bool SessionIsEmpty(CPstRecovery& session) {
    return session.step1_nodes.empty() && session.scanner.found_blocks.GetCount() == 0 &&
           session.scanner.found_blocks.id.GetCount() == 0 && session.scanner.folders.GetCount() == 0 &&
           session.scanner.messages.GetCount() == 0 && session.folders.Empty();
}

// A damaged snapshot is refused with an error text, and nothing of it is
// stored.
void ExpectLoadRefused(CPstRecovery& session, const fs::path& snapshot) {
    EXPECT_FALSE(session.LoadSnapshot(snapshot));
    EXPECT_FALSE(session.GetErrorText().empty());
    EXPECT_TRUE(SessionIsEmpty(session)) << "a damaged part stores nothing";
}

// A snapshot header followed by the five counts, all 0.
Bytes MinimalSnapshot(const std::string& source, const std::string& root, const char* magic = "ZVLP") {
    // Zero fill gives the five zero counts and each text field's terminating zero unit; callers
    // that add their own body first resize back to 1076.
    Bytes bytes(kSnapshotMinimumSize, 0);
    std::memcpy(bytes.data(), magic, 4);
    const std::u16string source_units = Utf8ToUtf16(source);
    // Source units start at byte 4 and root units at 524; each field spans 520 bytes, that is 260
    // UTF-16 units.
    for (std::size_t i = 0; i < source_units.size(); ++i) WriteLe16(&bytes[4 + 2 * i], source_units[i]);
    const std::u16string root_units = Utf8ToUtf16(root);
    for (std::size_t i = 0; i < root_units.size(); ++i) WriteLe16(&bytes[524 + 2 * i], root_units[i]);
    return bytes;
}

// Appends one little-endian 64-bit value, the width of every count and numeric field in the body.
void PutLe64(Bytes& bytes, std::uint64_t value) {
    bytes.resize(bytes.size() + 8);
    WriteLe64(&bytes[bytes.size() - 8], value);
}

TEST(SnapshotFile, RoundTripRestoresEveryListEvenWhenTheListsSpillToTheirFiles) {
    testing::ScratchFolder scratch;
    Bytes source_bytes(5000, 0x5A);
    // Only the first four bytes are set; the other 4996 stay 0x5A, and the 5000-byte size is what
    // the header must record at 1044.
    std::copy_n("!BDN", 4, source_bytes.begin());  // a personal-folder file's mark, the rest made up
    const fs::path source = scratch.Write("source.pst", source_bytes);
    const fs::path root = scratch.Path() / "TempRoot";
    fs::create_directories(root);
    const fs::path snapshot = scratch.Path() / "result.zvlsnp";

    // Enough found blocks and messages that every list of the two groups,
    // the 2-byte sizes and the 1-byte flags too, has moved records to its file.
    const Amounts amounts{300, 40000, 500, 70000};
    CPstRecovery saved(root);
    ASSERT_TRUE(saved.OpenSourceFile(source));
    saved.SetAnsi(1);
    saved.Set4K(true);
    saved.all_in_one_mode = true;
    Fill(saved, amounts);
    // Nonzero spill files prove that the save below reads records back from the lists' files and
    // not only from memory.
    ASSERT_GT(FileSizeOf(saved.scanner.found_blocks.size.TempPath()), 0u);
    ASSERT_GT(FileSizeOf(saved.scanner.messages.flag.TempPath()), 0u);
    // SaveSnapshot returns false and sets an error text on failure; the text is printed if the
    // assert fails.
    ASSERT_TRUE(saved.SaveSnapshot(snapshot)) << saved.GetErrorText();

    // The folder table starts with its 8-byte count; each entry adds a 2-byte length and the
    // UTF-16 text for the name, the same for the class, then 24 bytes for NID, parent NID and item
    // count.
    std::uint64_t table_bytes = 8;
    for (const FolderEntry& entry : SampleFolders()) {
        table_bytes += 2 + 2 * Utf8ToUtf16(entry.display_name).size() + 2 +
                       2 * Utf8ToUtf16(entry.container_class).size() + 24;
    }
    // Each section is an 8-byte count followed by fixed-size records: 32 bytes per step-1 node, 24
    // per found block and 40 per found folder or message. For example, 300 nodes take 8+9600
    // bytes.
    EXPECT_EQ(FileSizeOf(snapshot), 1076 + 8 + amounts.nodes * 32 + 8 + amounts.blocks * 24 + 8 +
                                        amounts.folders * 40 + 8 + amounts.messages * 40 + table_bytes);

    // The header's fields at their offsets.
    const Bytes bytes = testing::ReadAllBytes(snapshot);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ZVLP");
    EXPECT_EQ(Utf16LeZToUtf8(std::span(bytes).subspan(4, 520)), source.string());
    EXPECT_EQ(Utf16LeZToUtf8(std::span(bytes).subspan(524, 520)), root.string());
    // Source size at 1044, then three 8-byte settings at 1052, 1060 and 1068 (format kind from
    // SetAnsi, 4K, all-in-one); the node count opens the body at 1076.
    EXPECT_EQ(ReadLe64(&bytes[1044]), 5000u);
    EXPECT_EQ(ReadLe64(&bytes[1052]), 1u);
    EXPECT_EQ(ReadLe64(&bytes[1060]), 1u);
    EXPECT_EQ(ReadLe64(&bytes[1068]), 1u);
    EXPECT_EQ(ReadLe64(&bytes[1076]), amounts.nodes);

    const SnapshotHeaderCheck check = ReadSnapshotHeader(snapshot);
    ASSERT_TRUE(check.ok) << check.error_text;
    EXPECT_EQ(check.header.source_path, source);
    EXPECT_EQ(check.header.temp_root.string(), root.string() + "/") << "the root is used with a separator";
    EXPECT_EQ(check.header.source_size, 5000u);
    EXPECT_EQ(check.header.format_kind, 1);
    EXPECT_TRUE(check.header.is_4k);
    EXPECT_TRUE(check.header.all_in_one_mode);

    // The loaded session is built on the root the header names, as a caller would do after the
    // header check.
    CPstRecovery loaded(check.header.temp_root);
    ASSERT_TRUE(loaded.LoadSnapshot(snapshot)) << loaded.GetErrorText();
    // The step-1 nodes compare directly; the scanner's lists are drained through their readers and
    // compared as whole records.
    EXPECT_EQ(loaded.step1_nodes, saved.step1_nodes);
    EXPECT_EQ(testing::ReadFoundBlocks(loaded.scanner.found_blocks), testing::ReadFoundBlocks(saved.scanner.found_blocks));
    EXPECT_EQ(ReadNodes(loaded.scanner.folders), ReadNodes(saved.scanner.folders));
    EXPECT_EQ(ReadNodes(loaded.scanner.messages), ReadNodes(saved.scanner.messages));
    ExpectSameFolders(loaded.folders, saved.folders);
    // Loading many records spills too: the loaded session's lists have nonzero files of their own.
    EXPECT_GT(FileSizeOf(loaded.scanner.found_blocks.id.TempPath()), 0u);
    EXPECT_GT(FileSizeOf(loaded.scanner.messages.flag.TempPath()), 0u);

    // The found-block index answers the first of a repeated BID.
    std::uint64_t offset = 0, size = 0;
    // BID 0x4000+4*49 was appended at i=49 and again at i=99; the expected offset 0x4400+512*49 is
    // the first copy's, not i=99's 0x4400+512*99.
    ASSERT_TRUE(loaded.scanner.FindFoundBlock(0x4000 + 4 * 49, offset, size));
    EXPECT_EQ(offset, 0x4400 + 512 * 49u);
    // Index 3 is the "Orphan Folder(s)" entry of SampleFolders.
    EXPECT_EQ(loaded.folders.FirstWithNid(kNidOrphanFolders), 3);

    // The loaded session's work folder is a fresh one below the existing root.
    EXPECT_EQ(loaded.GetWorkFolder().parent_path(), root);
}

TEST(SnapshotFile, AnEmptyScanWritesFourZeroCountsThenTheFolderTable) {
    testing::ScratchFolder scratch;
    const fs::path snapshot = scratch.Path() / "empty.zvlsnp";
    CPstRecovery saved({});
    saved.source_path = scratch.Path() / "source.pst";
    // The tree item 77 is not written, so the loaded entry comes back with kNoTreeItem.
    saved.folders.Append({"", "IPF.Note", 0x8022, 0, 10, 77});
    ASSERT_TRUE(saved.SaveSnapshot(snapshot)) << saved.GetErrorText();

    // MinimalSnapshot ends with five zero counts; cutting it to 1076+32 keeps four, and the folder
    // table's count of 1 follows.
    Bytes expected = MinimalSnapshot(saved.source_path.string(), "");
    expected.resize(1076 + 32);  // the four counts, then the table
    PutLe64(expected, 1);
    // Name length 0 bytes, then class length 16 bytes for the eight UTF-16 units of IPF.Note;
    // lengths count bytes, not units.
    expected.insert(expected.end(), {0, 0, 16, 0});
    for (char c : std::string("IPF.Note")) expected.insert(expected.end(), {static_cast<std::uint8_t>(c), 0});
    // NID, parent NID and item count close the entry, each taking 8 bytes.
    PutLe64(expected, 0x8022);
    PutLe64(expected, 0);
    PutLe64(expected, 10);
    EXPECT_EQ(testing::ReadAllBytes(snapshot), expected);

    CPstRecovery loaded({});
    ASSERT_TRUE(loaded.LoadSnapshot(snapshot)) << loaded.GetErrorText();
    EXPECT_TRUE(loaded.step1_nodes.empty());
    EXPECT_EQ(loaded.scanner.found_blocks.GetCount(), 0u);
    EXPECT_EQ(loaded.scanner.folders.GetCount(), 0u);
    EXPECT_EQ(loaded.scanner.messages.GetCount(), 0u);
    ExpectSameFolders(loaded.folders, saved.folders);
}

TEST(SnapshotFile, FieldsAreReadByTheirLowBitsAndTextsUpToTheirFirstZero) {
    testing::ScratchFolder scratch;
    // A hand-built body whose wide values test how the loader cuts each field; the header is cut
    // back to 1076 so the counts below replace the zero ones.
    Bytes bytes = MinimalSnapshot("/nowhere", "");
    bytes.resize(1076);
    PutLe64(bytes, static_cast<std::uint64_t>(-3));  // a negative count: no records
    PutLe64(bytes, 1);                                // one found block
    PutLe64(bytes, 0x44);
    PutLe64(bytes, 0x1000);
    PutLe64(bytes, 0xABCD000000001234ull);  // size: only the low 16 bits count
    PutLe64(bytes, 1);                      // one found folder with flag 7
    // Five values per found node: NID, data BID, sub BID, parent and flag; the flag 7 is expected
    // to load as 1.
    for (std::uint64_t v : {0x8022ull, 0x48ull, 0ull, 0x122ull, 7ull}) PutLe64(bytes, v);
    PutLe64(bytes, 0);  // no found messages
    PutLe64(bytes, 2);  // two folders
    // An odd length: the last byte pairs with a zero byte.
    bytes.insert(bytes.end(), {3, 0, 'A', 0, 'B'});
    bytes.insert(bytes.end(), {6, 0, 'X', 0, 0, 0, 'Y', 0});  // "X", a zero unit, "Y"
    PutLe64(bytes, 0x8042);
    PutLe64(bytes, 0x8022);
    PutLe64(bytes, 0x50000000Aull);  // item count: the low 32 bits
    // The second entry has an empty name and class, NID 1, parent 0 and item count 0xFFFFFFFF,
    // whose low 32 bits load as -1.
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    PutLe64(bytes, 1);
    PutLe64(bytes, 0);
    PutLe64(bytes, 0xFFFFFFFFull);
    const fs::path snapshot = scratch.Write("hand.zvlsnp", bytes);

    CPstRecovery loaded({});
    ASSERT_TRUE(loaded.LoadSnapshot(snapshot)) << loaded.GetErrorText();
    EXPECT_TRUE(loaded.step1_nodes.empty());
    // Only 0x1234 of the size survives, the low 16 bits of 0xABCD000000001234.
    EXPECT_EQ(testing::ReadFoundBlocks(loaded.scanner.found_blocks), (std::vector<testing::FoundBlock>{{0x44, 0x1000, 0x1234}}));
    EXPECT_EQ(ReadNodes(loaded.scanner.folders), (std::vector<FoundNode>{{0x8022, 0x48, 0, 0x122, 1}}));
    ASSERT_EQ(loaded.folders.Size(), 2u);
    // Length 3 with bytes A,0,B: the odd B pairs with a zero byte, which gives the two units A and
    // B.
    EXPECT_EQ(loaded.folders[0].display_name, "AB");
    // The class stops at its first zero unit, so the Y after it is dropped.
    EXPECT_EQ(loaded.folders[0].container_class, "X");
    EXPECT_EQ(loaded.folders[0].item_count, 10);
    EXPECT_EQ(loaded.folders[1].display_name, "");
    EXPECT_EQ(loaded.folders[1].item_count, -1);
}

TEST(SnapshotFile, AFoundMessageKeepsWhetherItWasFoundByItsBlockAndWithoutItsSubnodes) {
    // Snapshots from before these bits hold 1; a folder's flag keeps none.
    testing::ScratchFolder scratch;
    Bytes bytes = MinimalSnapshot("/nowhere", "");
    bytes.resize(1076);
    PutLe64(bytes, 0);  // no step-1 nodes
    PutLe64(bytes, 0);  // no found blocks
    PutLe64(bytes, 1);  // one found folder, flag 7
    for (std::uint64_t v : {0x8022ull, 0x48ull, 0ull, 0x122ull, 7ull}) PutLe64(bytes, v);
    // Each stored flag is paired with the flag the load must give: 1, 3 and 7 load unchanged, 0xF9
    // loads as 9, and 0x106 loads as 7.
    const std::uint64_t stored[] = {1, 3, 7, 0xF9, 0x106};
    const std::uint8_t loaded_flags[] = {1, 3, 7, 9, 7};  // 0xF9: found, and its block damaged
    PutLe64(bytes, std::size(stored));
    for (std::uint64_t flag : stored) {
        // Five 8-byte values per message, identical except for the flag.
        for (std::uint64_t v : {std::uint64_t{0x200024}, std::uint64_t{0x4C}, std::uint64_t{0}, std::uint64_t{0x122}, flag}) {
            PutLe64(bytes, v);
        }
    }
    PutLe64(bytes, 0);  // no folders
    const fs::path snapshot = scratch.Write("flags.zvlsnp", bytes);

    CPstRecovery loaded({});
    ASSERT_TRUE(loaded.LoadSnapshot(snapshot)) << loaded.GetErrorText();
    EXPECT_EQ(ReadNodes(loaded.scanner.folders), (std::vector<FoundNode>{{0x8022, 0x48, 0, 0x122, 1}}));
    const std::vector<FoundNode> messages = ReadNodes(loaded.scanner.messages);
    ASSERT_EQ(messages.size(), std::size(stored));
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].flag, loaded_flags[i]) << stored[i];

    // And a saved session gives them back as they were.
    const fs::path again = scratch.Path() / "again.zvlsnp";
    // Saving writes the flags as they were loaded, so a second load gives the loaded values, not
    // the ones stored by hand.
    ASSERT_TRUE(loaded.SaveSnapshot(again)) << loaded.GetErrorText();
    CPstRecovery reloaded({});
    ASSERT_TRUE(reloaded.LoadSnapshot(again)) << reloaded.GetErrorText();
    EXPECT_EQ(ReadNodes(reloaded.scanner.messages), messages);
}

// The contents tables the whole-file scan kept (where the rebuild finds a
// folder's rows when the node B-tree no longer leads to them) follow the
// folder table, in NID order; a file that ends with the folder table, as
// older ones do, loads with none, and a damaged part is refused whole.
TEST(SnapshotFile, ContentsTablesFollowTheFolderTableAndOlderFilesLoadWithout) {
    testing::ScratchFolder scratch;
    const fs::path source = scratch.Write("source.pst", Bytes(100, 1));
    const fs::path snapshot = scratch.Path() / "tables.zvlsnp";
    CPstRecovery saved(scratch.Path());
    saved.source_path = source;
    // Fill with 3 nodes, 5 blocks, 2 found folders and 4 messages keeps the file small; the part
    // under test is at its end.
    Fill(saved, {3, 5, 2, 4});
    for (const NbtEntry& table : {NbtEntry{0x804E, 0x2A4, 0x2B2, 0}, NbtEntry{0x802E, 0x1A0, 0, 0},
                                  NbtEntry{0x80AE, 0x3C8, 0x3D6, 0}, NbtEntry{0x802E, 0x1B8, 0x1C6, 0}}) {
        saved.scanner.NoteContentsTable(table);  // 0x802E twice: the newer is kept
    }
    // Three entries remain after four notes, because the second 0x802E replaced the first.
    ASSERT_EQ(saved.scanner.contents_tables.size(), 3u);
    ASSERT_TRUE(saved.SaveSnapshot(snapshot)) << saved.GetErrorText();

    const Bytes good = testing::ReadAllBytes(snapshot);
    // The tag, an 8-byte count and three 24-byte records (NID, data BID, sub BID) make 84 bytes at
    // the end of the file.
    const std::size_t part = 4 + 8 + 3 * 24;
    ASSERT_GT(good.size(), part);
    const std::size_t at_part = good.size() - part;
    Bytes expected_part = {'C', 'T', 'B', 'L'};
    PutLe64(expected_part, 3);
    // Records are in NID order 0x802E, 0x804E, 0x80AE rather than the order noted, and 0x802E
    // carries the newer BIDs 0x1B8 and 0x1C6.
    for (std::uint64_t v : {0x802Eull, 0x1B8ull, 0x1C6ull, 0x804Eull, 0x2A4ull, 0x2B2ull, 0x80AEull, 0x3C8ull, 0x3D6ull}) {
        PutLe64(expected_part, v);
    }
    EXPECT_EQ(Bytes(good.begin() + static_cast<std::ptrdiff_t>(at_part), good.end()), expected_part);

    CPstRecovery loaded(scratch.Path());
    ASSERT_TRUE(loaded.LoadSnapshot(snapshot)) << loaded.GetErrorText();
    EXPECT_EQ(loaded.scanner.contents_tables, saved.scanner.contents_tables);
    EXPECT_EQ(ReadNodes(loaded.scanner.messages), ReadNodes(saved.scanner.messages));
    ExpectSameFolders(loaded.folders, saved.folders);

    // A file that ends with the folder table: everything but the tables.
    const fs::path older = scratch.Write("older.zvlsnp", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at_part)));
    CPstRecovery from_older(scratch.Path());
    ASSERT_TRUE(from_older.LoadSnapshot(older)) << from_older.GetErrorText();
    EXPECT_TRUE(from_older.scanner.contents_tables.empty());
    EXPECT_EQ(from_older.step1_nodes, saved.step1_nodes);
    EXPECT_EQ(ReadNodes(from_older.scanner.messages), ReadNodes(saved.scanner.messages));
    ExpectSameFolders(from_older.folders, saved.folders);

    // Records the scan would not keep (another node type, no data block) are
    // passed over; the rest of the part loads.
    Bytes foreign = good;
    // Byte 12 of the part is the first record's NID, and 12+24+8 is the second record's data BID;
    // both records are skipped, leaving only 0x80AE.
    WriteLe64(&foreign[at_part + 12], 0x8022);          // a folder's NID
    WriteLe64(&foreign[at_part + 12 + 24 + 8], 0);      // no data block
    CPstRecovery from_foreign(scratch.Path());
    ASSERT_TRUE(from_foreign.LoadSnapshot(scratch.Write("foreign.zvlsnp", foreign))) << from_foreign.GetErrorText();
    EXPECT_EQ(from_foreign.scanner.contents_tables,
              (std::unordered_map<std::uint64_t, CDeletedItemScanner::FoundTableNode>{{0x80AE, {0x3C8, 0x3D6}}}));

    auto with_u64 = [&](std::size_t offset, std::uint64_t value) {
        Bytes bytes = good;
        WriteLe64(&bytes[offset], value);
        return bytes;
    };
    Bytes wrong_tag = good;
    wrong_tag[at_part] = 'X';
    Bytes extra = good;
    extra.push_back(0);
    struct Case {
        std::string name;
        Bytes bytes;
    };
    // Each case changes one thing in the good file; for example, a count of 4 over three records
    // would read past the end, and a count of 2 would leave 24 bytes unread.
    const std::vector<Case> cases = {
        {"tag alone", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at_part + 4))},
        {"cut in a record", Bytes(good.begin(), good.end() - 5)},
        {"wrong tag", wrong_tag},
        {"count one too many", with_u64(at_part + 4, 4)},
        {"count one too few", with_u64(at_part + 4, 2)},
        {"count huge", with_u64(at_part + 4, 1ull << 62)},
        {"a byte after the part", extra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPstRecovery refused(scratch.Path());
        ExpectLoadRefused(refused, scratch.Write("damaged.zvlsnp", c.bytes));
        // A refused load also leaves the contents-table map empty, which SessionIsEmpty does not
        // check.
        EXPECT_TRUE(refused.scanner.contents_tables.empty());
    }
}

// The found table-context blocks follow the contents tables (or the folder
// table when the scan kept no contents table); files written before them,
// with or without contents tables, load with none.
TEST(SnapshotFile, TableBlocksFollowTheContentsTablesAndOlderFilesLoadWithout) {
    testing::ScratchFolder scratch;
    const fs::path source = scratch.Write("source.pst", Bytes(100, 1));
    // 0x3A0 appears twice: this list keeps duplicates and their order, unlike the contents-table
    // map.
    std::vector<std::uint64_t> table_bids = {0x3A0, 0x1C4, 0x3A0};
    const auto read_bids = [](CPstRecovery& session) {
        std::vector<std::uint64_t> bids;
        session.scanner.table_context_blocks.BeginRead();
        // GetNext writes through the pointer and returns false after the last BID; BeginRead
        // rewinds first, so the reader works on any session.
        for (std::uint64_t bid = 0; session.scanner.table_context_blocks.GetNext(&bid);) bids.push_back(bid);
        return bids;
    };
    // Runs once with a contents table and once without, so the part is read both after CTBL and
    // directly after the folder table.
    for (const bool with_contents_tables : {true, false}) {
        SCOPED_TRACE(with_contents_tables ? "after the contents tables" : "after the folder table");
        const fs::path snapshot = scratch.Path() / "blocks.zvlsnp";
        CPstRecovery saved(scratch.Path());
        saved.source_path = source;
        Fill(saved, {3, 5, 2, 4});
        if (with_contents_tables) saved.scanner.NoteContentsTable({0x804E, 0x2A4, 0x2B2, 0});
        for (std::uint64_t bid : table_bids) saved.scanner.table_context_blocks.AppendU64(bid);
        ASSERT_TRUE(saved.SaveSnapshot(snapshot)) << saved.GetErrorText();

        const Bytes good = testing::ReadAllBytes(snapshot);
        Bytes expected_part = {'T', 'C', 'B', 'K'};
        PutLe64(expected_part, 3);
        for (std::uint64_t bid : table_bids) PutLe64(expected_part, bid);
        ASSERT_GT(good.size(), expected_part.size());
        // The part is the tag, a count of 3 and three BIDs, 4+8+24=36 bytes, always at the end of
        // the file.
        const std::size_t at_part = good.size() - expected_part.size();
        EXPECT_EQ(Bytes(good.begin() + static_cast<std::ptrdiff_t>(at_part), good.end()), expected_part);

        CPstRecovery loaded(scratch.Path());
        ASSERT_TRUE(loaded.LoadSnapshot(snapshot)) << loaded.GetErrorText();
        EXPECT_EQ(read_bids(loaded), table_bids);
        EXPECT_EQ(loaded.scanner.contents_tables, saved.scanner.contents_tables);
        ExpectSameFolders(loaded.folders, saved.folders);

        // Cutting those 36 bytes gives an older-style file, which keeps any contents tables but
        // loads no table blocks.
        const fs::path older = scratch.Write("older.zvlsnp", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at_part)));
        CPstRecovery from_older(scratch.Path());
        ASSERT_TRUE(from_older.LoadSnapshot(older)) << from_older.GetErrorText();
        EXPECT_TRUE(read_bids(from_older).empty());
        EXPECT_EQ(from_older.scanner.contents_tables, saved.scanner.contents_tables);
        ExpectSameFolders(from_older.folders, saved.folders);

        auto with_u64 = [&](std::size_t offset, std::uint64_t value) {
            Bytes bytes = good;
            WriteLe64(&bytes[offset], value);
            return bytes;
        };
        Bytes extra = good;
        extra.push_back(0);
        // Appending the part a second time must be refused, so it can appear at most once.
        Bytes twice = good;
        twice.insert(twice.end(), expected_part.begin(), expected_part.end());
        struct Case {
            std::string name;
            Bytes bytes;
        };
        const std::vector<Case> cases = {
            {"tag alone", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at_part + 4))},
            {"cut in a record", Bytes(good.begin(), good.end() - 5)},
            {"count one too many", with_u64(at_part + 4, 4)},
            {"count one too few", with_u64(at_part + 4, 2)},
            {"count huge", with_u64(at_part + 4, 1ull << 62)},
            {"a byte after the part", extra},
            {"the part twice", twice},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CPstRecovery refused(scratch.Path());
            ExpectLoadRefused(refused, scratch.Write("damaged.zvlsnp", c.bytes));
            EXPECT_TRUE(read_bids(refused).empty());
        }
    }
}

TEST(SnapshotFile, HeaderCheckGivesEachErrorTextAndCreatesNothing) {
    testing::ScratchFolder scratch;
    const fs::path source = scratch.Write("source.pst", Bytes(100, 1));
    const fs::path root = scratch.Path() / "root";
    fs::create_directories(root);
    const fs::path gone_root = scratch.Path() / "no-root" / "deeper";
    const fs::path gone_source = scratch.Path() / "gone.pst";
    // A minimal snapshot naming an existing source and root; it is the base for the good case and
    // for most damaged ones.
    const Bytes good = MinimalSnapshot(source.string(), root.string());

    struct Case {
        const char* name;
        Bytes bytes;  // empty: the path is not written
        std::string expected_error;
    };
    // The source path must name an existing file and the temp root an existing folder; a root that
    // is a file fails as not found, and the text shows the root with the separator added.
    const Case cases[] = {
        {"missing file", {}, "Unable to open file"},
        {"wrong magic", MinimalSnapshot(source.string(), root.string(), "ZVLQ"), "invalid snapshot file"},
        {"missing source path", MinimalSnapshot(gone_source.string(), root.string()),
         "File " + gone_source.string() + " not found"},
        {"empty source path", MinimalSnapshot("", root.string()), "File  not found"},
        {"missing temp root", MinimalSnapshot(source.string(), gone_root.string()),
         "Temp path " + gone_root.string() + "/ not found"},
        {"temp root that is a file", MinimalSnapshot(source.string(), source.string()),
         "Temp path " + source.string() + "/ not found"},
        {"short file", Bytes(good.begin(), good.end() - 1), "invalid snapshot file"},
        {"header only", Bytes(good.begin(), good.begin() + 1076), "invalid snapshot file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch.Path() / "case.zvlsnp";
        fs::remove(path);
        if (!c.bytes.empty()) testing::WriteAllBytes(path, c.bytes);
        // Taken after the case file is written, so only something ReadSnapshotHeader itself made
        // could differ.
        const auto before = ListFolder(scratch.Path());
        const SnapshotHeaderCheck check = ReadSnapshotHeader(path);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.error_text, c.expected_error);
        EXPECT_EQ(ListFolder(scratch.Path()), before) << "nothing is created";
    }
    // The check never creates the missing root or its parent.
    EXPECT_FALSE(fs::exists(scratch.Path() / "no-root"));
    EXPECT_EQ(ReadSnapshotHeader(scratch.Path()).error_text, "Unable to open file") << "a folder is no snapshot";

    const SnapshotHeaderCheck check = ReadSnapshotHeader(scratch.Write("good.zvlsnp", good));
    ASSERT_TRUE(check.ok) << check.error_text;
    EXPECT_EQ(check.header.temp_root.string(), root.string() + "/");
    // Zero setting words give format kind 0 and false for both flags.
    EXPECT_EQ(check.header.format_kind, 0);
    EXPECT_FALSE(check.header.is_4k);
    EXPECT_FALSE(check.header.all_in_one_mode);

    Bytes no_root = MinimalSnapshot(source.string(), "");
    WriteLe64(&no_root[1052], 0xFFFFFFFF00000001ull);  // only the low 32 bits count
    // The low 32 bits are 0, so is_4k stays false although the whole word is nonzero.
    WriteLe64(&no_root[1060], 0x100000000ull);
    // The low 32 bits are 2, which counts as true for all_in_one_mode.
    WriteLe64(&no_root[1068], 0x100000002ull);
    const SnapshotHeaderCheck rootless = ReadSnapshotHeader(scratch.Write("rootless.zvlsnp", no_root));
    ASSERT_TRUE(rootless.ok) << rootless.error_text;
    // An empty stored root stays empty; the separator is added only to a non-empty root.
    EXPECT_TRUE(rootless.header.temp_root.empty());
    EXPECT_EQ(rootless.header.format_kind, 1);
    EXPECT_FALSE(rootless.header.is_4k);
    EXPECT_TRUE(rootless.header.all_in_one_mode);
}

TEST(SnapshotFile, DamagedSnapshotsAreRefusedWithoutStoringOrCreatingAnything) {
    testing::ScratchFolder scratch;
    const fs::path source = scratch.Write("source.pst", Bytes(100, 1));
    const fs::path snapshot = scratch.Path() / "good.zvlsnp";
    const Amounts amounts{20, 50, 10, 10};
    {
        CPstRecovery saved(scratch.Path());
        saved.source_path = source;
        Fill(saved, amounts);
        ASSERT_TRUE(saved.SaveSnapshot(snapshot)) << saved.GetErrorText();
    }
    const Bytes good = testing::ReadAllBytes(snapshot);
    // Section offsets follow from the counts: with 20 nodes, 50 blocks, 10 found folders and 10
    // messages, blocks start at 1076+8+640=1724, found folders at 2932, messages at 3340, and the
    // folder table at 3748.
    const std::size_t at_blocks = 1076 + 8 + amounts.nodes * 32;
    const std::size_t at_folders = at_blocks + 8 + amounts.blocks * 24;
    const std::size_t at_messages = at_folders + 8 + amounts.folders * 40;
    const std::size_t at_table = at_messages + 8 + amounts.messages * 40;
    ASSERT_LT(at_table + 8, good.size());

    auto truncated = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    auto with_u64 = [&](std::size_t offset, std::uint64_t value) {
        Bytes bytes = good;
        WriteLe64(&bytes[offset], value);
        return bytes;
    };
    auto zeroed = [&](std::size_t from, std::size_t to) {
        Bytes bytes = good;
        std::fill(bytes.begin() + from, bytes.begin() + to, 0);
        return bytes;
    };
    Bytes long_name = good;
    // A name length of 0xFFFF bytes is more than the file holds after the first entry's length
    // field.
    WriteLe16(&long_name[at_table + 8], 0xFFFF);
    Bytes extra = good;
    extra.push_back(0);

    struct Case {
        std::string name;
        Bytes bytes;
    };
    // The cases cover truncation in or before every section, counts too large for the bytes that
    // remain, zeroed areas that shift every later field, and a trailing byte.
    const std::vector<Case> cases = {
        {"empty file", {}},
        {"cut in the header", truncated(1000)},
        {"cut after the header", truncated(1076)},
        {"cut in the node count", truncated(1080)},
        {"cut in the step-1 nodes", truncated(1076 + 8 + 100)},
        {"cut in the found blocks", truncated(at_blocks + 8 + 30)},
        {"cut before the found folders", truncated(at_folders)},
        {"cut in the found messages", truncated(at_messages + 50)},
        {"cut before the folder count", truncated(at_table)},
        {"cut in the folder table", truncated(at_table + 20)},
        {"last byte missing", truncated(good.size() - 1)},
        {"node count at the largest value", with_u64(1076, 0x7FFFFFFFFFFFFFFFull)},
        {"node count one too many", with_u64(1076, amounts.nodes + 1)},
        {"block count huge", with_u64(at_blocks, 1ull << 60)},
        {"block count one too many", with_u64(at_blocks, amounts.blocks + 1)},
        {"folder count one too many", with_u64(at_folders, amounts.folders + 1)},
        {"message count one too many", with_u64(at_messages, amounts.messages + 1)},
        {"folder table count huge", with_u64(at_table, 1ull << 40)},
        {"folder table count one too many", with_u64(at_table, SampleFolders().size() + 1)},
        {"folder name longer than the file", long_name},
        {"magic zeroed", zeroed(0, 4)},
        {"body zeroed", zeroed(1076, good.size())},
        {"folder table count zeroed", zeroed(at_table, at_table + 8)},
        {"block count zeroed", zeroed(at_blocks, at_blocks + 8)},
        {"a byte after the folder table", extra},
    };
    const fs::path never = scratch.Path() / "never" / "made";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch.Write("damaged.zvlsnp", c.bytes);
        const auto before = ListFolder(scratch.Path());
        // The session's root does not exist; a refused load must not create it.
        CPstRecovery loaded(never);
        EXPECT_FALSE(loaded.LoadSnapshot(path));
        EXPECT_FALSE(loaded.GetErrorText().empty());
        EXPECT_TRUE(SessionIsEmpty(loaded)) << "a damaged body stores nothing";
        EXPECT_EQ(ListFolder(scratch.Path()), before);
    }
    EXPECT_FALSE(fs::exists(scratch.Path() / "never"));

    CPstRecovery missing({});
    EXPECT_FALSE(missing.LoadSnapshot(scratch.Path() / "no-such.zvlsnp"));
    // A missing file gives the same text that ReadSnapshotHeader gives.
    EXPECT_EQ(missing.GetErrorText(), "Unable to open file");
}

TEST(SnapshotFile, ALoadedSessionNeverCreatesATempRootThatIsGone) {
    testing::ScratchFolder scratch;
    const fs::path temp = scratch.Path() / "tmp";
    fs::create_directories(temp);
    ::setenv("TMPDIR", temp.c_str(), 1);
    // The snapshot names no temp root, so the loaded session's work folder goes under TMPDIR
    // instead of into the root the session was constructed with.
    const fs::path snapshot = scratch.Write("s.zvlsnp", MinimalSnapshot("/x", ""));
    const fs::path gone = scratch.Path() / "gone";
    {
        CPstRecovery loaded(gone);
        ASSERT_TRUE(loaded.LoadSnapshot(snapshot)) << loaded.GetErrorText();
        EXPECT_EQ(loaded.GetWorkFolder().parent_path(), temp) << "its own folder under the system temp";
    }
    ::unsetenv("TMPDIR");
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::is_empty(temp)) << "the work folder goes with the session";
}

TEST(SnapshotFile, TextsThatDoNotFitTheirFieldsAreRefusedAndNoFileIsLeft) {
    testing::ScratchFolder scratch;
    const fs::path target = scratch.Write("old.zvlsnp", Bytes{'o', 'l', 'd'});
    // A slash and 258 letters give 259 UTF-16 units, leaving the last of the field's 260 units for
    // the zero.
    const std::string fits = "/" + std::string(258, 'a');  // 259 units and the zero unit

    struct Case {
        const char* name;
        fs::path source;
        fs::path root;
        std::string folder_name;
        std::string expected_part;  // empty: the save succeeds
    };
    // Paths of 259 units and folder names of 32767 units fit, since the name's 2-byte length
    // counts bytes: 32767 units is 65534 bytes, and 32768 units would need 65536. One more unit,
    // or bytes that are not valid UTF-8, make the save fail with that text.
    const Case cases[] = {
        {"source path too long", "/" + std::string(300, 's'), {}, "Inbox", "too long"},
        {"temp root of 260 units", "/x.pst", fits + "b", "Inbox", "too long"},
        {"source path not UTF-8", "/x\xFF.pst", {}, "Inbox", "not valid UTF-8"},
        {"folder name of 32768 units", "/x.pst", {}, std::string(32768, 'n'), "too long"},
        {"paths of 259 units", fits, fits, "Inbox", ""},
        {"folder name of 32767 units", "/x.pst", {}, std::string(32767, 'n'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is reset each round so that a failing case can show its old contents survive.
        testing::WriteAllBytes(target, Bytes{'o', 'l', 'd'});
        CPstRecovery saved(c.root);
        saved.source_path = c.source;
        saved.folders.Append({c.folder_name, "IPF.Note", 0x8022, 0, 0, kNoTreeItem});
        const bool ok = saved.SaveSnapshot(target);
        // In every case here, success or failure, only the target exists afterwards, so the save
        // leaves no temporary file behind.
        EXPECT_EQ(ListFolder(scratch.Path()), std::set<fs::path>{target}) << "no temporary file stays";
        if (c.expected_part.empty()) {
            ASSERT_TRUE(ok) << saved.GetErrorText();
            CPstRecovery loaded({});
            ASSERT_TRUE(loaded.LoadSnapshot(target)) << loaded.GetErrorText();
            ExpectSameFolders(loaded.folders, saved.folders);
            const Bytes bytes = testing::ReadAllBytes(target);
            EXPECT_EQ(Utf16LeZToUtf8(std::span(bytes).subspan(4, 520)), c.source.string());
            EXPECT_EQ(Utf16LeZToUtf8(std::span(bytes).subspan(524, 520)), c.root.string());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(saved.GetErrorText().find(c.expected_part), std::string::npos) << saved.GetErrorText();
            EXPECT_EQ(testing::ReadAllBytes(target), (Bytes{'o', 'l', 'd'})) << "the old file is untouched";
        }
    }
}

TEST(SnapshotFile, ASaveThatCannotCreateItsFileFailsAndCreatesNoFolder) {
    testing::ScratchFolder scratch;
    CPstRecovery saved({});
    saved.source_path = "/x.pst";
    EXPECT_FALSE(saved.SaveSnapshot(scratch.Path() / "missing" / "s.zvlsnp"));
    // rfind at position 0 checks that the text starts with the prefix; more detail may follow it.
    EXPECT_EQ(saved.GetErrorText().rfind("Unable to create snapshot file", 0), 0u) << saved.GetErrorText();
    // The missing parent folder is not created to make the save succeed.
    EXPECT_FALSE(fs::exists(scratch.Path() / "missing"));

    EXPECT_FALSE(saved.SaveSnapshot(scratch.Path())) << "a folder is not replaced";
    // The folder is still a directory after the refused save.
    EXPECT_TRUE(fs::is_directory(scratch.Path()));
}

}  // namespace
}  // namespace pst
