/*
 * Checks how a file's header is classified. LayoutFromVersion maps the version word to Ansi,
 * Unicode or FourK. ParseSourceHeader reads the roots and the encryption byte at fixed offsets and
 * reads short input as zeros. CPstRecovery::OpenSourceFile is run on real fixtures, damaged
 * copies, non-PST files, and unreadable or missing paths. A damaged header still opens with some
 * layout, while a file that cannot be one is refused with error text naming it and the reason. A
 * second open classifies everything from the new file alone.
 */
#include <gtest/gtest.h>

#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "engine/ndb/source_header.h"
#include <unistd.h>

#include "support/fixtures.h"

namespace pst {
namespace {

TEST(LayoutFromVersion, FollowsTheVersionRanges) {
    struct Case { std::uint16_t version; FileLayout layout; };
    // From these cases: 14 and 15 are Ansi, 21 and 23 Unicode, and 35, 36 and 0xFFFF FourK. 0, 22,
    // 24 and 34 fall back to Ansi.
    const Case cases[] = {
        {14, FileLayout::Ansi},    {15, FileLayout::Ansi},    {21, FileLayout::Unicode},
        {23, FileLayout::Unicode}, {36, FileLayout::FourK},   {35, FileLayout::FourK},
        {24, FileLayout::Ansi},    {0, FileLayout::Ansi},     {22, FileLayout::Ansi},
        {34, FileLayout::Ansi},    {0xFFFF, FileLayout::FourK},
    };
    for (const Case& c : cases) EXPECT_EQ(LayoutFromVersion(c.version), c.layout) << c.version;
}

TEST(ParseSourceHeader, AnsiRootsAreZeroExtended) {
    std::vector<std::uint8_t> head(600, 0);
    // The version word is at offset 10. In the Ansi layout the block and node roots are 32-bit
    // values at 196 and 188, and the encryption byte is at 461.
    WriteLe16(&head[10], 14);
    WriteLe32(&head[196], 0x80001000u);  // top bit set: 2 GiB or more
    WriteLe32(&head[188], 0xFFFFFE00u);
    head[461] = 2;
    const SourceHeader header = ParseSourceHeader(head);
    EXPECT_EQ(header.layout, FileLayout::Ansi);
    // A root with its top bit set comes back as the same positive 64-bit value, not sign-extended.
    EXPECT_EQ(header.bbt_root, 0x80001000ull);
    EXPECT_EQ(header.nbt_root, 0xFFFFFE00ull);
    EXPECT_EQ(header.crypt_method, 2u);
}

TEST(ParseSourceHeader, ShortInputReadsAsZeros) {
    // Twelve bytes hold only the version word, so everything past it reads as zero. Empty input
    // has version 0 and so is Ansi.
    std::vector<std::uint8_t> head(12, 0);
    WriteLe16(&head[10], 23);
    const SourceHeader header = ParseSourceHeader(head);
    EXPECT_EQ(header.layout, FileLayout::Unicode);
    EXPECT_EQ(header.bbt_root, 0u);
    EXPECT_EQ(header.nbt_root, 0u);
    EXPECT_EQ(header.crypt_method, 0u);
    EXPECT_EQ(ParseSourceHeader({}).layout, FileLayout::Ansi);
}

// Expected values read off the fixtures' headers at the published offsets.
struct FixtureHeader {
    const char* file;
    int ansi;
    bool is_4k;
    std::uint32_t crypt;
    std::uint64_t nbt_root;
    std::uint64_t bbt_root;
};

class OpenFixture : public ::testing::TestWithParam<FixtureHeader> {};

TEST_P(OpenFixture, ClassifiesLayoutCryptAndRoots) {
    const FixtureHeader& expected = GetParam();
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(expected.file)));
    EXPECT_EQ(session.GetErrorText(), "");
    EXPECT_EQ(session.IsAnsi(), expected.ansi);
    EXPECT_EQ(session.reader.is_4k, expected.is_4k);
    EXPECT_EQ(session.GetCryptMethod(), expected.crypt);
    EXPECT_EQ(session.reader.nbt_root, expected.nbt_root);
    EXPECT_EQ(session.reader.bbt_root, expected.bbt_root);
    // Both roots must lie inside the file, which separates real offsets from values misread at the
    // wrong width.
    EXPECT_LT(session.reader.bbt_root, session.reader.source_file.Size());
    EXPECT_LT(session.reader.nbt_root, session.reader.source_file.Size());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OpenFixture,
    ::testing::Values(FixtureHeader{"ansi-small.pst", 1, false, 1, 30208, 18432},
                      FixtureHeader{"unicode-dist-list.pst", 0, false, 1, 97280, 44032},
                      FixtureHeader{"unicode-enron.pst", 0, false, 1, 13916672, 13923328},
                      FixtureHeader{"unicode-bad-header-crc.pst", 0, false, 1, 33792, 32256},
                      FixtureHeader{"4k-outlookcom.ost", 0, true, 0, 2424832, 2039808}),
    [](const auto& info) { return testing::FixtureTestName(std::string(info.param.file)); });

// Damaged headers, made from a copy of a real file.
struct DamagedHeader {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
    int ansi;
    bool is_4k;
};

