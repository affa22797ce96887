/*
 * End-to-end tests of WriteMsgFile: OutMessage trees are built with small helpers, written to .msg
 * files and then read back by separate readers. The readers are a Node msgreader script, a Python
 * olefile script, and the olecfinfo and olecfexport tools. Each test compares their printed lines
 * or exported bytes with what was written. A fixture writes a large patterned value to a scratch
 * file so that one attachment is streamed from disk. Other tests cover thousands of children, the
 * compressed RTF body, failures that must leave no file, replacing a symlink, the nesting limit,
 * in-memory versus streamed output, and a file size limit.
 */
#include "writer/msg_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/ltp/compressed_rtf.h"
#include "platform/destination_folder.h"
#include "platform/little_endian.h"
#include "platform/utf16.h"
#include "support/file_size_limit.h"
#include "support/fixtures.h"
#include "support/msg_reader_install.h"
#include "support/run_program.h"
#include "writer/checked_rtf_body.h"
#include "writer/msg_named_properties.h"

namespace pst::writer {
namespace {

namespace fs = std::filesystem;
using pst::testing::ReadAllBytes;
using pst::testing::RunProgram;
using pst::testing::ScratchFolder;

// Paths from the PSTR_TESTS_DIR and PSTR_NPM_DIR macros: the reader scripts live under the tests
// folder, and the npm prefix is passed both to EnsureMsgReader and to the Node script.
const fs::path kScripts = fs::path(PSTR_TESTS_DIR) / "writer";
const fs::path kNpmPrefix = PSTR_NPM_DIR;

// ---- building messages ----

OutProperty Text(std::uint16_t id, const std::string& utf8) {
    // A 0x001F string property whose value is the UTF-16LE form of the given UTF-8 text.
    OutProperty p;
    p.id = id;
    p.type = 0x001F;
    p.value.bytes = Utf8ToUtf16Le(utf8);
    return p;
}

// Four little-endian bytes; for example, 1251 (0x04E3) becomes E3 04 00 00.
OutProperty Integer(std::uint16_t id, std::uint32_t value) {
    OutProperty p;
    p.id = id;
    p.type = 0x0003;
    p.value.bytes = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return p;
}


// The id is cleared so that only the name can give the property its id, which the writer maps
// through its name table.
OutProperty Named(PropertyName name, OutProperty p) {
    p.id = 0;
    p.name = std::move(name);
    return p;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes that no run of repeats would hide: a small linear congruential sequence.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    // A linear congruential step per byte that keeps bits 16 to 23 of the state. The output
    // depends only on size and seed, so two calls with the same seed give the same bytes.
    std::vector<std::uint8_t> out(size);
    for (std::uint8_t& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

// The readers print this set as 11111111-2222-3333-4455-66778899AABB in their named-property
// lines.
const Guid kCustomSet = {{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
// PS_INTERNET_HEADERS {00020386-0000-0000-C000-000000000046}
const Guid kInternetHeaders = {{0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

PropertyName NumericName(const Guid& set, std::uint32_t lid) { return PropertyName{set, lid, ""}; }
PropertyName StringName(const Guid& set, const std::string& name) { return PropertyName{set, 0, name}; }

// Display name, address type, address and recipient type 0x0C15; msgreader reports types 1, 2 and
// 3 as "to", "cc" and "bcc".
std::vector<OutProperty> Recipient(const std::string& name, const std::string& address, std::uint32_t type) {
    return {Text(0x3001, name), Text(0x3002, "SMTP"), Text(0x3003, address), Integer(0x0C15, type)};
}

// The name goes into both 0x3707 and 0x3704, 0x3705 is set to 1, and the data (bytes or a file)
// becomes the 0x3701 binary value.
OutAttachment FileAttachment(const std::string& name, OutValue data) {
    OutAttachment a;
    a.properties = {Text(0x3707, name), Text(0x3704, name), Integer(0x3705, 1)};
    OutProperty p;
    p.id = 0x3701;
    p.type = 0x0102;
    p.value = std::move(data);
    a.properties.push_back(std::move(p));
    return a;
}

// Non-ASCII UTF-8 text; the tests compare it after a round trip through UTF-16 rather than by
// meaning.
const std::string kSubject = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x9C\x93";
const std::string kBody = "Zeile eins\r\nZeile zwei: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string kSenderName = "J\xC3\xB6rg M\xC3\xBCller";
const std::string kInnerSubject = "Innen: \xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9";
const std::string kHeaderValue = "wert \xC3\xBC";

// A message with everything the writer lays out: strings in several
// scripts, an 8-bit string in the message's code page, recipients of the
// three kinds, a small attachment, a large one from a file, an attached
// message with recipients and an attachment of its own, and named
// properties on the message and on the attached message.
OutMessage RichMessage(const fs::path& big_file) {
    // 0x3FFD is set to 1251, and the 8-bit 0x0E1D string below is expected to come out converted
    // from that code page.
    OutMessage m;
    m.properties = {Text(0x001A, "IPM.Note"),
                    Text(0x0037, kSubject),
                    Text(0x1000, kBody),
                    Text(0x0C1A, kSenderName),
                    Text(0x0C1F, "joerg@example.de"),
                    Integer(0x3FFD, 1251),
                    Named(NumericName(kCustomSet, 0x8233), Integer(0, 42)),
                    Named(StringName(kInternetHeaders, "x-custom-header"), Text(0, kHeaderValue))};
    OutProperty eight_bit;  // "Привет" in Windows-1251
    eight_bit.id = 0x0E1D;
    eight_bit.type = 0x001E;
    eight_bit.value.bytes = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2};
    m.properties.push_back(eight_bit);

    m.recipients = {Recipient("Zo\xC3\xAB \xC3\x86r\xC3\xB8", "zoe@example.com", 1),
                    Recipient("Bob", "bob@example.com", 2), Recipient("Carol", "carol@example.com", 3)};

    OutValue small;
    small.bytes = Bytes("hello\n");
    // The attachment order fixes the indexes that the readers report: 0 is the small file, 1 the
    // large one from big_file and 2 the attached message.
    m.attachments.push_back(FileAttachment("notes.txt", small));
    OutValue big;
    big.file = big_file;
    m.attachments.push_back(FileAttachment("gro\xC3\x9F.bin", big));

    OutAttachment forwarded;
    forwarded.properties = {Text(0x3001, "Weitergeleitet")};  // no method: the writer marks it
    forwarded.embedded = std::make_unique<OutMessage>();
    OutMessage& inner = *forwarded.embedded;
    inner.properties = {Text(0x001A, "IPM.Note"), Text(0x0037, kInnerSubject), Text(0x1000, "inner body"),
                        Named(StringName(kInternetHeaders, "x-custom-header"), Text(0, "inner")),
                        Named(NumericName(kCustomSet, 0x8234), Integer(0, 7))};
    inner.recipients = {Recipient("Dave", "dave@example.com", 1)};
    OutValue inner_data;
    inner_data.bytes = Bytes("inner attachment");
    inner.attachments.push_back(FileAttachment("inner.txt", inner_data));
    m.attachments.push_back(std::move(forwarded));
    return m;
}

// ---- reading them back ----

std::string Json(const std::string& text) {
    // Quotes the text and escapes only the quote, the backslash, \n, \r and \t, so that expected
    // lines match what the scripts print; all other bytes, including UTF-8, pass through
    // unchanged.
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Splits on '\n' into a set, so order and duplicates are lost; no empty entry is added for a
// trailing newline, but a blank line in the middle becomes "".
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool EnsureMsgReader(std::string& why) { return pst::testing::EnsureMsgReader(kNpmPrefix, why); }

class MsgWriterTest : public ::testing::Test {
protected:
    // A 1,300,017-byte pattern seeded with 99 is written to a scratch file so the rich message's
    // second attachment streams from disk; out_dir_ is where the readers export attachment bytes.
    void SetUp() override {
        big_ = Pattern(1300 * 1000 + 17, 99);
        big_file_ = scratch_.Write("big-value", big_);
        out_dir_ = scratch_.Path() / "read";
        fs::create_directories(out_dir_);
    }

    // Uses EXPECT rather than ASSERT so the calling test still goes on to run its readers after a
    // failed write.
    fs::path WriteRich() {
        const fs::path target = scratch_.Path() / "rich.msg";
        const MsgWriteResult result = WriteMsgFile(RichMessage(big_file_), target);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.skipped, 0u);
        return target;
    }

    ScratchFolder scratch_;
    std::vector<std::uint8_t> big_;
    fs::path big_file_;
    fs::path out_dir_;
};

// The script gets the npm prefix, the file and the output folder, and prints key=value lines.
// Every expected line must be among them, and each exported attachment must match its input byte
// for byte. The "burned" lines come from the attached message saved as a file of its own and read
// again.
TEST_F(MsgWriterTest, MsgReaderReadsEveryPartOfTheMessage) {
    std::string why;
    ASSERT_TRUE(EnsureMsgReader(why)) << why;
    const fs::path file = WriteRich();
    const auto run = RunProgram({"node", (kScripts / "msg_read_msgreader.js").string(), kNpmPrefix.string(),
                                 file.string(), out_dir_.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::set<std::string> lines = Lines(run.out);
    const std::vector<std::string> expected = {
        "subject=" + Json(kSubject),
        "body=" + Json(kBody),
        "senderName=" + Json(kSenderName),
        "senderEmail=\"joerg@example.de\"",
        "recipientCount=3",
        "recipient.0=[" + Json("Zo\xC3\xAB \xC3\x86r\xC3\xB8") + ",\"zoe@example.com\",\"to\"]",
        "recipient.1=[\"Bob\",\"bob@example.com\",\"cc\"]",
        "recipient.2=[\"Carol\",\"carol@example.com\",\"bcc\"]",
        "attachmentCount=3",
        "attachment.0.fileName=\"notes.txt\"",
        "attachment.0.size=6",
        "attachment.1.fileName=" + Json("gro\xC3\x9F.bin"),
        "attachment.1.size=" + std::to_string(big_.size()),
        "attachment.2.embedded=true",
        "attachment.2.inner.subject=" + Json(kInnerSubject),
        "attachment.2.inner.recipient.0=[\"Dave\",\"dave@example.com\",\"to\"]",
        // The attached message taken out as a file of its own, read again.
        "attachment.2.burned.subject=" + Json(kInnerSubject),
        "attachment.2.burned.body=\"inner body\"",
        "attachment.2.burned.attachment.0.fileName=\"inner.txt\"",
        "attachment.2.burned.attachment.0.size=16",
        "attachment.2.burned.named.x-custom-header=\"inner\"",
        "attachment.2.burned.named.11111111-2222-3333-4455-66778899AABB/00008234=7",
        // Named properties through the file's one mapping.
        "named.x-custom-header=" + Json(kHeaderValue),
        "named.11111111-2222-3333-4455-66778899AABB/00008233=42",
    };
    for (const std::string& line : expected) EXPECT_TRUE(lines.count(line)) << "missing: " << line << "\n" << run.out;
    EXPECT_EQ(ReadAllBytes(out_dir_ / "attachment.0.bin"), Bytes("hello\n"));
    EXPECT_TRUE(ReadAllBytes(out_dir_ / "attachment.1.bin") == big_);
    EXPECT_EQ(ReadAllBytes(out_dir_ / "attachment.2.burned.attachment.0.bin"), Bytes("inner attachment"));
}

// The olefile script prints container facts, storages, streams, decoded text and property headers
// as lines. Two stored property sets of 16 bytes each give the 32-byte GUID stream. The top header
// carries 3 recipients and 3 attachments; the attached message's header carries 1 and 1.
TEST_F(MsgWriterTest, OlefileSeesAVersion3ContainerWithConsistentStreams) {
    const fs::path file = WriteRich();
    const auto run = RunProgram({"/usr/bin/python3", (kScripts / "msg_read_olefile.py").string(), file.string(),
                                 out_dir_.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::set<std::string> lines = Lines(run.out);
    const std::vector<std::string> expected = {
        "version=3",
        "sectorSize=512",
        "miniSectorSize=64",
        "rootClsid=\"00020D0B-0000-0000-C000-000000000046\"",
        "storage=\"__recip_version1.0_#00000002\"",
        "storage=\"__attach_version1.0_#00000002/__substg1.0_3701000D\"",
        "storage=\"__nameid_version1.0\"",
        // Two property sets of our own; PS_MAPI and PS_PUBLIC_STRINGS go by index.
        "stream=[\"__nameid_version1.0/__substg1.0_00020102\", 32]",
        "text.__substg1.0_0037001F=" + Json(kSubject),
        // The 8-bit string, converted from the message's code page.
        "text.__substg1.0_0E1D001F=" + Json("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
        "text.__attach_version1.0_#00000002/__substg1.0_3701000D/__substg1.0_0037001F=" + Json(kInnerSubject),
        // Headers: 3 recipients and attachments at the top, 1 and 1 inside.
        "header.=\"0000000000000000030000000300000003000000030000000000000000000000\"",
        "header.__attach_version1.0_#00000002/__substg1.0_3701000D=\"000000000000000001000000010000000100000001000000\"",
        "header.__recip_version1.0_#00000000=\"0000000000000000\"",
    };
    for (const std::string& line : expected) EXPECT_TRUE(lines.count(line)) << "missing: " << line << "\n" << run.out;
    // rfind(fault, 0) == 0 means the line starts with that fault name; no line may start with any
    // of them.
    for (const std::string& line : lines) {
        for (const char* fault : {"sizeMismatch", "missingStream", "badObject", "unsorted", "badColours"}) {
            EXPECT_NE(line.rfind(fault, 0), 0u) << line;
        }
    }
    // Reporting checkedEntries=0 would mean the script compared no property entries with their
    // streams, so the checks above would prove nothing.
    EXPECT_FALSE(lines.count("checkedEntries=0"));
    EXPECT_EQ(ReadAllBytes(out_dir_ / "__attach_version1.0_#00000000.bin"), Bytes("hello\n"));
    EXPECT_TRUE(ReadAllBytes(out_dir_ / "__attach_version1.0_#00000001.bin") == big_);
}

// olecfinfo must report version 3, 512-byte sectors and the large stream at its full size, with no
// "rror" (as in "Error" or "error") on stderr.
TEST_F(MsgWriterTest, LibolecfReadsAndExportsTheFile) {
    const fs::path file = WriteRich();
    const auto info = RunProgram({"olecfinfo", file.string()});
    ASSERT_EQ(info.exit_code, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("Version\t\t\t: 3."), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Sector size\t\t: 512"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("__substg1.0_37010102 (" + std::to_string(big_.size()) + " bytes)"), std::string::npos);
    EXPECT_EQ(info.err.find("rror"), std::string::npos) << info.err;

    const fs::path exported = scratch_.Path() / "export";
    const auto run = RunProgram({"olecfexport", "-t", exported.string(), file.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // olecfexport makes TARGET.export with a folder per item and each
    // stream's bytes in StreamData.bin.
    const fs::path root = exported.string() + ".export";
    EXPECT_TRUE(ReadAllBytes(root / "__attach_version1.0_#00000001" / "__substg1.0_37010102" / "StreamData.bin") == big_);
    EXPECT_EQ(ReadAllBytes(root / "__substg1.0_0037001F" / "StreamData.bin"), Utf8ToUtf16Le(kSubject));
    EXPECT_EQ(ReadAllBytes(root / "__attach_version1.0_#00000002" / "__substg1.0_3701000D" / "__substg1.0_0037001F" /
                           "StreamData.bin"),
              Utf8ToUtf16Le(kInnerSubject));
}

std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    // Sorted, so tests can compare folder contents in a fixed order.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// More children under the root than readers that walk a storage's tree
// recursively could follow as one chain.
TEST_F(MsgWriterTest, AMessageOfThousandsOfRecipientsAndAttachmentsOpensInBothReaders) {
    // 2000 recipients and 2000 attachments, plus the name-to-id storage, make storages=4001. 0x7CF
    // is 1999 and 0x5DC is 1500, and recipient 1999 has type 1 + 1999 % 3 = 2, which reads as
    // "cc".
    constexpr int kEach = 2000;
    OutMessage message;
    message.properties = {Text(0x001A, "IPM.Note"), Text(0x0037, "many"), Text(0x1000, "body")};
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        message.recipients.push_back(Recipient("R" + n, "r" + n + "@example.com", 1 + i % 3));
        OutValue data;
        data.bytes = Bytes("attachment " + n);
        message.attachments.push_back(FileAttachment("a" + n + ".txt", data));
    }
    const fs::path file = scratch_.Path() / "many.msg";
    const MsgWriteResult result = WriteMsgFile(message, file);
    ASSERT_TRUE(result.ok) << result.error;

    const auto ole = RunProgram({"/usr/bin/python3", (kScripts / "msg_read_olefile.py").string(), file.string(),
                                 out_dir_.string(), "--summary", "__recip_version1.0_#000007CF/__substg1.0_3001001F",
                                 "__attach_version1.0_#000005DC/__substg1.0_3707001F"});
    // Output is cut to 2000 chars because a failure here could print a line per child.
    ASSERT_EQ(ole.exit_code, 0) << ole.err.substr(0, 2000);
    const std::set<std::string> ole_lines = Lines(ole.out);
    for (const std::string& line : ole_lines) {
        EXPECT_NE(line.rfind("unsorted", 0), 0u) << line;
        EXPECT_NE(line.rfind("badColours", 0), 0u) << line;
    }
    // The two thousand of each and the name-to-id storage.
    EXPECT_TRUE(ole_lines.count("storages=4001")) << ole.out;
    EXPECT_TRUE(ole_lines.count("text.__recip_version1.0_#000007CF/__substg1.0_3001001F=\"R1999\"")) << ole.out;
    EXPECT_TRUE(ole_lines.count("text.__attach_version1.0_#000005DC/__substg1.0_3707001F=\"a1500.txt\"")) << ole.out;

    std::string why;
    ASSERT_TRUE(EnsureMsgReader(why)) << why;
    const fs::path reader_out = scratch_.Path() / "msgreader";
    fs::create_directories(reader_out);
    const auto run = RunProgram({"node", (kScripts / "msg_read_msgreader.js").string(), kNpmPrefix.string(),
                                 file.string(), reader_out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 2000) << run.err.substr(0, 2000);
    const std::set<std::string> lines = Lines(run.out);
    EXPECT_TRUE(lines.count("recipientCount=2000"));
    EXPECT_TRUE(lines.count("attachmentCount=2000"));
    EXPECT_TRUE(lines.count("recipient.1999=[\"R1999\",\"r1999@example.com\",\"cc\"]"));
    EXPECT_TRUE(lines.count("attachment.1234.fileName=\"a1234.txt\""));
    EXPECT_EQ(ReadAllBytes(reader_out / "attachment.1999.bin"), Bytes("attachment 1999"));
}

// The compressed RTF body as olefile finds it in the file ("absent" when
// there is no such stream), and every property entry olefile finds
// inconsistent with its stream.
struct MsgRtfStream {
    bool present = false;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> faults;
};

// First an inline Python run prints the 0x10090102 stream as hex, or "absent"; the hex is parsed
// two digits at a time into bytes. Then the checker script runs and every line starting with a
// consistency fault is collected.
MsgRtfStream ReadMsgRtfStream(const fs::path& file, const fs::path& out_dir) {
    MsgRtfStream found;
    const auto raw = RunProgram({"/usr/bin/python3", "-c",
                                 "import olefile,sys\n"
                                 "o = olefile.OleFileIO(sys.argv[1])\n"
                                 "n = '__substg1.0_10090102'\n"
                                 "sys.stdout.write(o.openstream(n).read().hex() if o.exists(n) else 'absent')\n",
                                 file.string()});
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    if (raw.out != "absent") {
        found.present = true;
        for (std::size_t i = 0; i + 1 < raw.out.size(); i += 2) {
            found.bytes.push_back(static_cast<std::uint8_t>(std::stoi(raw.out.substr(i, 2), nullptr, 16)));
        }
    }
    const auto check = RunProgram({"/usr/bin/python3", (kScripts / "msg_read_olefile.py").string(), file.string(),
                                   out_dir.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    for (const std::string& line : Lines(check.out)) {
        for (const char* fault : {"sizeMismatch", "missingStream", "badObject"}) {
            if (line.rfind(fault, 0) == 0) found.faults.push_back(line);
        }
    }
    return found;
}

// The 40-line RTF text is packed by LiteralRtfValue, and the cases overwrite the 32-bit
// little-endian fields at offsets 4 (raw size) and 12 (CRC). In every written case, the stream
// read back must decode with a raw size and CRC that match its text, even when the input's header
// disagreed. Bytes that do not decode are left out entirely. Only the intact value must come back
// byte for byte.
TEST(MsgWriterRtfBodyTest, TheCompressedRtfBodyIsWrittenOnlyWithAHeaderThatMatchesIt) {
    std::vector<std::uint8_t> text;
    for (int i = 0; i < 40; ++i) {
        for (char c : std::string("{\\rtf1\\ansi Hello there, line ") + std::to_string(i) + "\\par}\r\n") {
            text.push_back(static_cast<std::uint8_t>(c));
        }
    }
    const std::vector<std::uint8_t> intact = LiteralRtfValue(text);
    auto with_field = [&](std::size_t at, std::uint32_t field) {
        std::vector<std::uint8_t> value = intact;
        WriteLe32(&value[at], field);
        return value;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> value;
        bool written;
    };
    const Case cases[] = {
        {"intact", intact, true},
        {"raw size 0", with_field(4, 0), true},
        {"raw size 4 GiB", with_field(4, 0xFFFFFFFFu), true},
        {"CRC wrong", with_field(12, intact[12] ^ 0x5Au), true},
        {"garbage", Pattern(300, 7), false},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        OutMessage message;
        message.properties.push_back(Text(0x0037, "rtf"));
        OutProperty rtf;
        rtf.id = 0x1009;
        rtf.type = 0x0102;
        rtf.value.bytes = c.value;
        message.properties.push_back(rtf);
        const fs::path file = scratch.Path() / (std::string(c.name) + ".msg");
        const MsgWriteResult written = WriteMsgFile(message, file);
        ASSERT_TRUE(written.ok) << c.name << ": " << written.error;

        const MsgRtfStream found = ReadMsgRtfStream(file, scratch.Path() / (std::string(c.name) + ".out"));
        // gtest streams the message only when the check fails, so front() is evaluated only when
        // faults is non-empty.
        EXPECT_TRUE(found.faults.empty()) << c.name << ": " << found.faults.front();
        EXPECT_EQ(found.present, c.written) << c.name;
        if (!found.present) continue;
        const DecodedRtf decoded = DecodeCompressedRtf(found.bytes);
        EXPECT_TRUE(decoded.Intact()) << c.name;
        EXPECT_TRUE(decoded.crc_matches) << c.name;
        EXPECT_EQ(decoded.raw_size, text.size()) << c.name;
        EXPECT_EQ(decoded.text, text) << c.name;
        if (std::string(c.name) == "intact") {
            EXPECT_EQ(found.bytes, intact);
        }
    }
}

// A value file that cannot be found, and a target folder that does not exist, each fail with the
// missing name in the error. Neither may leave a target or a temporary file in the scratch folder.
TEST(MsgWriterFailureTest, NothingIsLeftBehindWhenTheFileCannotBeWritten) {
    ScratchFolder scratch;
    OutMessage message;
    message.properties = {Text(0x0037, "subject")};
    OutValue gone;
    gone.file = scratch.Path() / "no-such-value";
    message.attachments.push_back(FileAttachment("a.bin", gone));

    const MsgWriteResult missing_value = WriteMsgFile(message, scratch.Path() / "out.msg");
    EXPECT_FALSE(missing_value.ok);
    EXPECT_NE(missing_value.error.find("no-such-value"), std::string::npos) << missing_value.error;
    EXPECT_TRUE(FolderNames(scratch.Path()).empty());  // no target, no temporary file

    message.attachments.clear();
    const MsgWriteResult no_folder = WriteMsgFile(message, scratch.Path() / "missing" / "out.msg");
    EXPECT_FALSE(no_folder.ok);
    EXPECT_NE(no_folder.error.find("missing"), std::string::npos) << no_folder.error;
    EXPECT_TRUE(FolderNames(scratch.Path()).empty());
}

// The symlink at the target is replaced by a regular file, and the file it pointed to keeps its
// contents.
TEST(MsgWriterFailureTest, AnExistingFileOrLinkAtTheTargetIsReplacedNotFollowed) {
    ScratchFolder scratch;
    const fs::path elsewhere = scratch.Write("elsewhere", Bytes("keep me"));
    const fs::path target = scratch.Path() / "out.msg";
    fs::create_symlink(elsewhere, target);
    OutMessage message;
    message.properties = {Text(0x0037, "subject")};
    const MsgWriteResult result = WriteMsgFile(message, target);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadAllBytes(elsewhere), Bytes("keep me"));
    // A saved file has the permissions the umask gives, not a private temporary file's.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
    EXPECT_EQ(FolderNames(scratch.Path()), (std::vector<std::string>{"elsewhere", "out.msg"}));

    // A second write replaces the existing file; "second" is 6 UTF-16 units, so the subject stream
    // is 12 bytes with no terminator.
    message.properties = {Text(0x0037, "second")};
    ASSERT_TRUE(WriteMsgFile(message, target).ok);
    const auto info = RunProgram({"olecfinfo", target.string()});
    EXPECT_NE(info.out.find("__substg1.0_0037001F (12 bytes)"), std::string::npos) << info.out;
}

TEST(MsgWriterFailureTest, AttachedMessagesNestedTooDeeplyAreLeftOutAndCounted) {
    ScratchFolder scratch;
    OutMessage top;
    top.properties = {Text(0x0037, "level 0")};
    OutMessage* level = &top;
    // Builds a chain kMaxMsgEmbeddingDepth + 3 attached messages deep, each one inside the last.
    for (int depth = 1; depth <= kMaxMsgEmbeddingDepth + 3; ++depth) {
        OutAttachment attachment;
        attachment.properties = {Text(0x3001, "level " + std::to_string(depth))};
        attachment.embedded = std::make_unique<OutMessage>();
        attachment.embedded->properties = {Text(0x0037, "level " + std::to_string(depth))};
        level->attachments.push_back(std::move(attachment));
        level = level->attachments.back().embedded.get();
    }
    const fs::path target = scratch.Path() / "deep.msg";
    const MsgWriteResult result = WriteMsgFile(top, target);
    ASSERT_TRUE(result.ok) << result.error;
    // Only one item is counted as skipped although three levels are too deep: the first attachment
    // past the limit is dropped with everything inside it. olecfinfo then lists exactly
    // kMaxMsgEmbeddingDepth embedded-message storages.
    EXPECT_EQ(result.skipped, 1u);
    const auto info = RunProgram({"olecfinfo", target.string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    std::size_t embedded = 0;
    // Counts every occurrence of the storage name; ++at moves past each hit so the next find
    // starts after it.
    for (std::size_t at = 0; (at = info.out.find("__substg1.0_3701000D", at)) != std::string::npos; ++at) ++embedded;
    EXPECT_EQ(embedded, static_cast<std::size_t>(kMaxMsgEmbeddingDepth));
}

// A small message whose values are all in memory is built in memory and
// written in one piece; one with a value in a file, or a large one, is
// streamed: all give the same bytes, the many children of a storage
// ordered alike.
class MsgWriterBufferingTest : public ::testing::TestWithParam<std::size_t> {};

// Both value sizes are run so that the in-memory and streamed outputs are compared at two sizes.
INSTANTIATE_TEST_SUITE_P(ValueSizes, MsgWriterBufferingTest, ::testing::Values(70000, 1500000));

// The same message is written with its attachment data once in memory and once in a file, into a
// DestinationFolder, and then again to a plain path. All three files must be byte-identical,
// larger than the data, and the folder-written pair must have the same mode.
TEST_P(MsgWriterBufferingTest, AFileBuiltInMemoryEqualsTheStreamedOne) {
    ScratchFolder scratch;
    const std::vector<std::uint8_t> data = Pattern(GetParam(), 7);
    const auto message_with = [&](OutValue value) {
        OutMessage message;
        message.properties = {Text(0x001A, "IPM.Note"), Text(0x0037, kSubject), Text(0x1000, kBody)};
        for (int i = 0; i < 300; ++i) {
            const std::string n = std::to_string(i);
            message.recipients.push_back(Recipient("R" + n, "r" + n + "@example.com", 1 + i % 3));
        }
        message.attachments.push_back(FileAttachment("data.bin", std::move(value)));
        return message;
    };
    OutValue in_memory;
    in_memory.bytes = data;
    OutValue in_file;
    in_file.file = scratch.Write("value.bin", data);

    std::error_code error;
    const auto folder = DestinationFolder::Open(scratch.Path() / "out", error);
    ASSERT_TRUE(folder) << error.message();
    const MsgWriteResult held = WriteMsgFile(message_with(in_memory), *folder, "held.msg");
    const MsgWriteResult streamed = WriteMsgFile(message_with(in_file), *folder, "streamed.msg");
    ASSERT_TRUE(held.ok) << held.error;
    ASSERT_TRUE(streamed.ok) << streamed.error;
    const auto held_bytes = ReadAllBytes(scratch.Path() / "out" / "held.msg");
    EXPECT_GT(held_bytes.size(), data.size());
    EXPECT_TRUE(held_bytes == ReadAllBytes(scratch.Path() / "out" / "streamed.msg"));
    // To a path as well.
    ASSERT_TRUE(WriteMsgFile(message_with(in_memory), scratch.Path() / "path.msg").ok);
    EXPECT_TRUE(held_bytes == ReadAllBytes(scratch.Path() / "path.msg"));
    struct stat held_info {};
    struct stat streamed_info {};
    ASSERT_EQ(::stat((scratch.Path() / "out" / "held.msg").c_str(), &held_info), 0);
    ASSERT_EQ(::stat((scratch.Path() / "out" / "streamed.msg").c_str(), &streamed_info), 0);
    EXPECT_EQ(held_info.st_mode, streamed_info.st_mode);
}

// A disk that fills while the file is written fails the write with the
// reason and leaves nothing, held in memory or streamed, in a folder or at
// a path.
TEST(MsgWriterFailureTest, AFullDiskFailsTheWriteAndLeavesNothing) {
    ScratchFolder scratch;
    const std::vector<std::uint8_t> data = Pattern(200000, 3);
    OutValue in_memory;
    in_memory.bytes = data;
    OutValue in_file;
    in_file.file = scratch.Write("value.bin", data);
    std::error_code error;
    const auto folder = DestinationFolder::Open(scratch.Path() / "out", error);
    ASSERT_TRUE(folder) << error.message();
    for (const OutValue* value : {&in_memory, &in_file}) {
        const char* what = value == &in_memory ? "held in memory" : "streamed";
        OutMessage message;
        message.properties = {Text(0x0037, "full")};
        message.attachments.push_back(FileAttachment("data.bin", *value));
        MsgWriteResult in_folder;
        MsgWriteResult at_path;
        {
            // The limit is 64 << 10 = 65536 bytes, below the 200000-byte value, and holds only
            // inside this block, so the checks after it run without it. Both writes must fail with
            // "File too large".
            testing::FileSizeLimit limit(64 << 10);
            in_folder = WriteMsgFile(message, *folder, "full.msg");
            at_path = WriteMsgFile(message, scratch.Path() / "out" / "path.msg");
        }
        for (const MsgWriteResult* result : {&in_folder, &at_path}) {
            EXPECT_FALSE(result->ok) << what;
            EXPECT_NE(result->error.find("File too large"), std::string::npos) << what << ": " << result->error;
        }
        // Checked after each kind of value: neither the folder write nor the path write may leave
        // a file in "out".
        EXPECT_TRUE(FolderNames(scratch.Path() / "out").empty()) << what;
    }
}

}  // namespace
}  // namespace pst::writer
