// The job record and its text file.
#include <gtest/gtest.h>

#include "export/engine_client/item_job.h"
#include "support/fixtures.h"

namespace pst {
namespace {

// A default record formats as seven CRLF-ended lines: type, RTF body path ("NO" when unset),
// delivery time, the class joined to the subject by <SUBJECT>, flags, icon index and importance.
// Empty item text adds nothing after them.
TEST(ItemJob, AFreshRecordGivesSevenLinesAndNothingAfter) {
    ItemJob job;
    EXPECT_EQ(job.FormatText(), "EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>\r\n0\r\n0\r\n0\r\n");
}

TEST(ItemJob, WritesEveryField) {
    ItemJob job;
    job.type = job_type::kCalendar;
    job.rtf_body_file = "/tmp/work/body.Rtf";
    job.delivery_time = 129444444444444444ull;
    job.message_class = "IPM.Appointment";
    job.subject = "Lunch";
    job.message_flags = 3;
    job.icon_index = 1024;
    job.importance = 2;
    job.categories = "Food";
    job.item_text = "<ITEM>START TIME : 1</ITEM>\r\n<ITEM>LOCATION : here</ITEM>\r\n";
    // Categories share the importance line after <CATEGORY>, and the item text follows the seventh
    // line with its own line ends. The calendar type is written as "CALENDER".
    EXPECT_EQ(job.FormatText(),
              "CALENDER\r\n/tmp/work/body.Rtf\r\n129444444444444444\r\nIPM.Appointment<SUBJECT>Lunch\r\n3\r\n1024\r\n"
              "2<CATEGORY>Food\r\n<ITEM>START TIME : 1</ITEM>\r\n<ITEM>LOCATION : here</ITEM>\r\n");
}

// Each CR and each LF becomes one blank, so "\r\n" gives two blanks. The cleaned subject is also
// stored back into the record, so formatting changes the job.
TEST(ItemJob, ASubjectLineBreakBecomesABlankInTheRecordToo) {
    ItemJob job;
    job.subject = "one\r\ntwo\nthree";
    EXPECT_NE(job.FormatText().find("IPM.Note<SUBJECT>one  two three\r\n"), std::string::npos);
    EXPECT_EQ(job.subject, "one  two three");
}

// Only a class that begins with exactly "REPORT.IPM.Note" becomes "IPM.Note". The same text later
// in the class, or in lower case, is left alone. The rewritten class is stored back as well.
TEST(ItemJob, ReportClassesBecomeNotesOnlyWhenTheyStartSo) {
    const std::pair<const char*, const char*> cases[] = {
        {"REPORT.IPM.Note.NDR", "IPM.Note"},
        {"REPORT.IPM.Note", "IPM.Note"},
        {"IPM.REPORT.IPM.Note", "IPM.REPORT.IPM.Note"},
        {"report.ipm.note.ndr", "report.ipm.note.ndr"},
    };
    for (const auto& [before, after] : cases) {
        ItemJob job;
        job.message_class = before;
        EXPECT_NE(job.FormatText().find(std::string(after) + "<SUBJECT>"), std::string::npos) << before;
        EXPECT_EQ(job.message_class, after);
    }
}

// The 64-bit time is printed as a signed number, so all bits set prints -1.
TEST(ItemJob, ADeliveryTimeWithTheTopBitSetIsWrittenSigned) {
    ItemJob job;
    job.delivery_time = 0xFFFFFFFFFFFFFFFFull;
    EXPECT_NE(job.FormatText().find("\r\n-1\r\n"), std::string::npos);
}

// Line breaks in one-line fields become blanks, and "<" inside any value becomes "&lt;". In the
// item text, a tag survives only where <ITEM> opens a line and </ITEM> closes it just before CRLF.
// A lone CR becomes a blank, so it cannot end a line.
TEST(ItemJob, ValuesFromTheFileCannotForgeLinesOrFields) {
    ItemJob job;
    job.type = "EMAIL\r\nTASK";
    job.message_class = "IPM.Note\r\n5";
    job.subject = "a<SUBJECT>b<CATEGORY>c";
    job.item_text = "<ITEM>NOTE : x\ry</ITEM>z<ITEM>FORGED : 1</ITEM>\r\n";
    const std::string text = job.FormatText();
    EXPECT_EQ(text,
              "EMAIL  TASK\r\nNO\r\n0\r\nIPM.Note  5<SUBJECT>a&lt;SUBJECT>b&lt;CATEGORY>c\r\n0\r\n0\r\n0\r\n"
              "<ITEM>NOTE : x y&lt;/ITEM>z&lt;ITEM>FORGED : 1</ITEM>\r\n");
}

// A calendar item's busy-status and label lines follow its tagged lines
// untagged, each with its own line end; they stay two lines, and one that
// tries to open a tagged line cannot.
TEST(ItemJob, UntaggedLinesKeepTheirOwnLineEnds) {
    ItemJob job;
    job.item_text = "<ITEM>Show As : 1</ITEM>\r\nShow As: Tentative\r\nLABEL: None\r\nx<ITEM>FORGED : 1</ITEM>\r\n";
    const std::string text = job.FormatText();
    // The untagged lines keep their CRLF endings. In the last line, <ITEM> does not open the line,
    // so both of its tags are escaped.
    EXPECT_EQ(text.substr(text.find("<ITEM>")),
              "<ITEM>Show As : 1</ITEM>\r\nShow As: Tentative\r\nLABEL: None\r\nx&lt;ITEM>FORGED : 1&lt;/ITEM>\r\n");
}

TEST(ItemJob, TheJobFileIsUtf16LittleEndianWithoutAByteOrderMark) {
    testing::ScratchFolder scratch;
    ItemJob job;
    job.subject = "\xC3\xA9";  // U+00E9
    const auto path = scratch.Path() / kJobFileName;
    // Each ASCII character becomes its byte followed by a zero byte. The two UTF-8 bytes of é
    // become the single unit E9 00, and no byte-order mark comes first.
    ASSERT_TRUE(job.WriteJobFile(path));
    std::vector<std::uint8_t> expected;
    for (char c : std::string("EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>"))
        expected.insert(expected.end(), {static_cast<std::uint8_t>(c), 0});
    expected.insert(expected.end(), {0xE9, 0x00});
    for (char c : std::string("\r\n0\r\n0\r\n0\r\n")) expected.insert(expected.end(), {static_cast<std::uint8_t>(c), 0});
    EXPECT_EQ(testing::ReadAllBytes(path), expected);
    // Written again over the old file, nothing else left in the folder.
    ASSERT_TRUE(job.WriteJobFile(path));
    // Writing again replaces the file, and the folder holds exactly one entry, so no side file is
    // left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);
}

TEST(SaveOptions, ResetClearsEveryField) {
    SaveOptions options;
    options.target_kind = 4;
    options.engine = options.single_store = options.keep_hierarchy = true;
    options.output_folder = "/out/";
    options.oe_folder_id = 3;
    options.split_index = 2;
    options.prefix = "p";
    // Reset returns every field set above to zero, false or empty.
    options.Reset();
    EXPECT_EQ(options.target_kind, 0);
    EXPECT_FALSE(options.engine || options.single_store || options.keep_hierarchy);
    EXPECT_TRUE(options.output_folder.empty() && options.prefix.empty());
    EXPECT_EQ(options.oe_folder_id + options.split_index, 0);
}

}  // namespace
}  // namespace pst