TEST(OpenSourceFile, DamagedHeadersGiveAReadingNeverACrash) {
    // A zeroed magic still leaves the Unicode version word to go by, while an unknown version, or
    // a zeroed version word, falls back to Ansi. Roots written at 224 and 240 point far past the
    // file's end, yet it still opens. Cutting to 600 bytes keeps the whole header.
    const DamagedHeader cases[] = {
        {"zeroed magic", [](auto& b) { std::fill_n(b.begin(), 4, 0); }, 0, false},
        {"unknown version", [](auto& b) { WriteLe16(&b[10], 24); }, 1, false},
        {"version 35", [](auto& b) { WriteLe16(&b[10], 35); }, 0, true},
        {"roots past the end", [](auto& b) { WriteLe64(&b[224], ~0ull); WriteLe64(&b[240], 1ull << 40); }, 0, false},
        {"zeroed magic and version", [](auto& b) { std::fill_n(b.begin(), 12, 0); }, 1, false},
        {"whole header wiped", [](auto& b) { std::fill_n(b.begin(), 600, 0); }, 1, false},
        {"cut after the header", [](auto& b) { b.resize(600); }, 0, false},
    };
    const auto original = testing::ReadAllBytes(testing::FixturePath("unicode-dist-list.pst"));
    testing::ScratchFolder scratch;
    for (const DamagedHeader& c : cases) {
        // Each case damages a fresh copy, so damage never builds up, and the same scratch path is
        // rewritten each time.
        auto bytes = original;
        c.damage(bytes);
        const auto path = scratch.Write("damaged.pst", bytes);
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(path)) << c.name;
        EXPECT_EQ(session.IsAnsi(), c.ansi) << c.name;
        EXPECT_EQ(session.reader.is_4k, c.is_4k) << c.name;
        // With every header byte zero, the node root and encryption method both read as zero.
        if (std::string(c.name) == "whole header wiped") {
            EXPECT_EQ(session.reader.nbt_root, 0u);
            EXPECT_EQ(session.GetCryptMethod(), 0u);
        }
    }
}

TEST(OpenSourceFile, MissingFileFailsWithTheErrorText) {
    CPstRecovery session({});
    // Before any open the error text is empty; a failed open fills it and leaves the source
    // closed.
    EXPECT_EQ(session.GetErrorText(), "");
    EXPECT_FALSE(session.OpenSourceFile("/nonexistent/file.pst"));
    EXPECT_EQ(session.GetErrorText(),
              "Unable to open sorce file\n\nThe file /nonexistent/file.pst cannot be read: No such file or "
              "directory.\nCheck that the file is there and that you may read it, then scan it again.");
    EXPECT_FALSE(session.reader.source_file.IsOpen());
}

// A file that cannot be a personal-folder file is refused, with its name and
// the reason, rather than scanned into an empty tree.
TEST(OpenSourceFile, AFileThatIsNoPersonalFolderFileIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    const std::string text = "Dear Ann,\nthe minutes of Monday's meeting follow.\n";
    std::vector<std::uint8_t> letter;
    while (letter.size() < 4096) letter.insert(letter.end(), text.begin(), text.end());
    auto pst_start = testing::ReadAllBytes(testing::FixturePath("unicode-dist-list.pst"));
    pst_start.resize(300);
    const Case cases[] = {
        {"empty file", {}, "is empty: there is no mail in it to recover"},
        {"a text file", letter, "it does not begin with the header of one"},
        {"a few bytes", {'h', 'i', '\n'}, "it is shorter than the header of one (3 bytes)"},
        {"a file cut inside its header", pst_start, "it is shorter than the header of one (300 bytes)"},
    };
    testing::ScratchFolder scratch;
    for (const Case& c : cases) {
        const auto path = scratch.Write("mail.pst", c.bytes);
        CPstRecovery session({});
        EXPECT_FALSE(session.OpenSourceFile(path)) << c.name;
        EXPECT_FALSE(session.reader.source_file.IsOpen()) << c.name;
        const std::string error = session.GetErrorText();
        // rfind at position 0 tests that the message begins with the file name.
        EXPECT_EQ(error.rfind("The file " + path.string() + " is ", 0), 0u) << error;
        EXPECT_NE(error.find("Choose the PST, OST or NST file to recover."), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

// A file the user may not read names the file and the system's reason.
TEST(OpenSourceFile, AnUnreadableFileNamesTheSystemsReason) {
    testing::ScratchFolder scratch;
    const auto path = scratch.Write("locked.pst", testing::ReadAllBytes(testing::FixturePath("ansi-small.pst")));
    // No permissions make the file unreadable to any user but root.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    CPstRecovery session({});
    // Root reads whatever the permissions say: it reads as someone else.
    const bool as_root = ::geteuid() == 0;
    // If the effective user cannot be changed, the case is skipped.
    if (as_root && ::seteuid(65534) != 0) GTEST_SKIP() << "root cannot take another user's rights here";
    const bool opened = session.OpenSourceFile(path);
    // The effective user is restored before any check can fail, so later tests in the process run
    // with the rights they began with.
    if (as_root) { EXPECT_EQ(::seteuid(0), 0); }
    EXPECT_FALSE(opened);
    EXPECT_EQ(session.GetErrorText(),
              "Unable to open sorce file\n\nThe file " + path.string() +
                  " cannot be read: Permission denied.\nCheck that the file is there and that you may read it, then "
                  "scan it again.");
}

TEST(OpenSourceFile, ASecondCallReclassifiesFromScratch) {
    CPstRecovery session({});
    // A 4K OST is opened first, so each check below shows a value the ANSI file reset: layout, 4K
    // flag, encryption, size and path.
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath("4k-outlookcom.ost")));
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath("ansi-small.pst")));
    EXPECT_EQ(session.IsAnsi(), 1);
    EXPECT_FALSE(session.reader.is_4k);
    EXPECT_EQ(session.GetCryptMethod(), 1u);
    EXPECT_EQ(session.reader.source_file.Size(), 65536u);
    EXPECT_EQ(session.source_path, testing::FixturePath("ansi-small.pst"));
}

}  // namespace
}  // namespace pst
