/*
 * Tests the engine's fixed-size command and reply records and the frames that carry them. Records
 * are checked byte for byte as zero-padded UTF-16LE text fields and little-endian integers, then
 * decoded back, and refused on a wrong size or overlong text. Folder paths are built level by
 * level and read back, directly and through a folder record. A frame reader cuts frames from a
 * stream fed in pieces of any length. FieldText reads one text field and checks its padding for
 * each of these layout checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "export/engine_client/engine_protocol.h"
#include "platform/utf16.h"

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The UTF-16LE text of a field up to its zero unit, checked to be zero-filled after it.
std::string FieldText(const Bytes& record, std::size_t at, std::size_t units) {
    // The scan steps two bytes at a time and stops at the first zero unit or at the field's end,
    // which is at + units * 2 (520 bytes past at for a 260-unit field).
    std::size_t end = at;
    while (end < at + units * 2 && (record[end] != 0 || record[end + 1] != 0)) end += 2;
    // Every byte from the zero unit to the field's end must be zero, so stray bytes left behind
    // the text fail the test.
    for (std::size_t i = end; i < at + units * 2; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
    // Only the bytes before the zero unit are decoded; a field with no zero unit decodes all of
    // its units.
    return Utf16LeToUtf8(std::span<const std::uint8_t>(record).subspan(at, end - at));
}

TEST(EngineRecords, CommandsAreLaidOutByteForByte) {
    // The open record is two 260-unit fields at 0 and 520, two 500-unit fields at 1040 and 2040,
    // then two bytes at 3040: 520 + 520 + 1000 + 1000 + 2 = 3042.
    const auto open = EncodeEngineOpenRecord({"/out/dir/", "Recovered.pst", "", "", 0});
    ASSERT_TRUE(open);
    ASSERT_EQ(open->size(), 3042u);
    EXPECT_EQ(FieldText(*open, 0, 260), "/out/dir/");
    EXPECT_EQ(FieldText(*open, 520, 260), "Recovered.pst");
    EXPECT_EQ(FieldText(*open, 1040, 500), "");
    EXPECT_EQ(FieldText(*open, 2040, 500), "");
    EXPECT_EQ((*open)[3040], 0);
    EXPECT_EQ((*open)[3041], 0);

    // The path holds a two-byte UTF-8 character; 5000 units take 10000 bytes, and the kind follows
    // as four bytes at 10000.
    const auto folder = EncodeEngineFolderRecord({"Inbox\\Projekte \xC3\xA4\\", 4});
    ASSERT_TRUE(folder);
    ASSERT_EQ(folder->size(), 10004u);
    EXPECT_EQ(FieldText(*folder, 0, 5000), "Inbox\\Projekte \xC3\xA4\\");
    EXPECT_EQ(ReadLe32(&(*folder)[10000]), 4u);

    // Two 300-unit fields take 600 bytes each, at 0 and 600, and the type sits as four bytes at
    // 1200, where kUnicodeMsg reads as 9.
    const auto item = EncodeEngineItemRecord({"/work/a", "/out/1.msg", engine_item_type::kUnicodeMsg});
    ASSERT_TRUE(item);
    ASSERT_EQ(item->size(), 1204u);
    EXPECT_EQ(FieldText(*item, 0, 300), "/work/a");
    EXPECT_EQ(FieldText(*item, 600, 300), "/out/1.msg");
    EXPECT_EQ(ReadLe32(&(*item)[1200]), 9u);

    // Eight little-endian bytes: 0x1'2345'6789 gives 89 67 45 23 01 followed by three zero bytes.
    const Bytes size = EncodeEngineStoreSizeReply(0x1'2345'6789ull);
    EXPECT_EQ(size, (Bytes{0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}));
}

TEST(EngineRecords, DecodeWhatWasEncoded) {
    const auto open = DecodeEngineOpenRecord(*EncodeEngineOpenRecord({"a", "b", "c", "d", 7}));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->output_folder, "a");
    EXPECT_EQ(open->pst_file_name, "b");
    EXPECT_EQ(open->text1, "c");
    EXPECT_EQ(open->text2, "d");
    EXPECT_EQ(open->flag, 7);
    // The folder kind is signed, so -2 must survive the round trip.
    const auto folder = DecodeEngineFolderRecord(*EncodeEngineFolderRecord({"X\\Y\\", -2}));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->folder_path, "X\\Y\\");
    EXPECT_EQ(folder->folder_kind, -2);
    const auto item = DecodeEngineItemRecord(*EncodeEngineItemRecord({"w", "t", 1024}));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->work_folder, "w");
    EXPECT_EQ(item->target, "t");
    EXPECT_EQ(item->type, 1024);
    const auto name = DecodeEngineStoreNameReply(*EncodeEngineStoreNameReply({"n.pst", "Store"}));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->pst_file_name, "n.pst");
    EXPECT_EQ(name->store_name, "Store");
    // A value with its top bit set shows that all 64 bits come back.
    EXPECT_EQ(DecodeEngineStoreSizeReply(EncodeEngineStoreSizeReply(0xFFFF'FFFF'0000'0001ull)),
              0xFFFF'FFFF'0000'0001ull);
    const auto result = DecodeEngineResultReply(EncodeEngineResultReply({1126, 1}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->command, 1126u);
    EXPECT_EQ(result->result, 1);
}

TEST(EngineRecords, AFieldWithoutItsZeroUnitIsReadToItsEndOnly) {
    // Every unit of both text fields set: each decodes to exactly its 300
    // units, never into the next field or past the record.
    Bytes item(kEngineItemRecordSize, 0);
    // Even bytes 0..598 get 'A' and 600..1198 get 'B'. Neither field has a zero unit, so each must
    // stop at its own end.
    for (std::size_t i = 0; i < 1200; i += 2) item[i] = i < 600 ? 'A' : 'B';
    WriteLe32(&item[1200], 3);
    const auto decoded = DecodeEngineItemRecord(item);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->work_folder, std::string(300, 'A'));
    EXPECT_EQ(decoded->target, std::string(300, 'B'));

    Bytes folder(kEngineFolderRecordSize, 0);
    // All 5000 units are text, with no zero unit before the four kind bytes.
    for (std::size_t i = 0; i < 10000; i += 2) folder[i] = 'C';
    EXPECT_EQ(DecodeEngineFolderRecord(folder)->folder_path, std::string(5000, 'C'));

    Bytes open(kEngineOpenRecordSize, 0);
    // All four text fields are filled, so the first and last read as their full 260 and 500 units.
    for (std::size_t i = 0; i < 3040; i += 2) open[i] = 'D';
    const auto decoded_open = DecodeEngineOpenRecord(open);
    EXPECT_EQ(decoded_open->output_folder, std::string(260, 'D'));
    EXPECT_EQ(decoded_open->text2, std::string(500, 'D'));
}

TEST(EngineRecords, ACommitReplyCarriesItsCountsStateAndACutReason) {
    EngineStoreCommitReply reply;
    // A count above 32 bits checks that the item count is kept whole.
    reply.items = 0x1'0000'0002ull;
    reply.size = 0x4400 + 3 * 253952;
    reply.state = EngineCommitState::kCutBack;
    // A reason longer than its field is cut, never half a surrogate pair.
    reply.reason = std::string(298, 'r') + "\xF0\x9F\x98\x80" + "tail";
    const Bytes bytes = EncodeEngineStoreCommitReply(reply);
    ASSERT_EQ(bytes.size(), kEngineStoreCommitReplySize);
    const auto decoded = DecodeEngineStoreCommitReply(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->items, reply.items);
    EXPECT_EQ(decoded->size, reply.size);
    EXPECT_EQ(decoded->state, EngineCommitState::kCutBack);
    // The 298 'r's survive. The four-byte character needs two units and is dropped whole, together
    // with the tail.
    EXPECT_EQ(decoded->reason, std::string(298, 'r'));

    EXPECT_FALSE(DecodeEngineStoreCommitReply(Bytes(619)));
    Bytes unknown_state = bytes;
    // Byte 16 holds the state; 7 is no known state, so decoding fails.
    WriteLe32(&unknown_state[16], 7);
    EXPECT_FALSE(DecodeEngineStoreCommitReply(unknown_state));
}

TEST(EngineRecords, WrongSizesAndOverlongTextsAreRefused) {
    // Each size is off by one field or too short: 3041 against 3042, 10005 against 10004, 1200
    // against 1204, 4 against 8.
    EXPECT_FALSE(DecodeEngineOpenRecord(Bytes(3041)));
    EXPECT_FALSE(DecodeEngineFolderRecord(Bytes(10005)));
    EXPECT_FALSE(DecodeEngineItemRecord(Bytes(1200)));
    EXPECT_FALSE(DecodeEngineStoreSizeReply(Bytes(4)));
    EXPECT_FALSE(DecodeEngineStoreNameReply(Bytes(1200)));
    EXPECT_FALSE(DecodeEngineResultReply(Bytes{}));

    // A field holds its length minus one unit; a cut path would name another file.
    EXPECT_TRUE(EncodeEngineItemRecord({std::string(299, 'w'), "", 0}));
    // 300 characters fill every unit and leave no zero unit, so encoding is refused rather than
    // cut.
    EXPECT_FALSE(EncodeEngineItemRecord({std::string(300, 'w'), "", 0}));
    EXPECT_FALSE(EncodeEngineItemRecord({"", std::string(300, 't'), 0}));
    // Open record text fields hold 260 units, so 259 characters fit and 260 do not.
    EXPECT_TRUE(EncodeEngineOpenRecord({std::string(259, 'o'), "", "", "", 0}));
    EXPECT_FALSE(EncodeEngineOpenRecord({"", std::string(260, 'p'), "", "", 0}));
    EXPECT_FALSE(EncodeEngineFolderRecord({std::string(5000, 'f'), 1}));
    // A character outside the BMP takes two units.
    EXPECT_FALSE(EncodeEngineItemRecord({std::string(298, 'w') + "\xF0\x9F\x98\x80", "", 0}));
}

// A failure's reason is told whole when it fits and cut at a whole
// character when it does not (never refused, never half a surrogate pair).
TEST(EngineRecords, AFailureReasonIsToldAndALongOneCut) {
    const std::string reason = "The folder /home/ann/\xC3\xA9t\xC3\xA9 cannot be written: Permission denied";
    EXPECT_EQ(DecodeEngineFailureReply(EncodeEngineFailureReply(reason)).value_or(""), reason);
    // 998 units plus the two-unit character below make 1000, so the character is dropped whole and
    // 998 'a's remain.
    std::string long_reason(998, 'a');
    long_reason += "\xF0\x9F\x93\xA7";  // one character of two units, past the field's room
    const Bytes encoded = EncodeEngineFailureReply(long_reason);
    ASSERT_EQ(encoded.size(), kEngineFailureReplySize);
    EXPECT_EQ(DecodeEngineFailureReply(encoded).value_or(""), std::string(998, 'a'));
    // A reply two bytes short is refused.
    EXPECT_FALSE(DecodeEngineFailureReply(Bytes(kEngineFailureReplySize - 2)));
}

// A folder record's path carries any name a PST may hold, and which of the
// folders of one name a level is, and reads back as it was written; a path
// written by hand as plain names reads as those names.
TEST(EngineRecords, FolderPathsCarryAnyNameAndWhichOfOneNameAFolderIs) {
    using Levels = std::vector<EngineFolderLevel>;
    // The cases cover backslashes, percent signs, empty names, an embedded NUL, control bytes,
    // counts up to 4294967295, and an empty path.
    const Levels cases[] = {
        {{"Inbox", 1}},
        {{"Projects: 2011/Q1", 1}, {"Q1\\Q2", 1}},
        {{"Inbox", 2}, {"Sub", 1}},
        {{"100% done", 1}, {"%25", 3}, {"%#2", 1}, {"a%", 12}, {"%", 1}},
        {{"", 1}, {"", 2}, {"x", 4294967295u}},
        {{std::string("nul\0in", 6), 1}, {"\\", 2}, {"\\\\", 1}},
        {{".hidden", 1}, {"line\nend\x1B[31m", 1}, {"\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0 \xE6\x97\xA5", 2}},
        {},
    };
    for (const Levels& levels : cases) {
        const std::string path = EncodeEngineFolderPath(levels);
        // The path must hold no NUL, since the record's text field ends at its first zero unit.
        EXPECT_EQ(path.find('\0'), std::string::npos);
        EXPECT_EQ(DecodeEngineFolderPath(path), levels) << path;
        // Through the record too.
        const auto record = EncodeEngineFolderRecord(EngineFolderRecord{path, 1});
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(DecodeEngineFolderPath(DecodeEngineFolderRecord(*record)->folder_path), levels) << path;
    }
    // Plain names with a count of 1 are written as each name followed by one backslash.
    EXPECT_EQ(EncodeEngineFolderPath({{"Inbox", 1}, {"Sub", 1}}), "Inbox\\Sub\\");
    // Two backslashes in a hand-written path give no empty level between Inbox and Sub.
    EXPECT_EQ(DecodeEngineFolderPath("Inbox\\\\Sub"), (Levels{{"Inbox", 1}, {"Sub", 1}}));
    // A percent sign that is not in one of the encoder's forms stays literal text, and each level
    // reads with a count of 1.
    EXPECT_EQ(DecodeEngineFolderPath("50%off\\a%#x\\b%#2c"), (Levels{{"50%off", 1}, {"a%#x", 1}, {"b%#2c", 1}}));
}

TEST(EngineFrames, AreCutFromAStreamFedInAnyPieces) {
    Bytes stream;
    const Bytes item = *EncodeEngineItemRecord({"w", "t", 9});
    for (const Bytes& frame : {EncodeEngineFrame(1126, item), EncodeEngineFrame(16, {}),
                               EncodeEngineFrame(3, EncodeEngineStoreSizeReply(5))}) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The first header is code 1126 (0x466) and then payload length 1204 (0x4B4), each as four
    // little-endian bytes.
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), (Bytes{0x66, 0x04, 0, 0, 0xB4, 0x04, 0, 0}));
    // One-byte and seven-byte pieces split headers mid-way; the whole stream at once gives every
    // frame in one feed.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        EngineFrameReader reader;
        std::vector<EngineFrame> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // The last piece is shortened with std::min so the subspan never runs past the stream.
            reader.Feed(std::span<const std::uint8_t>(stream).subspan(at, std::min(piece, stream.size() - at)));
            while (auto frame = reader.Next()) frames.push_back(std::move(*frame));
        }
        ASSERT_EQ(frames.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(frames[0].code, 1126u);
        EXPECT_EQ(frames[0].payload, item);
        EXPECT_EQ(frames[1].code, 16u);
        EXPECT_TRUE(frames[1].payload.empty());
        EXPECT_EQ(DecodeEngineStoreSizeReply(frames[2].payload), 5u);
        // Once all three frames are taken, no bytes are left waiting.
        EXPECT_FALSE(reader.HasPartialFrame());
    }
}

TEST(EngineFrames, AnOversizedFrameIsPassedOverAndTheNextOneStillRead) {
    Bytes stream(8, 0);
    WriteLe32(&stream[0], 1125);
    // The stated payload length is one past the largest allowed.
    WriteLe32(&stream[4], kEngineMaxFramePayload + 1);
    stream.resize(8 + kEngineMaxFramePayload + 1, 0xAB);
    const Bytes next = EncodeEngineFrame(16, {});
    stream.insert(stream.end(), next.begin(), next.end());
    stream.push_back(0x01);  // the start of a frame that never ends

    EngineFrameReader reader;
    reader.Feed(stream);
    const auto big = reader.Next();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->code, 1125u);
    // The oversized frame comes back with its code but an empty payload, and its bytes are skipped
    // so the next header is found.
    EXPECT_TRUE(big->oversized);
    EXPECT_TRUE(big->payload.empty());
    const auto close = reader.Next();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->code, 16u);
    // The single trailing byte is not yet a frame, but it is kept as a partial one.
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.HasPartialFrame());
}

}  // namespace
}  // namespace pst
