// The message file of an item built from its properties: the body chosen by
// the body priority, the sender, the summary kept in the session, and the
// preview and job that the rendering by kind fills.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/session/pst_recovery.h"
#include "export/opening/item_opening.h"
#include "export/opening/mail_message.h"
#include "export/opening/message_summary.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/test_time.h"

namespace pst {
namespace {

// Writes each UTF-16 code unit as two bytes, low byte first, to match the 0x001F values the bag
// expects. Characters outside the basic plane arrive as surrogate pairs and pass through unit by
// unit.
std::vector<std::uint8_t> Utf16(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// Copies the 8-bit characters as they are, for 0x001E values and binary values.
std::vector<std::uint8_t> Ascii(std::string_view text) { return {text.begin(), text.end()}; }

class ItemMessageTest : public ::testing::Test {
protected:
    // Builds the message file of bag as OpenItem does, then renders it by kind.
    std::filesystem::path Build(const CPropertyBag& bag) {
        // Clears what the previous Build left, so fields such as the RTF preview path or the job
        // never carry over from one call to the next.
        opening.item = OpenedItem{};
        opening.item.top_level = true;
        const auto path = BuildItemMht(opening, bag, no_subnodes);
        // The job gets the RTF preview path only after BuildItemMht, which may have set it, and
        // before the render that reads the job.
        opening.item.job.rtf_body_file = opening.item.rtf_preview_path;
        RenderItemByType(opening, path, bag, 0);
        return path;
    }
    void Viewing() {
        // The preview is attached only in viewing mode; saving builds leave it untouched.
        opening.viewing = true;
        opening.preview = &preview;
    }

    // A session with no source file: the bags are built in memory and the subnode map is always
    // empty.
    CPstRecovery session{{}};
    ItemOpening opening{session};
    CSubnodeMap no_subnodes;
    testing::RecordingPreview preview;
};

TEST_F(ItemMessageTest, AnItemWithoutABodyGetsThePlaceholderText) {
    CPropertyBag bag;
    bag.AddValue(0x0037, 0x001F, Utf16(u"Empty"));
    // Binary values under the candidate identifiers are no body.
    bag.AddValue(0x6619, 0x0102, std::vector<std::uint8_t>(40, 0x41));
    bag.AddValue(0x0002, 0x000B, std::vector<std::uint8_t>{1, 0, 0, 0});
    // The only text value is the subject and the other two are not text, so no body is found and
    // the placeholder is written.
    const std::string text = testing::ReadAllText(Build(bag));
    EXPECT_EQ(opening.item.body_kind, BodyKind::kNone);
    EXPECT_NE(text.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    // The placeholder goes out quoted-printable: four tabs as =09, two spaces, and the last space
    // as =20, because trailing whitespace on a line must be encoded.
    EXPECT_NE(text.find("\r\n\r\n=09=09=09=09  =20"), std::string::npos) << text;
    // The forty 0x41 bytes would show up as this run of letters if the binary value had been taken
    // as a body.
    EXPECT_EQ(text.find("AAAAAAAA"), std::string::npos);
}

TEST_F(ItemMessageTest, OnEqualSizesTheBodyPropertyWinsAndTheHtmlBodyComesFirst) {
    CPropertyBag bag;
    // Both values are five bytes long, so the tie goes to the 0x1000 value and "other" is left
    // out.
    bag.AddValue(0x6619, 0x001E, Ascii("other"));
    bag.AddValue(0x1000, 0x001E, Ascii("plain"));
    // Saving composes the message from the bodies in memory: the chosen one
    // is the message's body, and no body file is written.
    const std::string plain_message = testing::ReadAllText(Build(bag));
    EXPECT_EQ(opening.item.body_kind, BodyKind::kText);
    EXPECT_NE(plain_message.find("\r\n\r\nplain"), std::string::npos) << plain_message;
    EXPECT_EQ(plain_message.find("other"), std::string::npos);
    EXPECT_TRUE(opening.item.plain_body_file.empty());
    // Viewing writes the chosen body's file, which the preview opens.
    Viewing();
    Build(bag);
    EXPECT_EQ(testing::ReadAllText(opening.item.plain_body_file), "plain");
    // Turned off again so the HTML build below is a saving build with no body file.
    opening.viewing = false;

    // The HTML value is binary typed, unlike the binary values in the first test, which were
    // rejected, and it outranks the plain body.
    bag.AddValue(0x1013, 0x0102, Ascii("<html><body>rich</body></html>"));
    const std::string text = testing::ReadAllText(Build(bag));
    EXPECT_EQ(opening.item.body_kind, BodyKind::kHtml);
    EXPECT_TRUE(opening.item.has_html_body);
    EXPECT_NE(text.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(text.find("<html><body>rich</body></html>"), std::string::npos);
}

TEST_F(ItemMessageTest, AnHtmlBodyIsDeclaredInTheItemsInternetCodePage) {
    CPropertyBag bag;
    bag.AddValue(0x1013, 0x0102, Ascii("<p>\xC0\xC1</p>"));
    // The four bytes are little-endian, so 0xE3 + 0x04 × 256 = 1251.
    bag.AddValue(0x3FDE, 0x0003, std::vector<std::uint8_t>{0xE3, 0x04, 0, 0});  // 1251
    EXPECT_NE(testing::ReadAllText(Build(bag)).find("charset=windows-1251"), std::string::npos);
}

TEST_F(ItemMessageTest, SummaryJobAndDateComeFromTheProperties) {
    const std::uint64_t delivered = testing::FileTimeOf(2010, 5, 6, 7, 8);
    CPropertyBag bag;
    // The two leading control characters are dropped from both the subject header and the job's
    // subject.
    bag.AddValue(0x0037, 0x001F, Utf16(u"\x01\x05RE: Hello"));
    bag.AddValue(0x001A, 0x001F, Utf16(u"IPM.Note"));
    bag.AddValue(0x0C1A, 0x001F, Utf16(u"Ann"));
    bag.AddValue(0x0C1F, 0x001F, Utf16(u"ann@example.com"));
    // The delivery time is a FILETIME, so it is written as eight little-endian bytes, lowest
    // first.
    bag.AddValue(0x0E06, 0x0040, std::vector<std::uint8_t>{
                                     static_cast<std::uint8_t>(delivered), static_cast<std::uint8_t>(delivered >> 8),
                                     static_cast<std::uint8_t>(delivered >> 16), static_cast<std::uint8_t>(delivered >> 24),
                                     static_cast<std::uint8_t>(delivered >> 32), static_cast<std::uint8_t>(delivered >> 40),
                                     static_cast<std::uint8_t>(delivered >> 48), static_cast<std::uint8_t>(delivered >> 56)});
    bag.AddValue(0x0E04, 0x001F, Utf16(u"Bob"));
    bag.AddValue(0x1000, 0x001F, Utf16(u"Body"));
    MailMessage message;
    ASSERT_TRUE(message.LoadFromFile(Build(bag)));
    EXPECT_EQ(message.GetSubject(), "RE: Hello");
    // The From header quotes the display name, but the job's sender below joins the name and
    // address with no quotes or space.
    EXPECT_EQ(message.GetFrom(), "\"Ann\" <ann@example.com>");
    EXPECT_EQ(message.GetHeader("Date"), "Thu, 6 May 2010 07:08:00 +0000");
    const ItemJob& job = opening.item.job;
    EXPECT_EQ(job.subject, "RE: Hello");
    EXPECT_EQ(job.sender, "Ann<ann@example.com>");
    EXPECT_EQ(job.delivery_time, delivered);
    EXPECT_EQ(job.message_class, "IPM.Note");
    // The IPM.Note class gives the job type EMAIL, and the 0x0E04 value becomes the item's To
    // text.
    EXPECT_EQ(job.type, "EMAIL");
    EXPECT_EQ(opening.item.to, "Bob");
}

TEST(ExtractBody, AnExchangeSenderTakesTheHeadersFromWithoutQuotes) {
    testing::ScratchFolder scratch;
    CPropertyBag bag;
    bag.AddValue(0x0C1A, 0x001F, Utf16(u"John Smith"));
    bag.AddValue(0x0C1F, 0x001F, Utf16(u"/O=ORG/OU=SITE/CN=RECIPIENTS/CN=JSMITH"));
    // The sender address is a directory path rather than an SMTP address. The name and address
    // therefore come from the From line of the transport headers, with the name's quotes removed.
    bag.AddValue(0x007D, 0x001F, Utf16(u"From: \"John Smith\" <john@example.com>\r\n"));
    const MessageSummary summary = ExtractBody(bag, scratch.Path());
    EXPECT_EQ(summary.from, "John Smith <john@example.com>");

    CPropertyBag no_headers;
    no_headers.AddValue(0x0C1A, 0x001F, Utf16(u"John Smith"));
    // With no headers to give an SMTP address, the From text is the display name alone.
    no_headers.AddValue(0x0C1F, 0x001F, Utf16(u"/O=ORG/CN=JSMITH"));
    EXPECT_EQ(ExtractBody(no_headers, scratch.Path()).from, "John Smith");
}

TEST_F(ItemMessageTest, TheSaveFiltersCanRejectAnItem) {
    CPropertyBag bag;
    bag.AddValue(0x0037, 0x001F, Utf16(u"Secret"));
    std::vector<std::string> asked;
    // The filter is asked once, with the subject, and its false answer stops the build.
    opening.save_filter = [&](const SaveFilterQuery& query) {
        asked.push_back(query.subject);
        return false;
    };
    // A rejected item gets no message file, so Build returns an empty path and the job is never
    // filled.
    EXPECT_TRUE(Build(bag).empty());
    EXPECT_EQ(asked, (std::vector<std::string>{"Secret"}));
    EXPECT_TRUE(opening.item.job.subject.empty());
}

TEST_F(ItemMessageTest, AUtf16PlainBodyIsPreviewedAsTextWithCrLfLines) {
    Viewing();
    CPropertyBag bag;
    bag.AddValue(0x1000, 0x001F, Utf16(u"one\ntwo"));
    Build(bag);
    EXPECT_EQ(preview.body_calls, (std::vector<std::string>{"text"}));
    // LF line breaks become CRLF, and a CRLF is added after the last line.
    EXPECT_EQ(preview.plain_text, "one\r\ntwo\r\n");
}

TEST_F(ItemMessageTest, AnEightBitPlainBodyIsPreviewedAsTheMessagePage) {
    Viewing();
    CPropertyBag bag;
    bag.AddValue(0x1000, 0x001E, Ascii("text"));
    bag.AddValue(0x0E04, 0x001F, Utf16(u"Bob"));
    const auto path = Build(bag);
    // An 8-bit plain body is not shown as text; the preview gets the message file itself, along
    // with the To text.
    EXPECT_EQ(preview.body_calls, (std::vector<std::string>{"page"}));
    EXPECT_EQ(preview.page, path);
    EXPECT_EQ(preview.to, "Bob");
    EXPECT_TRUE(preview.attachment_names.empty());
}

TEST_F(ItemMessageTest, AnRtfOnlyItemViewedHasNoBodyAndThePreviewShowsTheRtf) {
    Viewing();
    // A compressed RTF stream of the uncompressed kind ("MELA"): its bytes as they are.
    const std::string rtf = "{\\rtf1\\ansi Hello}";
    // A 16-byte header: the size plus 12 in bytes 0 to 3, the RTF size in bytes 4 to 7, the marker
    // in bytes 8 to 11, and bytes 12 to 15 left at zero. With this 18-character RTF the first
    // field holds 30.
    std::vector<std::uint8_t> stream(16);
    const std::uint32_t size = static_cast<std::uint32_t>(rtf.size()) + 12;
    for (int i = 0; i < 4; ++i) stream[i] = static_cast<std::uint8_t>(size >> (8 * i));
    for (int i = 0; i < 4; ++i) stream[4 + i] = static_cast<std::uint8_t>(rtf.size() >> (8 * i));
    const char magic[] = {'M', 'E', 'L', 'A'};
    std::copy(magic, magic + 4, stream.begin() + 8);
    stream.insert(stream.end(), rtf.begin(), rtf.end());
    CPropertyBag bag;
    bag.AddValue(0x1009, 0x0102, stream);
    const auto path = Build(bag);
    EXPECT_EQ(opening.item.body_kind, BodyKind::kRtf);
    EXPECT_FALSE(opening.item.rtf_preview_path.empty());
    // Build copied the preview path into the job before rendering, and the preview got the RTF
    // rendered to an HTML file.
    EXPECT_EQ(opening.item.job.rtf_body_file, opening.item.rtf_preview_path);
    EXPECT_EQ(preview.body_calls, (std::vector<std::string>{"rtf"}));
    EXPECT_TRUE(std::filesystem::exists(preview.rtf_html));
    // The message file itself still has a plain-text part.
    EXPECT_NE(testing::ReadAllText(path).find("Content-Type: text/plain"), std::string::npos);

    // Saved directly, the same item keeps a body of its own and no RTF path.
    opening.viewing = false;
    Build(bag);
    EXPECT_EQ(opening.item.body_kind, BodyKind::kRtf);
    EXPECT_TRUE(opening.item.rtf_preview_path.empty());
}

TEST_F(ItemMessageTest, KindsWithoutATextKeepTheEmailJobType) {
    Viewing();
    // Neither the sticky note nor a mail or post class produces field text, so all three keep the
    // EMAIL type with empty item text.
    for (const char16_t* message_class : {u"IPM.StickyNote", u"IPM.Note", u"IPM.Post"}) {
        CPropertyBag bag;
        bag.AddValue(0x001A, 0x001F, Utf16(message_class));
        Build(bag);
        EXPECT_EQ(opening.item.job.type, "EMAIL");
        EXPECT_TRUE(opening.item.job.item_text.empty());
    }
}

TEST_F(ItemMessageTest, AContactGetsItsTextInTheJobAndThePreview) {
    Viewing();
    CPropertyBag bag;
    bag.AddValue(0x001A, 0x001F, Utf16(u"IPM.Contact"));
    bag.AddValue(0x3A06, 0x001F, Utf16(u"Ann"));  // given name
    Build(bag);
    EXPECT_EQ(opening.item.job.type, "CONTACT");
    EXPECT_NE(opening.item.job.item_text.find("Ann"), std::string::npos);
    // The preview gets the same text as the job and shows the message page.
    EXPECT_EQ(preview.item_text, opening.item.job.item_text);
    EXPECT_EQ(preview.body_calls, (std::vector<std::string>{"page"}));
}

// Viewing and saving belong to each opening: the window may open an item
// while a save of the same session runs, and neither changes the other's
// text style.
TEST_F(ItemMessageTest, AViewingAndASavingOpeningOfOneSessionKeepTheirOwnStyles) {
    Viewing();
    ItemOpening saving{session};
    // A second opening of the same session, in saving mode, with no preview.
    CPropertyBag bag;
    bag.AddValue(0x001A, 0x001F, Utf16(u"IPM.Task"));
    std::vector<std::uint8_t> start(8, 0);
    start[6] = 0xCB;
    start[7] = 0x01;  // a FILETIME in 2010
    bag.AddValue(0x8104, 0x0040, start);
    // Two rounds, so each opening must keep its own style even right after the other one has
    // rendered.
    for (int round = 0; round < 2; ++round) {
        Build(bag);
        saving.item = OpenedItem{};
        RenderItemByType(saving, {}, bag, 0);
        EXPECT_EQ(opening.item.job.type, "TASK");
        EXPECT_EQ(opening.item.job.item_text.find("<ITEM>"), std::string::npos) << opening.item.job.item_text;
        // The viewing text has no tags, while the saving text must begin with the tagged START
        // DATE line; rfind at position 0 tests the prefix.
        EXPECT_EQ(saving.item.job.item_text.rfind("<ITEM>START DATE : ", 0), 0u) << saving.item.job.item_text;
    }
}

}  // namespace
}  // namespace pst
