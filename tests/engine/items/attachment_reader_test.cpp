/*
 * Tests ReadAttachment, which turns one attachment subnode of a message into a file in the
 * session's work folder, a held byte buffer or a parsed attached message, and also returns the
 * attachment's name, MIME tag and content ID. The hand-built cases work in a fixed order.
 * PropertyContext assembles property-context heaps. AttachmentImage stores them as blocks and
 * lists each attachment in a message subnode map. The image is then opened as an in-memory
 * session, and ReadOne is called so the outputs and the work folder can be checked. The last test
 * compares every attachment of a sample file, folder by folder, with what the pffexport tool
 * exports, and it is skipped when that tool cannot be run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/little_endian.h"
#include "engine/items/attachment_reader.h"
#include "engine/items/folder_enumeration.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "platform/safe_file_name.h"
#include "platform/utf16.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// Property identifiers read by the reader. Across the tests, the name is taken from the display
// name first, then the long filename, then the short filename.
constexpr std::uint16_t kDisplayName = 0x3001;
constexpr std::uint16_t kLongFilename = 0x3707;
constexpr std::uint16_t kFilename = 0x3704;
constexpr std::uint16_t kMimeTag = 0x370E;
constexpr std::uint16_t kContentId = 0x3712;

std::vector<std::uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A property context heap built by hand: the B-tree header, the records and
// one heap item per value that is not inline.
class PropertyContext {
public:
    // Stores the text as UTF-16LE in a heap item, the encoding of a kUnicode value.
    PropertyContext& Text(std::uint16_t id, std::string_view utf8) {
        return Heap(id, prop_type::kUnicode, Utf8ToUtf16Le(utf8));
    }
    // The record points at heap item items_.size() + 2, because Build puts the B-tree header and
    // the record array first as items 1 and 2. For example, the first value gives (1 + 2) << 5 =
    // 0x60, the reference of item 3. Values are numbered in call order.
    PropertyContext& Heap(std::uint16_t id, std::uint16_t type, std::vector<std::uint8_t> value) {
        items_.push_back(std::move(value));
        records_.push_back({id, type, static_cast<std::uint32_t>((items_.size() + 2) << 5)});
        return *this;
    }
    // A value kept in the subnode nid (a NID whose low five bits are 0x1F).
    PropertyContext& Subnode(std::uint16_t id, std::uint16_t type, std::uint32_t nid) {
        records_.push_back({id, type, nid});
        return *this;
    }

    std::vector<std::uint8_t> Build() const {
        std::vector<std::vector<std::uint8_t>> items;
        // Key size 2 and entry size 6 match each record: a 2-byte id, then 6 bytes of type and
        // value. With no index levels, the records item is the single leaf.
        std::vector<std::uint8_t> bth = {kBTreeHeapType, 2, 6, 0, 0x40, 0, 0, 0};  // hidRoot: item 2
        items.push_back(bth);
        std::vector<std::uint8_t> records;
        for (const Record& r : records_) {
            // For example, id 0x3001 with value 0x60 gives bytes 01 30, the type, then 60 00 00
            // 00.
            std::uint8_t record[8];
            WriteLe16(record, r.id);
            WriteLe16(record + 2, r.type);
            WriteLe32(record + 4, r.value);
            records.insert(records.end(), record, record + 8);
        }
        items.push_back(records);
        items.insert(items.end(), items_.begin(), items_.end());

        // Heap header: bytes 0–1 give the page map's offset (set below), byte 2 the signature,
        // byte 3 the client kind and bytes 4–7 the user root. The last four bytes stay zero.
        std::vector<std::uint8_t> heap(12, 0);
        heap[2] = kHeapSignature;
        heap[3] = kClientPropertyContext;
        WriteLe32(&heap[4], 0x20);  // hidUserRoot: item 1
        std::vector<std::uint16_t> starts;
        for (const auto& item : items) {
            starts.push_back(static_cast<std::uint16_t>(heap.size()));
            heap.insert(heap.end(), item.begin(), item.end());
        }
        // Starts holds one more offset than there are items, so each item's length is the gap
        // between consecutive starts. It is pushed before padding, so the pad byte belongs to no
        // item.
        starts.push_back(static_cast<std::uint16_t>(heap.size()));
        // Padding puts the page map at an even offset, and bytes 0–1 record that padded offset.
        if (heap.size() % 2) heap.push_back(0);
        WriteLe16(&heap[0], static_cast<std::uint16_t>(heap.size()));
        // The page map holds the item count, a zero 2-byte field, then the start offsets. For
        // example, three items give 4 + 2 × 4 = 12 bytes.
        std::vector<std::uint8_t> map(4 + 2 * starts.size(), 0);
        WriteLe16(&map[0], static_cast<std::uint16_t>(items.size()));
        for (std::size_t i = 0; i < starts.size(); ++i) WriteLe16(&map[4 + 2 * i], starts[i]);
        heap.insert(heap.end(), map.begin(), map.end());
        return heap;
    }

private:
    struct Record {
        std::uint16_t id;
        std::uint16_t type;
        std::uint32_t value;
    };
    std::vector<Record> records_;
    std::vector<std::vector<std::uint8_t>> items_;
};

// An attachment with a display name and its data held in the bag.
PropertyContext Named(std::string_view name, std::vector<std::uint8_t> data,
                      std::uint16_t type = prop_type::kBinary) {
    PropertyContext properties;
    properties.Text(kDisplayName, name).Heap(kPropAttachData, type, std::move(data));
    return properties;
}

// One 24-byte subnode-block entry: the subnode's NID, its data block and its own subnode block (0
// for none).
struct SubnodeEntry {
    std::uint32_t nid;
    std::uint64_t bid_data;
    std::uint64_t bid_sub;
};

// A Unicode file holding the blocks of one message's attachment objects; the
// message's subnode map is kept by the test.
class AttachmentImage {
public:
    // Block IDs start at 0x1008 and step by 8, so each block added gets a distinct ID fixed by the
    // order of calls.
    std::uint64_t AddBlock(const std::vector<std::uint8_t>& bytes) {
        next_bid_ += 8;
        image_.AddBlock(next_bid_, bytes);
        return next_bid_;
    }

    // A subnode block (SLBLOCK) over the entries; 0 for none.
    std::uint64_t AddSubnodeBlock(const std::vector<SubnodeEntry>& entries) {
        if (entries.empty()) return 0;
        // An 8-byte header (type 0x02, level 0, entry count at offset 2) is followed by 24 bytes
        // per entry, each NID widened to 8 bytes. For example, two entries give 56 bytes.
        std::vector<std::uint8_t> block(8 + 24 * entries.size(), 0);
        block[0] = 0x02;
        WriteLe16(&block[2], static_cast<std::uint16_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            WriteLe64(&block[8 + 24 * i], entries[i].nid);
            WriteLe64(&block[16 + 24 * i], entries[i].bid_data);
            WriteLe64(&block[24 + 24 * i], entries[i].bid_sub);
        }
        return AddBlock(block);
    }

    // An attachment object of the message with its own subnodes.
    void AddAttachment(std::uint32_t nid, const PropertyContext& properties,
                       const std::vector<SubnodeEntry>& own_subnodes = {}) {
        // Lists the attachment in the message subnode map with its property block and, when given,
        // its own subnode block. ReadAttachment looks NIDs up in this map.
        message.Append(nid, AddBlock(properties.Build()), AddSubnodeBlock(own_subnodes));
    }
    // One subnode of an attachment holding data.
    SubnodeEntry Data(std::uint32_t nid, const std::vector<std::uint8_t>& bytes, std::uint64_t bid_sub = 0) {
        // bid_sub lets a data subnode carry subnodes of its own, as an attached message's data
        // does.
        return {nid, AddBlock(bytes), bid_sub};
    }

    // The image is built here, so every block must be added before Open. Blocks added later are
    // not in the bytes this session reads.
    std::unique_ptr<CPstRecovery> Open(const fs::path& temp_root) {
        auto session = std::make_unique<CPstRecovery>(temp_root);
        session->AttachSource(std::make_unique<MemoryByteSource>(image_.Build()));
        return session;
    }

    // The message's subnodes, passed to ReadAttachment by the tests.
    CSubnodeMap message;

private:
    testing::SyntheticPst image_{PageRules::Unicode};
    std::uint64_t next_bid_ = 0x1000;
};

// Collects every output of one ReadAttachment call. The status starts as Absent so an unset status
// can be told apart.
struct Read {
    ReadStatus status = ReadStatus::Absent();
    fs::path path;
    std::string name;
    std::string mime_tag;
    std::string content_id;
    std::vector<AttachedMessage> attached;
};

// The name is both input and output: a non-empty name passed in is kept, otherwise the reader
// fills it in.
Read ReadOne(CPstRecovery& session, const CSubnodeMap& message, std::uint64_t nid, std::string name = {}) {
    Read result;
    result.name = std::move(name);
    auto read = ReadAttachment(session.reader, nid, result.name, message, result.mime_tag, result.content_id,
                               result.attached);
    result.status = read.status;
    result.path = std::move(read.value);
    return result;
}

// Names are sorted so the checks do not depend on directory order.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

// Each test gets a fresh scratch folder for the session root and an empty image.
class AttachmentReader : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
    AttachmentImage image;
};

TEST_F(AttachmentReader, WritesDataFromItsSubnodeUnderTheDisplayName) {
    // The data sits in subnode 0x805F rather than in the heap, and every name and tag is present.
    // The display name wins over the long filename.
    const auto data = BytesOf(std::string(20000, 'd'));
    image.AddAttachment(0x8025, PropertyContext()
                                    .Text(kDisplayName, "report.doc")
                                    .Text(kLongFilename, "long name.doc")
                                    .Text(kMimeTag, "application/msword")
                                    .Text(kContentId, "cid-1")
                                    .Subnode(kPropAttachData, prop_type::kBinary, 0x805F),
                        {image.Data(0x805F, data)});
    auto session = image.Open(scratch.Path());
    const Read read = ReadOne(*session, image.message, 0x8025);
    EXPECT_EQ(read.name, "report.doc");
    EXPECT_EQ(read.mime_tag, "application/msword");
    EXPECT_EQ(read.content_id, "cid-1");
    EXPECT_EQ(read.path, session->GetWorkFolder() / "report.doc");
    EXPECT_EQ(testing::ReadAllBytes(read.path), data);
    EXPECT_TRUE(read.attached.empty());
    // Only the final file may remain in the work folder.
    EXPECT_EQ(FilesIn(session->GetWorkFolder()), (std::vector<fs::path>{"report.doc"})) << "no staging files left";
}

TEST_F(AttachmentReader, TakesTheFirstNameThatIsThere) {
    image.AddAttachment(0x8025, PropertyContext()
                                    .Text(kFilename, "SHORT.TXT")
                                    .Heap(kPropAttachData, prop_type::kBinary, BytesOf("short data")));
    // Both filenames are present, and the long one is used over the short one.
    image.AddAttachment(0x8045, PropertyContext()
                                    .Text(kFilename, "LONGNA~1.TXT")
                                    .Text(kLongFilename, "long name.txt")
                                    .Heap(kPropAttachData, prop_type::kBinary, BytesOf("long data")));
    auto session = image.Open(scratch.Path());
    const Read first = ReadOne(*session, image.message, 0x8025);
    EXPECT_EQ(first.name, "SHORT.TXT");
    EXPECT_EQ(testing::ReadAllBytes(first.path), BytesOf("short data")) << "written from the bag";
    const Read second = ReadOne(*session, image.message, 0x8045);
    EXPECT_EQ(second.name, "long name.txt");
    // A name given by the caller is kept.
    const Read given = ReadOne(*session, image.message, 0x8045, "chosen.txt");
    EXPECT_EQ(given.name, "chosen.txt");
    EXPECT_EQ(given.path.filename(), "chosen.txt");
}

TEST_F(AttachmentReader, WithoutANameOrDataNothingIsWrittenAndLostDataGivesAnEmptyFile) {
    image.AddAttachment(0x8025, PropertyContext()
                                    .Text(kMimeTag, "text/plain")
                                    .Heap(kPropAttachData, prop_type::kBinary, BytesOf("data")));
    // This attachment has a name but no data.
    image.AddAttachment(0x8045, PropertyContext().Text(kDisplayName, "no data.txt").Text(kMimeTag, "text/plain"));
    // Its data subnode is missing from its own subnodes.
    image.AddAttachment(0x8065, PropertyContext()
                                    .Text(kDisplayName, "lost.txt")
                                    .Subnode(kPropAttachData, prop_type::kBinary, 0x805F));
    auto session = image.Open(scratch.Path());

    Read unnamed;
    // Preset so the test can show that an attachment with no name leaves its output parameters
    // untouched.
    unnamed.mime_tag = "untouched";
    unnamed.path = ReadAttachment(session->reader, 0x8025, unnamed.name, image.message, unnamed.mime_tag,
                                  unnamed.content_id, unnamed.attached)
                       .value;
    EXPECT_TRUE(unnamed.path.empty());
    EXPECT_EQ(unnamed.mime_tag, "untouched");

    const Read no_data = ReadOne(*session, image.message, 0x8045);
    EXPECT_TRUE(no_data.status.IsFound()) << "an attachment without data lacks nothing";
    EXPECT_TRUE(no_data.path.empty());
    EXPECT_EQ(no_data.name, "no data.txt");
    EXPECT_EQ(no_data.mime_tag, "text/plain");

    // NID 0x9999 is not in the message's subnode map.
    EXPECT_TRUE(ReadOne(*session, image.message, 0x9999).path.empty()) << "not a subnode of the message";
    // None of the three reads above created a file.
    EXPECT_TRUE(FilesIn(session->GetWorkFolder()).empty());

    // An attachment whose data subnode is lost still appears, as an empty
    // file under its own name.
    const Read lost = ReadOne(*session, image.message, 0x8065);
    ASSERT_FALSE(lost.path.empty());
    EXPECT_EQ(lost.path.filename(), "lost.txt");
    EXPECT_EQ(std::filesystem::file_size(lost.path), 0u);
    // It is damaged: its data is gone, not empty.
    EXPECT_EQ(lost.status, ReadStatus::Damaged(ReadDamage::kMissingBlock));
}

TEST_F(AttachmentReader, DataOfFourOrEightBytesInTheBagIsNotTakenForAReference) {
    // Eight bytes of binary data whose low half names a subnode the
    // attachment has: only an object (an attached message) refers by 8 bytes.
    std::vector<std::uint8_t> eight(8, 0xEE);
    // The low 32 bits are 0x805F, the NID of the attachment's own subnode, and the rest are 0xEE.
    // As binary data it is still written out as these eight bytes, not as the subnode's "other".
    WriteLe32(eight.data(), 0x805F);
    image.AddAttachment(0x8025, Named("eight.bin", eight), {image.Data(0x805F, BytesOf("other"))});
    // Four bytes that name no subnode of the attachment are data.
    image.AddAttachment(0x8045, Named("four.bin", BytesOf("ABCD")));
    auto session = image.Open(scratch.Path());
    EXPECT_EQ(testing::ReadAllBytes(ReadOne(*session, image.message, 0x8025).path), eight);
    EXPECT_EQ(testing::ReadAllBytes(ReadOne(*session, image.message, 0x8045).path), BytesOf("ABCD"));
}

TEST_F(AttachmentReader, AnAttachedMessageIsParsedForTheExport) {
    // Subnodes of the attached message, listing NID 0x1234F. They are given as the bid_sub of its
    // data subnode.
    const std::uint64_t inner_subnodes = image.AddSubnodeBlock({{0x1234F, 0x2000, 0}});
    const auto embedded = PropertyContext().Text(kPropSubject, "inner subject").Build();
    // An object value: the NID of the subnode holding the embedded property context, then that
    // context's size.
    std::vector<std::uint8_t> object(8);
    WriteLe32(object.data(), 0x809F);
    WriteLe32(object.data() + 4, static_cast<std::uint32_t>(embedded.size()));
    image.AddAttachment(0x8025, Named("Untitled", object, prop_type::kObject),
                        {image.Data(0x809F, embedded, inner_subnodes)});
    auto session = image.Open(scratch.Path());
    const Read read = ReadOne(*session, image.message, 0x8025);
    EXPECT_TRUE(read.path.empty());
    // ".eml" is appended to the display name. Nothing is written to disk, and the parsed message
    // comes back in attached with its subnode list.
    EXPECT_EQ(read.name, "Untitled.eml");
    ASSERT_EQ(read.attached.size(), 1u);
    EXPECT_EQ(read.attached[0].properties.GetString(kPropSubject), "inner subject");
    EXPECT_EQ(read.attached[0].subnodes.nid, (std::vector<std::uint32_t>{0x1234F}));
    EXPECT_TRUE(FilesIn(session->GetWorkFolder()).empty());
}

TEST_F(AttachmentReader, OneIdentifierIsNeverRead) {
    image.AddAttachment(0x250B04, Named("a.txt", BytesOf("x")));
    auto session = image.Open(scratch.Path());
    // A 64-bit identifier with high half 0x87D0 is not read, even though its low 32 bits match the
    // attachment. The bare NID read afterwards does give the file.
    EXPECT_TRUE(ReadOne(*session, image.message, (0x87D0ull << 32) | 0x250B04).path.empty());
    EXPECT_TRUE(FilesIn(session->GetWorkFolder()).empty());
    EXPECT_EQ(ReadOne(*session, image.message, 0x250B04).path.filename(), "a.txt");
}

TEST_F(AttachmentReader, HostileNamesStayInsideTheWorkFolderAndNeverReplaceAFile) {
    struct Case {
        std::string name;
        std::string file;  // the data file's name; empty for a GUID name with ".Bin"
    };
    // 1000 'L's plus ".txt". The expected name is cut to kMaxSafeNameBytes bytes in all and keeps
    // its extension.
    const std::string long_name = std::string(1000, 'L') + ".txt";
    // Each name is also the attachment's data, so a file read back shows which attachment produced
    // it. Directory parts are dropped, and names with no usable last part get a .Bin name. Control
    // bytes become '_'. A name already taken, by an earlier attachment or by the symlink placed
    // below, gets " (2)" before its extension.
    const Case cases[] = {
        {"../../etc/passwd", "passwd"},
        {"/etc/passwd", "passwd (2)"},
        {"..", ""},
        {"sub/dir/", ""},
        {"x\ny\x01.txt", "x_y_.txt"},
        {long_name, std::string(kMaxSafeNameBytes - 4, 'L') + ".txt"},
        {"same.txt", "same.txt"},
        {"same.txt", "same (2).txt"},
        {"victim.txt", "victim (2).txt"},
    };
    // The nine cases get NIDs 0x8025, 0x8045 … 0x8125. Stepping by 0x20 keeps the low five bits at
    // 0x05.
    std::uint32_t nid = 0x8025;
    for (const Case& c : cases) {
        image.AddAttachment(nid, Named(c.name, BytesOf(c.name)));
        nid += 0x20;
    }
    auto session = image.Open(scratch.Path());
    const fs::path work = session->GetWorkFolder();
    const fs::path outside = scratch.Path() / "outside.txt";
    testing::WriteAllBytes(outside, BytesOf("keep"));
    // A symlink to a file outside the work folder occupies victim.txt before any read. The reader
    // picks "victim (2).txt", and the outside file keeps its bytes.
    fs::create_symlink(outside, work / "victim.txt");

    nid = 0x8025;
    std::set<fs::path> paths;
    for (const Case& c : cases) {
        const Read read = ReadOne(*session, image.message, nid);
        nid += 0x20;
        EXPECT_EQ(read.name, c.name) << "the attachment keeps its own name";
        ASSERT_FALSE(read.path.empty()) << c.name;
        EXPECT_EQ(read.path.parent_path(), work) << c.name;
        if (c.file.empty()) {
            EXPECT_TRUE(read.path.filename().string().ends_with(".Bin")) << c.name;
        } else {
            EXPECT_EQ(read.path.filename(), c.file) << c.name;
        }
        EXPECT_EQ(testing::ReadAllBytes(read.path), BytesOf(c.name)) << c.name;
        // Duplicate names never share a path.
        EXPECT_TRUE(paths.insert(read.path).second) << "each attachment has a file of its own";
    }
    EXPECT_EQ(testing::ReadAllBytes(outside), BytesOf("keep"));
    // No directory was made from the path parts of "../../etc/passwd".
    EXPECT_FALSE(fs::exists(scratch.Path() / "etc"));
}

// ---- The attachments of a sample file, against an independent exporter ----

// Runs a program with an argument vector, its output discarded; its exit
// status, or -1 when it could not be started.
int RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // argv points into args, which outlives the spawn and the wait.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error of the child go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0] and returns an error number, not -1, when it fails.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A child ended by a signal also counts as -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The exporter writes names with some characters replaced by '_'; both sides
// are compared in that reduced form.
std::string Reduced(const std::string& name) {
    // For example, "a/b:c.txt" becomes "a_b_c.txt". Each byte of a multi-byte UTF-8 character
    // becomes its own '_'.
    std::string out;
    for (unsigned char c : name) {
        out += std::isalnum(c) || std::string_view(" .,'()#-_").find(static_cast<char>(c)) != std::string_view::npos
                   ? static_cast<char>(c)
                   : '_';
    }
    return out;
}

// The defaulted <=> orders by folder, then name, then bytes. Sorting both lists therefore lets ==
// compare them as multisets.
struct Exported {
    std::string folder;
    std::string name;
    std::vector<std::uint8_t> bytes;
    auto operator<=>(const Exported&) const = default;
};

// The same attachment read with its data held in memory: within the limit
// the bytes are held (no file), past it they go to a file as without
// holding; either way they are the file's bytes.
void ExpectHeldDataEqualsTheFile(CPstRecovery& session, std::uint32_t nid, const CSubnodeMap& subnodes,
                                 const std::filesystem::path& file) {
    const std::vector<std::uint8_t> expected = testing::ReadAllBytes(file);
    // A 64 MiB and a 1000-byte limit, so larger attachments can take the file branch below.
    for (const std::uint64_t limit : {std::uint64_t{64} << 20, std::uint64_t{1000}}) {
        std::string name, mime_tag, content_id;
        std::vector<AttachedMessage> attached;
        HeldAttachmentData held;
        held.limit = limit;
        const std::filesystem::path path =
            ReadAttachment(session.reader, nid, name, subnodes, mime_tag, content_id, attached, 0, &held).value;
        if (expected.size() <= limit) {
            EXPECT_TRUE(held.kept && path.empty()) << name;
            // held.bytes is a string, compared byte for byte with the file.
            EXPECT_TRUE(held.bytes == std::string(expected.begin(), expected.end())) << name;
        } else {
            EXPECT_FALSE(held.kept) << name;
            EXPECT_TRUE(held.bytes.empty()) << name;
            EXPECT_EQ(testing::ReadAllBytes(path), expected) << name;
        }
    }
}

TEST(AttachmentReaderFixture, EnronAttachmentsMatchAnIndependentExport) {
    const fs::path fixture = testing::FixturePath("unicode-enron.pst");
    testing::ScratchFolder scratch;
    // The export lands under "out.export" beside the -t target, which the loop below reads.
    if (RunQuietly({"pffexport", "-q", "-m", "all", "-t", (scratch.Path() / "out").string(), fixture.string()}) != 0) {
        GTEST_SKIP() << "pffexport is not available";
    }
    // <folder>/MessageNNNNN/Attachments/<index>_<name>
    std::vector<Exported> expected;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.Path() / "out.export")) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() != "Attachments") continue;
        const std::string file = entry.path().filename().string();
        // The attachment's name follows the first underscore, after the index prefix.
        const std::size_t underscore = file.find('_');
        ASSERT_NE(underscore, std::string::npos) << file;
        // Three parents up from the file (Attachments, then MessageNNNNN) is the folder whose name
        // is compared.
        expected.push_back({entry.path().parent_path().parent_path().parent_path().filename().string(),
                            Reduced(file.substr(underscore + 1)), testing::ReadAllBytes(entry.path())});
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty());

    // A separate session root, so the work folder lies outside the exporter's output.
    CPstRecovery session(scratch.Path() / "root");
    ASSERT_TRUE(session.OpenSourceFile(fixture));
    std::vector<Exported> ours;
    std::set<fs::path> paths;
    // Only normal folders are visited. Each one's display name pairs with the exporter's folder
    // name.
    for (const NbtEntry& folder : testing::AllNodes(session)) {
        if (NidType(static_cast<std::uint32_t>(folder.nid)) != kNidTypeNormalFolder) continue;
        CSubnodeMap folder_subnodes;
        (void)ReadSubnodeTree(session.reader, folder.bid_sub, folder_subnodes);
        CPropertyBag folder_properties;
        CDataBlockMap blocks;
        (void)ReadPropertyContext(session.reader, folder.bid_data, folder_properties, folder_subnodes, blocks);
        const std::string folder_name = folder_properties.GetString(kDisplayName);

        const std::vector<ItemRef> messages = EnumFolderChildren(session.reader, session.reader.nbt_root, folder.nid).value;
        for (const ItemRef& message : messages) {
            CSubnodeMap subnodes;
            (void)ReadSubnodeTree(session.reader, message.bid_sub.value, subnodes);
            AttachmentLists lists;
            // Every subnode except the attachment table is offered to ReadAttachment. Those that
            // give no path are not counted.
            for (std::uint32_t nid : subnodes.nid) {
                if (nid == 0x671) continue;  // the attachment table
                std::string name, mime_tag, content_id;
                std::vector<AttachedMessage> attached;
                const fs::path path = ReadAttachment(session.reader, nid, name, subnodes, mime_tag, content_id, attached).value;
                EXPECT_TRUE(attached.empty()) << "the file holds no attached messages";
                if (!path.empty()) lists.Append(mime_tag, name, path, content_id);
                if (!path.empty()) ExpectHeldDataEqualsTheFile(session, nid, subnodes, path);
            }
            for (std::size_t i = 0; i < lists.Size(); ++i) {
                // Every file sits directly in the work folder, and no two attachments share one.
                EXPECT_EQ(lists.file_paths[i].parent_path(), session.GetWorkFolder());
                EXPECT_TRUE(paths.insert(lists.file_paths[i]).second) << "one file per attachment";
                EXPECT_FALSE(lists.mime_tags[i].empty()) << lists.file_names[i];
                ours.push_back({folder_name, Reduced(lists.file_names[i]), testing::ReadAllBytes(lists.file_paths[i])});
            }
        }
    }
    std::sort(ours.begin(), ours.end());
    // The counts are compared first, so a mismatch shows how many differ before the full
    // comparison.
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected) << "names, folders or contents differ";
}

}  // namespace
}  // namespace pst
