/*
 * Checks that MailMessage reads a header block, from text or a file, into a sender, recipient
 * lists, a subject, a charset and fields looked up by name. It also checks that GetMimeFromField
 * returns the same sender text as GetFrom for the same input. Names and subjects come back as
 * UTF-8, whatever encoded-word charset or raw 8-bit bytes the input used. Malformed input may fail
 * to load but must never make a getter throw.
 */
#include "export/opening/mail_message.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "support/fixtures.h"

namespace pst {
namespace {

// Text must not depend on the process locale, which is often "C".
class MailMessageTest : public ::testing::Test {
protected:
    // Runs before each test, so every decoding check here happens under the "C" locale and would
    // fail if a charset conversion relied on the locale.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(MailMessageTest, FromFieldInTheListsForm) {
    // Pairs raw header text with the sender text that both readers must return; an empty
    // expectation means there is no From field.
    struct Case {
        const char* headers;
        const char* from;
    };
    // A bare display name comes back quoted, an address alone or in angle brackets comes back
    // without brackets, and a lower-case field name is still found.
    const Case cases[] = {
        {"From: \"Lokay, Michelle\" <michelle.lokay@enron.com>\r\n", "\"Lokay, Michelle\" <michelle.lokay@enron.com>"},
        {"From: Pilar Ramirez <Pilar.Ramirez@ENRON.com>\r\n", "\"Pilar Ramirez\" <Pilar.Ramirez@ENRON.com>"},
        {"From: ClickAtHome@ENRON\r\n", "ClickAtHome@ENRON"},
        {"from: <only@address.example>\n", "only@address.example"},
        // Exchange puts a line without a colon before the fields.
        {"Microsoft Mail Internet Headers Version 2.0\r\nReceived: from a by b\r\nFrom: A B <a@b.example>\r\n",
         "\"A B\" <a@b.example>"},
        // Blank lines before the fields do not end the header.
        {"\r\n\r\nFrom: A <a@b.example>\r\n", "\"A\" <a@b.example>"},
        // Encoded words are decoded from their own charset.
        {"From: =?iso-8859-1?Q?J=F6rg_M=FCller?= <j@m.example>\r\n", "\"J\xC3\xB6rg M\xC3\xBCller\" <j@m.example>"},
        {"From: =?utf-8?B?0JjQstCw0L0=?= <ivan@example.ru>\r\n", "\"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\" <ivan@example.ru>"},
        // Raw 8-bit text: UTF-8 as it is, other bytes as Windows-1252.
        {"From: J\xC3\xB6rg <j@m.example>\r\n", "\"J\xC3\xB6rg\" <j@m.example>"},
        {"From: J\xF6rg \x80 <j@m.example>\r\n", "\"J\xC3\xB6rg \xE2\x82\xAC\" <j@m.example>"},
        {"To: someone@example.com\r\nSubject: no sender\r\n", ""},
    };
    for (const Case& c : cases) {
        MailMessage message;
        ASSERT_TRUE(message.LoadFromText(c.headers)) << c.headers;
        EXPECT_EQ(message.GetFrom(), c.from) << c.headers;
        // An empty work folder path still gives the sender, matching GetFrom on every case.
        EXPECT_EQ(GetMimeFromField({}, c.headers), c.from) << c.headers;
    }
}

TEST_F(MailMessageTest, EmptyTextHasNoFrom) {
    MailMessage message;
    // Text of only line breaks fails like empty text, since it holds no field.
    EXPECT_FALSE(message.LoadFromText(""));
    EXPECT_FALSE(message.LoadFromText("\r\n\r\n"));
    EXPECT_EQ(message.GetFrom(), "");
    EXPECT_TRUE(message.GetTo().empty());
    EXPECT_EQ(GetMimeFromField({}, ""), "");
}

TEST_F(MailMessageTest, GarbageGivesNoFieldsAndNoFailure) {
    const std::string garbage[] = {
        std::string("\0\x01\x02\xFF\xFE", 5), "no colon anywhere", "From:", "From: <<<>>>\"\r\n",
        "From: =?bogus-charset?Q?abc?= <x@y>\r\n", std::string(100000, ':'),
    };
    for (const std::string& text : garbage) {
        MailMessage message;
        // The load result is not checked here; the test only requires that no getter throws.
        message.LoadFromText(text);
        EXPECT_NO_THROW(message.GetFrom());
        EXPECT_NO_THROW(message.GetTo());
        EXPECT_NO_THROW(message.GetSubject());
        EXPECT_NO_THROW(GetMimeFromField({}, text));
    }
    MailMessage message;
    // Without a colon no line is a field, so there is no sender.
    message.LoadFromText("no colon anywhere");
    EXPECT_EQ(message.GetFrom(), "");
}

TEST_F(MailMessageTest, RecipientsSubjectHeadersAndCharset) {
    const char* text =
        "From: Sender <s@example.com>\r\n"
        "To: a@example.com, \"B, Person\" <b@example.com>, Group: c@example.com, d@example.com;\r\n"
        "Cc: =?utf-8?Q?Caf=C3=A9?= <cafe@example.com>\r\n"
        "Bcc: hidden@example.com\r\n"
        "Subject: =?iso-8859-1?Q?R=E9sum=E9?= attached\r\n"
        "X-Custom: some value\r\n"
        "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
        "\r\n"
        "body text\r\n";
    MailMessage message;
    ASSERT_TRUE(message.LoadFromText(text));
    const std::vector<MailAddress> to = message.GetTo();
    // The group "Group: ...;" gives its two members and no entry of its own, and the quoted name
    // keeps its comma inside one mailbox.
    const std::vector<MailAddress> expected_to = {
        {"", "a@example.com"}, {"B, Person", "b@example.com"}, {"", "c@example.com"}, {"", "d@example.com"}};
    EXPECT_EQ(to, expected_to);
    EXPECT_EQ(message.GetCc(), (std::vector<MailAddress>{{"Caf\xC3\xA9", "cafe@example.com"}}));
    EXPECT_EQ(message.GetBcc(), (std::vector<MailAddress>{{"", "hidden@example.com"}}));
    EXPECT_EQ(message.GetSubject(), "R\xC3\xA9sum\xC3\xA9 attached");
    // Field names match without regard to case; an absent field reads as empty text.
    EXPECT_EQ(message.GetHeader("x-custom"), "some value");
    EXPECT_EQ(message.GetHeader("X-Missing"), "");
    EXPECT_EQ(message.GetCharset(), "iso-8859-1");
    EXPECT_EQ(message.GetFromAddress(), (MailAddress{"Sender", "s@example.com"}));
}

TEST_F(MailMessageTest, LoadsAFileAndRefusesAMissingOne) {
    testing::ScratchFolder scratch;
    const std::string text = "From: Filed <f@example.com>\r\nSubject: from a file\r\n\r\nbody\r\n";
    const auto path = scratch.Write("message.eml", std::vector<std::uint8_t>(text.begin(), text.end()));
    MailMessage message;
    ASSERT_TRUE(message.LoadFromFile(path));
    EXPECT_EQ(message.GetFrom(), "\"Filed\" <f@example.com>");
    EXPECT_EQ(message.GetSubject(), "from a file");
    // A missing file fails to load and clears the sender that the earlier file gave.
    EXPECT_FALSE(message.LoadFromFile(scratch.Path() / "missing.eml"));
    EXPECT_EQ(message.GetFrom(), "");
}

TEST_F(MailMessageTest, GetMimeFromFieldLeavesNothingInTheWorkFolder) {
    testing::ScratchFolder scratch;
    EXPECT_EQ(GetMimeFromField(scratch.Path(), "From: A <a@example.com>\r\n"), "\"A\" <a@example.com>");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

TEST(FormatMailbox, NameAndAddressForms) {
    // Quotes and brackets appear together only when both parts are present; an address alone stays
    // bare, a name alone stays quoted, and two empty parts give empty text.
    EXPECT_EQ(FormatMailbox({"Name", "a@b"}), "\"Name\" <a@b>");
    EXPECT_EQ(FormatMailbox({"", "a@b"}), "a@b");
    EXPECT_EQ(FormatMailbox({"Name", ""}), "\"Name\"");
    EXPECT_EQ(FormatMailbox({"", ""}), "");
}

}  // namespace
}  // namespace pst
