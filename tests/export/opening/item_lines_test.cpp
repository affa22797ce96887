// Reading saved field texts back, and the rewrite of a non-mail item's
// message file with its field text.
#include <gtest/gtest.h>

#include "export/opening/item_lines.h"
#include "export/opening/mail_message.h"
#include "export/opening/mime_message_builder.h"
#include "support/fixtures.h"
#include "support/test_time.h"

namespace pst {
namespace {

// Four tagged lines: a plain subject, a start time written as a FILETIME number, a due date of 0,
// and a note holding the characters HTML must escape. The tests below read, format and render this
// text.
const std::string kText =
    "<ITEM>SUBJECT : Plan</ITEM>\r\n"
    "<ITEM>START TIME : " + std::to_string(testing::FileTimeOf(2011, 3, 9, 8, 40)) + "</ITEM>\r\n"
    "<ITEM>DUE DATE : 0</ITEM>\r\n"
    "<ITEM>NOTE : a <b>bold</b> & more</ITEM>\r\n";

TEST(ItemLines, CountsGetsAndSplitsLines) {
    // GetItemLine counts from 0, so index 4 is past the last of the four lines and returns "".
    // SplitItemLine cuts at the first " : " only. Text with no separator gives two empty strings.
    // StripItemLine drops the tags and everything after the closing tag.
    EXPECT_EQ(CountItemLines(kText), 4u);
    EXPECT_EQ(GetItemLine(kText, 0), "SUBJECT : Plan");
    EXPECT_EQ(GetItemLine(kText, 3), "NOTE : a <b>bold</b> & more");
    EXPECT_EQ(GetItemLine(kText, 4), "");
    EXPECT_EQ(SplitItemLine("A : b : c"), (std::pair<std::string, std::string>{"A", "b : c"}));
    EXPECT_EQ(SplitItemLine("no separator"), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(StripItemLine("<ITEM>X : y</ITEM>rest"), "X : y");
}

TEST(ItemLines, FormatsTheDateLines) {
    const std::string formatted = FormatItemDates(kText);
    // The FILETIME number becomes a weekday, date and 12-hour time. The zero due date becomes an
    // empty value, and lines that hold no date stay as they were.
    EXPECT_NE(formatted.find("<ITEM>START TIME : Wed 03/09/2011 08:40 AM</ITEM>\r\n"), std::string::npos) << formatted;
    EXPECT_NE(formatted.find("<ITEM>DUE DATE : </ITEM>\r\n"), std::string::npos);
    EXPECT_NE(formatted.find("<ITEM>SUBJECT : Plan</ITEM>\r\n"), std::string::npos);
    // Text that is not a number, or is negative, formats to nothing.
    EXPECT_EQ(FormatFileTimeText("12x"), "");
    EXPECT_EQ(FormatFileTimeText("-5"), "");
}

TEST(IsBlankText, TreatsLayoutCharactersAsBlank) {
    // The second case shows that a mix of space, '#', '&', '.', '0', ';', CR and LF also counts as
    // blank. Blank text comes back empty, and any other text comes back unchanged, surrounding
    // spaces included.
    EXPECT_EQ(IsBlankText("\t\t\t\t   "), "");
    EXPECT_EQ(IsBlankText(" #&.0;\r\n"), "");
    EXPECT_EQ(IsBlankText(""), "");
    EXPECT_EQ(IsBlankText(" x "), " x ");
}

class WriteItemHtmlTest : public ::testing::Test {
protected:
    // Writes a message file with the subject "Old", transport headers, a UTF-8 plain body and an
    // optional text attachment a.txt, which the tests below rewrite in place.
    std::filesystem::path Compose(const std::string& body, bool with_attachment) {
        MhtRequest request;
        request.work_folder = scratch.Path();
        request.subject = "Old";
        request.transport_headers = "Received: from a by b\r\nDate: Mon, 1 Jan 2001 00:00:00 +0000\r\n";
        request.body_kind = MhtBodyKind::kPlainUtf8;
        request.body_text = body;
        if (with_attachment) {
            request.attachments.Append("text/plain", "a.txt", scratch.Write("a.txt", {'h', 'i'}), "");
        }
        std::string error;
        return MimeMessageBuilder().WriteMhtFile(request, error);
    }
    testing::ScratchFolder scratch;
};

TEST_F(WriteItemHtmlTest, ABlankBodyBecomesTheEscapedFieldText) {
    const auto file = Compose("\t\t\t\t   ", true);
    std::string error;
    // A blank body, such as the four tabs and three spaces passed here, is replaced by the field
    // text. The kind name is put in front of the subject, and the Date header is taken from the
    // FILETIME given.
    ASSERT_TRUE(WriteItemHtml(file, kText, {}, testing::FileTimeOf(2011, 3, 15, 14, 5), "TASK", error)) << error;
    MailMessage message;
    ASSERT_TRUE(message.LoadFromFile(file));
    EXPECT_EQ(message.GetSubject(), "TASK:Old");
    EXPECT_EQ(message.GetHeader("Date"), "Tue, 15 Mar 2011 14:05:00 +0000");
    const std::string text = testing::ReadAllBytes(file).empty() ? "" : [&] {
        const auto bytes = testing::ReadAllBytes(file);
        return std::string(bytes.begin(), bytes.end());
    }();
    // The original transport headers survive the rewrite.
    EXPECT_NE(text.find("Received: from a by b"), std::string::npos);
    EXPECT_NE(text.find("multipart/alternative"), std::string::npos);
    // In the HTML body each field line becomes an escaped paragraph.
    EXPECT_NE(text.find("<p>NOTE : a &lt;b&gt;bold&lt;/b&gt; &amp; more</p>"), std::string::npos);
    // Unescaped only in the plain text.
    EXPECT_EQ(text.find("<b>bold"), text.rfind("<b>bold"));
    EXPECT_NE(text.find("filename=a.txt"), std::string::npos);
}

TEST_F(WriteItemHtmlTest, AnItemWithABodyKeepsItAndOnlyGetsTheKindInItsSubject) {
    const auto file = Compose("Real body", false);
    std::string error;
    // A date of 0 is passed here, so only the subject is checked and the Date header is not
    // asserted.
    ASSERT_TRUE(WriteItemHtml(file, kText, {}, 0, "CONTACT", error)) << error;
    const auto bytes = testing::ReadAllBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Real body"), std::string::npos);
    // The real body stays, so no field line is added to the message.
    EXPECT_EQ(text.find("SUBJECT : Plan"), std::string::npos);
    MailMessage message;
    ASSERT_TRUE(message.LoadFromText(text));
    EXPECT_EQ(message.GetSubject(), "CONTACT:Old");
}

TEST_F(WriteItemHtmlTest, AFailureLeavesNoFileBehind) {
    std::string error;
    // The message file does not exist, so the rewrite fails with an error, and the empty scratch
    // folder shows that no partial or temporary file was left behind.
    EXPECT_FALSE(WriteItemHtml(scratch.Path() / "missing.mht", kText, {}, 0, "TASK", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 0);
}

}  // namespace
}  // namespace pst
