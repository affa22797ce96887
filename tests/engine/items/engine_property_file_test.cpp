/*
 * Tests CPropertyBag::WriteEngineFile, which writes a bag's properties as consecutive records: a
 * 2-byte identifier, a 2-byte type, a 2-byte name length, the name, a 4-byte size and the value.
 * Properties found in the named-property map are written under their LID with the braced set GUID
 * as the name. Others keep their own identifier with the name FAKE. The tests fill bags and maps
 * by hand and compare bytes with EnginePropertyRecordBytes. They also check that replaced or
 * failed writes leave no stray file, and they read a sample contact's file back record by record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/little_endian.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "support/btree_walk.h"
#include "support/engine_property_record.h"
#include "support/file_size_limit.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::EnginePropertyRecordBytes;

// The braced form is written as a record's name, 38 characters long.
constexpr char kTaskGuid[] = "00062003-0000-0000-c000-000000000046";
constexpr char kTaskSet[] = "{00062003-0000-0000-c000-000000000046}";

// The names of the files in a folder.
std::vector<std::string> FileNamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteEngineFile, WritesTheRecordsByteForByte) {
    testing::ScratchFolder scratch;
    CNamedPropMap map;
    // Map entry 3, identifier 0x8003 in the bag, becomes LID 0x8102 of the set above.
    map.AddEntry(0x8102, 3, kTaskGuid);
    CPropertyBag bag;
    // No record with identifier 0x0E06 appears in the expected bytes below.
    bag.AddValue(0x0E06, prop_type::kSysTime, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    bag.AddValue(0x0037, prop_type::kUnicode, Bytes{'H', 0, 'i', 0});
    bag.AddValue(0x8003, prop_type::kDouble, Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F});

    const auto path = scratch.Path() / kEnginePropertyFileName;
    ASSERT_TRUE(bag.WriteEngineFile(path, map));
    // The first record is id 0x0037, type 0x001F, name length 4, FAKE, size 4, then "Hi" in
    // UTF-16LE: 18 bytes. The second is 0x8003 written as LID 0x8102, type 0x0005, name length
    // 0x26 = 38, the braced GUID, size 8. Its value is eight zeros in place of the double 1.0 held
    // in the bag.
    const Bytes expected = {
        0x37, 0x00, 0x1F, 0x00, 0x04, 0x00, 'F', 'A', 'K', 'E', 0x04, 0x00, 0x00, 0x00, 'H', 0, 'i', 0,
        0x02, 0x81, 0x05, 0x00, 0x26, 0x00, '{', '0', '0', '0', '6', '2', '0', '0', '3', '-', '0', '0', '0', '0',
        '-', '0', '0', '0', '0', '-', 'c', '0', '0', '0', '-', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '4',
        '6', '}', 0x08, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(testing::ReadAllBytes(path), expected);
    EXPECT_EQ(FileNamesIn(scratch.Path()), std::vector<std::string>{kEnginePropertyFileName});
}

TEST(WriteEngineFile, EachKindOfValueGivesItsRecordOrNone) {
    testing::ScratchFolder scratch;
    const auto held = scratch.Write("held.Bin", {9, 8, 7});
    const auto empty = scratch.Write("empty.Bin", {});
    const auto eight = scratch.Write("eight.Bin", {1, 2, 3, 4, 5, 6, 7, 8});
    CNamedPropMap map;
    map.AddEntry(0x8102, 3, kTaskGuid);
    // Entry 4 (identifier 0x8004) maps to a LID whose low 16 bits are 0x0E06.
    map.AddEntry(0x10E06, 4, kTaskGuid);

    struct Case {
        const char* name;
        std::function<void(CPropertyBag&)> fill;
        Bytes expected;
    };
    const Case cases[] = {
        {"a named property the map does not hold keeps its identifier",
         [](CPropertyBag& b) { b.AddValue(0x8044, prop_type::kInt32, Bytes{1, 0, 0, 0}); },
         EnginePropertyRecordBytes(0x8044, prop_type::kInt32, "FAKE", {1, 0, 0, 0})},
        {"a value held in a file is written whole",
         [&](CPropertyBag& b) { b.AddFileValue(0x1000, prop_type::kBinary, held); },
         EnginePropertyRecordBytes(0x1000, prop_type::kBinary, "FAKE", {9, 8, 7})},
        {"an empty value file leaves no record",
         [&](CPropertyBag& b) { b.AddFileValue(0x1000, prop_type::kBinary, empty); }, {}},
        {"a missing value file leaves no record",
         [&](CPropertyBag& b) { b.AddFileValue(0x1000, prop_type::kBinary, scratch.Path() / "gone.Bin"); }, {}},
        {"an empty value in memory is an empty record (leaving it out lost it in the saved item)",
         [](CPropertyBag& b) { b.AddValue(0x1000, prop_type::kBinary, Bytes{}); },
         EnginePropertyRecordBytes(0x1000, prop_type::kBinary, "FAKE", {})},
        {"percent complete of 4 bytes is written unchanged",
         [](CPropertyBag& b) { b.AddValue(0x8003, prop_type::kInt32, Bytes{5, 0, 0, 0}); },
         EnginePropertyRecordBytes(0x8102, prop_type::kInt32, kTaskSet, {5, 0, 0, 0})},
        {"percent complete from a file is written unchanged",
         [&](CPropertyBag& b) { b.AddFileValue(0x8003, prop_type::kDouble, eight); },
         EnginePropertyRecordBytes(0x8102, prop_type::kDouble, kTaskSet, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"an unmapped identifier 0x8102 of 8 bytes is written as zeros",
         [](CPropertyBag& b) { b.AddValue(0x8102, prop_type::kDouble, Bytes(8, 0x44)); },
         EnginePropertyRecordBytes(0x8102, prop_type::kDouble, "FAKE", Bytes(8, 0))},
        {"a LID whose low half is the delivery time is left out",
         [](CPropertyBag& b) { b.AddValue(0x8004, prop_type::kInt32, Bytes{1, 0, 0, 0}); }, {}},
        {"an unreadable value does not stop the records after it",
         [&](CPropertyBag& b) {
             b.AddFileValue(0x1000, prop_type::kBinary, scratch.Path() / "gone.Bin");
             b.AddValue(0x0037, prop_type::kString8, Bytes{'a'});
         },
         EnginePropertyRecordBytes(0x0037, prop_type::kString8, "FAKE", {'a'})},
    };
    // Each value file is used by one case: its bag deletes it when emptied.
    for (const Case& c : cases) {
        // A fresh bag per case, written over the same output path.
        CPropertyBag bag;
        c.fill(bag);
        const auto path = scratch.Path() / "out.tProp";
        ASSERT_TRUE(bag.WriteEngineFile(path, map)) << c.name;
        EXPECT_EQ(testing::ReadAllBytes(path), c.expected) << c.name;
    }
}

TEST(WriteEngineFile, ReplacesAnOlderFileWhole) {
    testing::ScratchFolder scratch;
    // The 500-byte file is replaced whole, so the result is exactly one record long.
    const auto path = scratch.Write(kEnginePropertyFileName, Bytes(500, 0xAA));
    CPropertyBag bag;
    bag.AddValue(0x0037, prop_type::kString8, Bytes{'x'});
    ASSERT_TRUE(bag.WriteEngineFile(path, CNamedPropMap{}));
    EXPECT_EQ(testing::ReadAllBytes(path), EnginePropertyRecordBytes(0x0037, prop_type::kString8, "FAKE", {'x'}));

    CPropertyBag empty_bag;
    // An empty bag still succeeds and leaves an empty file, not a missing one.
    ASSERT_TRUE(empty_bag.WriteEngineFile(path, CNamedPropMap{}));
    EXPECT_TRUE(testing::ReadAllBytes(path).empty()) << "no properties, no records";
    // Only the target remains, so no temporary file is left behind.
    EXPECT_EQ(FileNamesIn(scratch.Path()), std::vector<std::string>{kEnginePropertyFileName});
}

TEST(WriteEngineFile, AnUnwritablePathGivesFalseAndNoFile) {
    testing::ScratchFolder scratch;
    CPropertyBag bag;
    bag.AddValue(0x0037, prop_type::kString8, Bytes{'x'});

    const auto in_missing_folder = scratch.Path() / "missing" / kEnginePropertyFileName;
    EXPECT_FALSE(bag.WriteEngineFile(in_missing_folder, CNamedPropMap{}));
    // The missing folder is not created by the failed write.
    EXPECT_FALSE(std::filesystem::exists(in_missing_folder.parent_path()));

    // A folder in the file's place: the records cannot be put there.
    const auto taken = scratch.Path() / "taken";
    std::filesystem::create_directories(taken / "inside");
    EXPECT_FALSE(bag.WriteEngineFile(taken, CNamedPropMap{}));
    EXPECT_TRUE(std::filesystem::is_directory(taken / "inside"));
    EXPECT_EQ(FileNamesIn(scratch.Path()), std::vector<std::string>{"taken"}) << "no half-written file stays";
}

TEST(WriteEngineFile, AFailedWriteLeavesNeitherAPartNorAnOlderFile) {
    testing::ScratchFolder scratch;
    const auto path = scratch.Write(kEnginePropertyFileName, Bytes(10, 0xAA));
    CPropertyBag bag;
    bag.AddValue(0x0037, prop_type::kString8, Bytes{'x'});
    bag.AddValue(0x1000, prop_type::kBinary, Bytes(64 * 1024, 0x55));
    {
        // The limit object lives only in this block. The 64 KiB value exceeds 4096 bytes, so the
        // write fails partway.
        testing::FileSizeLimit limit(4096);
        EXPECT_FALSE(bag.WriteEngineFile(path, CNamedPropMap{}));
    }
    // Both the partial new file and the older 10-byte one are gone.
    EXPECT_TRUE(FileNamesIn(scratch.Path()).empty());
}

TEST(WriteEngineFile, AContactOfAFixtureNamesItsAddressProperties) {
    // In unicode-dist-list.pst the contact's identifier 0x8027 is PidLidEmail1EmailAddress
    // (LID 0x8083 of PSETID_Address), as pffexport -d reports.
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath("unicode-dist-list.pst")));
    (void)LoadNamedPropMap(session.reader, session.named_props);
    const CPropertyBag contact = testing::FirstMessageBag(
        session, [](const CPropertyBag& bag) { return bag.GetString(0x001A) == "IPM.Contact"; });
    ASSERT_NE(contact.Find(0x8027), nullptr);
    const auto path = session.GetWorkFolder() / kEnginePropertyFileName;
    ASSERT_TRUE(contact.WriteEngineFile(path, session.named_props));

    // Read the records back as the engine process would.
    const Bytes file = testing::ReadAllBytes(path);
    std::size_t records = 0;
    bool email_seen = false;
    // Each record takes 10 + name length + size bytes. For example, a FAKE record with a 4-byte
    // value takes 18.
    for (std::size_t at = 0; at < file.size();) {
        ASSERT_LE(at + 6, file.size());
        const std::uint16_t id = ReadLe16(&file[at]);
        const std::uint16_t name_length = ReadLe16(&file[at + 4]);
        // The 4-byte size follows the name, so the size field must also fit.
        ASSERT_LE(at + 10 + name_length, file.size());
        const std::string name(file.begin() + at + 6, file.begin() + at + 6 + name_length);
        const std::uint32_t size = ReadLe32(&file[at + 6 + name_length]);
        ASSERT_LE(at + 10 + name_length + size, file.size());
        EXPECT_NE(id, 0x0E06);
        // 38 characters are the braces plus a 36-character GUID.
        EXPECT_TRUE(name == "FAKE" || name.size() == 38) << name;
        if (id == 0x8083) {
            email_seen = true;
            EXPECT_EQ(name, "{00062004-0000-0000-c000-000000000046}");
            // The record's bytes equal the bag's value of 0x8027, so writing it under its LID kept
            // the value unchanged.
            const auto value = contact.Find(0x8027)->Value();
            EXPECT_EQ(Bytes(file.begin() + at + 10 + name_length, file.begin() + at + 10 + name_length + size),
                      Bytes(value.begin(), value.end()));
        }
        at += 10 + name_length + size;
        ++records;
    }
    EXPECT_TRUE(email_seen);
    EXPECT_GT(records, 50u);
}

}  // namespace
}  // namespace pst
