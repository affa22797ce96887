// Composition of message files: headers from the item, bodies in their real
// charsets, attachments, recipients, and values from the file that must not
// break or inject header lines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "export/opening/mail_message.h"
#include "export/opening/mime_header_text.h"
#include "export/opening/mime_message_builder.h"
#include "support/fixtures.h"
#include "support/report_attachments.h"
#include "support/run_program.h"
#include "support/scoped_locale.h"
#include "support/test_time.h"

namespace pst {
namespace {

// Copies each character as one byte, the form scratch.Write takes.
std::vector<std::uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The header block of a message: its lines up to the first empty one.
std::vector<std::string> HeaderLines(const std::string& message) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Splits on CRLF and stops at the first empty line, so no body line is ever counted as a
    // header line.
    while (at < message.size()) {
        const std::size_t end = message.find("\r\n", at);
        const std::string line = message.substr(at, end - at);
        if (line.empty()) break;
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

class MimeMessageBuilderTest : public ::testing::Test {
protected:
    std::filesystem::path Compose(MhtRequest request) {
        // Every composed file lands in this test's scratch folder; on failure the error text goes
        // into the failure message and the empty path is still returned.
        request.work_folder = scratch.Path();
        std::string error;
        const auto path = MimeMessageBuilder().WriteMhtFile(request, error);
        EXPECT_FALSE(path.empty()) << error;
        return path;
    }
    testing::ScratchFolder scratch;
};

TEST_F(MimeMessageBuilderTest, KeepsTheItemsHeadersAndTakesTheDateFromTheDeliveryTime) {
    MhtRequest request;
    // Stored fields win over the request: the stored From, To and Subject come back, not the
    // request's subject. The To value is folded onto a second line, so reading back two recipients
    // shows the fold stayed one field.
    request.transport_headers =
        "Microsoft Mail Internet Headers Version 2.0\r\n"
        "Received: from a.example by b.example with SMTP\r\n"
        "From: \"Ann\" <ann@example.com>\r\n"
        "To: bob@example.com,\r\n carl@example.com\r\n"
        "Subject: Stored subject\r\n"
        "Date: Mon, 1 Jan 2001 00:00:00 +0000\r\n"
        "Content-Type: multipart/mixed; boundary=old\r\n"
        "Content-Transfer-Encoding: base64\r\n";
    request.subject = "Property subject";
    // The stored Date is replaced by one built from delivery_time and written with a +0000 offset,
    // so exactly one Date line remains.
    request.delivery_time = testing::FileTimeOf(2011, 3, 15, 14, 5);
    request.body_kind = MhtBodyKind::kPlainUtf8;
    request.body_text = "Hello";
    const std::string text = testing::ReadAllText(Compose(request));
    MailMessage message;
    ASSERT_TRUE(message.LoadFromText(text));
    EXPECT_EQ(message.GetFrom(), "\"Ann\" <ann@example.com>");
    ASSERT_EQ(message.GetTo().size(), 2u);
    EXPECT_EQ(message.GetSubject(), "Stored subject");
    EXPECT_EQ(message.GetHeader("Date"), "Tue, 15 Mar 2011 14:05:00 +0000");
    const auto lines = HeaderLines(text);
    // The stored Received field keeps its text; the old content fields are gone.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Received: from a.example by b.example with SMTP"), lines.end());
    // The stored multipart boundary and transfer encoding are dropped, since the builder writes
    // its own content fields.
    EXPECT_EQ(text.find("boundary=old"), std::string::npos);
    EXPECT_EQ(text.find("Content-Transfer-Encoding: base64"), std::string::npos);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Date:"); }), 1);
}

TEST_F(MimeMessageBuilderTest, ValuesFromTheFileCannotInjectHeaders) {
    const auto data = scratch.Write("data.bin", BytesOf("xyz"));
    MhtRequest request;
    // Each value holds CRLF followed by field text, and none of it may start a header line of its
    // own.
    request.subject = "Hi\r\nBcc: victim@example.com";
    request.sender = {"Eve\r\nX-Evil: 1", "eve@example.com"};
    request.body_kind = MhtBodyKind::kPlainUtf8;
    request.body_text = "body";
    request.attachments.Append("text/plain\r\nX-Evil: 2", "a\r\nX-Evil: 3.txt", data, "cid\r\nX-Evil: 4");
    const std::string text = testing::ReadAllText(Compose(request));
    // Any injected field would follow a line break, so its name after "\n" must not appear
    // anywhere in the file.
    EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(text.find("\nX-Evil"), std::string::npos);
    MailMessage message;
    ASSERT_TRUE(message.LoadFromText(text));
    // The line break reads back as two blanks, and the text after it stays inside the subject.
    EXPECT_EQ(message.GetSubject(), "Hi  Bcc: victim@example.com");
    EXPECT_TRUE(message.GetBcc().empty());
    EXPECT_EQ(message.GetFromAddress().address, "eve@example.com");
}

TEST_F(MimeMessageBuilderTest, AnHtmlBodyIsDeclaredInItsOwnCharsetWithItsBytesKept) {
    const std::string html = "<html><body>caf\xE9</body></html>";
    const auto body = scratch.Write("b.html", BytesOf(html));
    MhtRequest request;
    request.body_file = body;
    request.body_kind = MhtBodyKind::kHtml;
    // The lone byte E9 is not UTF-8, so windows-1252 is chosen, and the body is written
    // quoted-printable with the byte kept as =E9 rather than converted.
    request.body_charset = HtmlBodyCharset(0, html);
    const std::string text = testing::ReadAllText(Compose(request));
    EXPECT_NE(text.find("Content-Type: text/html; charset=windows-1252"), std::string::npos);
    EXPECT_NE(text.find("caf=E9"), std::string::npos);
}

// Each failure returns an empty path with an error text: first a work folder that does not exist,
// then a body file that does not exist.
TEST_F(MimeMessageBuilderTest, AMessageThatCannotBeWrittenIsAnErrorNotABodyFile) {
    const auto body = scratch.Write("body.txt", BytesOf("text"));
    MhtRequest request;
    request.work_folder = scratch.Path() / "missing";
    request.body_file = body;
    request.body_kind = MhtBodyKind::kPlainUtf8;
    std::string error;
    EXPECT_TRUE(MimeMessageBuilder().WriteMhtFile(request, error).empty());
    EXPECT_FALSE(error.empty());
    request.work_folder = scratch.Path();
    request.body_file = scratch.Path() / "gone.txt";
    EXPECT_TRUE(MimeMessageBuilder().WriteMhtFile(request, error).empty());
    EXPECT_FALSE(error.empty());
}

// Order checked: a known code page in the first argument, then a charset named in the HTML, then
// the bytes. ASCII or valid UTF-8 gives utf-8; other bytes take the third argument's code page,
// else one from the locale.
TEST(HtmlBodyCharset, PrefersTheCodePageThenTheMetaTagThenTheBytes) {
    testing::ScopedLocale western("en_US.UTF-8");
    // 65001 maps to utf-8 and beats the meta tag.
    EXPECT_EQ(HtmlBodyCharset(65001, "<meta charset=iso-8859-2>"), "utf-8");
    EXPECT_EQ(HtmlBodyCharset(1251, ""), "windows-1251");
    // The http-equiv form of the meta tag is read as well.
    EXPECT_EQ(HtmlBodyCharset(0, "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-2\">"),
              "iso-8859-2");
    EXPECT_EQ(HtmlBodyCharset(0, "plain ascii"), "utf-8");
    EXPECT_EQ(HtmlBodyCharset(0, "caf\xC3\xA9"), "utf-8");
    EXPECT_EQ(HtmlBodyCharset(0, "caf\xE9"), "windows-1252");
    // 12345 is no known code page, so the bytes decide and the western locale gives windows-1252.
    EXPECT_EQ(HtmlBodyCharset(12345, "caf\xE9"), "windows-1252");
    // Neither the internet code page nor the HTML says: the message's code
    // page for its 8-bit text, else the user's.
    EXPECT_EQ(HtmlBodyCharset(0, "\xCF\xF0\xE8", 1251), "windows-1251");
    EXPECT_EQ(HtmlBodyCharset(0, "<meta charset=koi8-r>\xF0", 1251), "koi8-r");
    EXPECT_EQ(HtmlBodyCharset(1253, "\xF0", 1251), "windows-1253");
    // Under a Japanese locale the fallback for 8-bit bytes is shift_jis, even when the third
    // argument names an unknown code page.
    testing::ScopedLocale japanese("ja_JP.UTF-8");
    EXPECT_EQ(HtmlBodyCharset(0, "\x95\x5C"), "shift_jis");
    EXPECT_EQ(HtmlBodyCharset(0, "\x95\x5C", 99999), "shift_jis");
}

TEST_F(MimeMessageBuilderTest, PlainBodiesBecomeUtf8) {
    // The same text as 8-bit bytes, UTF-16LE pairs and UTF-8 must all come out as UTF-8, with E9
    // becoming C3 A9, written quoted-printable.
    const std::pair<MhtBodyKind, std::string> cases[] = {
        {MhtBodyKind::kPlain8Bit, "caf\xE9"},
        {MhtBodyKind::kPlainUtf16, std::string("c\0a\0f\0\xE9\0", 8)},
        {MhtBodyKind::kPlainUtf8, "caf\xC3\xA9"},
    };
    for (const auto& [kind, bytes] : cases) {
        MhtRequest request;
        // The kind's number is in the file name, so each case writes its own body file.
        request.body_file = scratch.Write("body" + std::to_string(static_cast<int>(kind)), BytesOf(bytes));
        request.body_kind = kind;
        const std::string text = testing::ReadAllText(Compose(request));
        EXPECT_NE(text.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
        EXPECT_NE(text.find("caf=C3=A9"), std::string::npos) << static_cast<int>(kind);
    }
}

TEST_F(MimeMessageBuilderTest, AttachmentsKeepBytesNameAndContentId) {
    const std::string payload("\x00\x01\xFFPNG", 6);
    const auto data = scratch.Write("img.bin", BytesOf(payload));
    MhtRequest request;
    request.body_kind = MhtBodyKind::kPlainUtf8;
    // The name holds UTF-8 bytes and must read back unchanged.
    request.attachments.Append("image/png", "B\xC3\xBCro.png", data, "img1@x");
    // "not a type" is rejected, so the part's type comes from the .pdf name instead.
    request.attachments.Append("not a type", "doc.pdf", data, "");
    const std::string text = testing::ReadAllText(Compose(request));
    EXPECT_NE(text.find("Content-Type: image/png"), std::string::npos);
    EXPECT_NE(text.find("Content-Type: application/pdf"), std::string::npos);
    EXPECT_NE(text.find("<img1@x>"), std::string::npos);
    // Base64 of the first bytes 00 01 FF: the six-bit values 0, 0, 7, 63 give "AAH/", and "PNG"
    // gives "UE5H".
    EXPECT_NE(text.find("AAH/UE5H"), std::string::npos);  // the bytes in base64
    const auto message_file = scratch.Write("m.eml", BytesOf(text));
    EXPECT_EQ(ListAttachmentNames(message_file), (std::vector<std::string>{"B\xC3\xBCro.png", "doc.pdf"}));
}

// Stored fields folded with long runs of blanks (as a DKIM signature often
// is) are folded again without a line of blanks alone: a reader takes such a
// line for the end of the header, and the message's own content fields and
// attachments after it would be lost. Both compositions, and the MIME
// library reads the attachment back.
TEST_F(MimeMessageBuilderTest, StoredFieldsWithRunsOfBlanksNeverFoldIntoALineOfBlanks) {
    std::string signature = "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n        d=example.com;";
    // Builds six continuation lines; line n has 2+n leading blanks, 60+3n copies of one letter and
    // 8-n trailing blanks. For n = 0 that is 2 blanks, 60 a's and 8 blanks, so refolding could
    // leave a piece made only of blanks.
    for (int n = 0; n < 6; ++n) {
        signature += "\r\n" + std::string(static_cast<std::size_t>(2 + n), ' ') +
                     std::string(static_cast<std::size_t>(60 + 3 * n), static_cast<char>('a' + n)) +
                     std::string(static_cast<std::size_t>(8 - n), ' ');
    }
    const auto data = scratch.Write("invite.ics", BytesOf("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    // Both ways of composing must pass the same checks.
    for (const MimeComposition composition : {MimeComposition::kDirectWhenCertain, MimeComposition::kLibrary}) {
        MhtRequest request;
        request.transport_headers = "Received: from a.example by b.example\r\n" + signature + "\r\nSubject: S\r\n";
        request.body_kind = MhtBodyKind::kPlainUtf8;
        request.body_text = "body";
        request.attachments.Append("application/ics", "invite.ics", data, "");
        std::string error;
        // Returns the message text, or no value with the error filled.
        const auto text = MimeMessageBuilder(composition).ComposeMessage(request, error);
        ASSERT_TRUE(text.has_value()) << error;
        const std::size_t header_end = text->find("\r\n\r\n");
        ASSERT_NE(header_end, std::string::npos);
        // The header block keeps its final CRLF, so the loop below finds an end for every line,
        // the last one included.
        const std::string header = text->substr(0, header_end + 2);
        for (std::size_t at = 0; at < header.size();) {
            const std::size_t end = header.find("\r\n", at);
            const std::string line = header.substr(at, end - at);
            // A line with nothing but spaces or tabs would end the header early for a reader.
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks at " << at;
            at = end + 2;
        }
        EXPECT_NE(header.find("Content-Type: multipart/mixed"), std::string::npos);
        const auto message_file = scratch.Write("blanks.eml", BytesOf(*text));
        // The MIME library must still find the attachment, which is written after the header.
        EXPECT_EQ(ListAttachmentNames(message_file), (std::vector<std::string>{"invite.ics"}));
        MailMessage message;
        ASSERT_TRUE(message.LoadFromText(*text));
        EXPECT_EQ(message.GetSubject(), "S");
    }
}

// Reports and signed messages are attached as the standards allow for
// message and multipart types (no base64): Python's email finds every part
// without a defect, the signed part keeps its bytes, and data that cannot
// travel so is attached as plain bytes.
TEST_F(MimeMessageBuilderTest, CompositeAttachmentsTravelUnencodedOrAsBytes) {
    MhtRequest request;
    request.subject = "Reports";
    request.body_kind = MhtBodyKind::kPlainUtf8;
    request.body_text = "See the attachments.";
    int n = 0;
    for (const testing::ReportAttachment& a : testing::ReportAttachments()) {
        // ++n gives every report attachment its own scratch file name.
        request.attachments.Append(a.mime_tag, a.file_name, scratch.Write("a" + std::to_string(++n), BytesOf(a.data)), "");
    }
    // Data that does not fit its declared type: fields that are not fields, multipart text without
    // a boundary or a closing line, and a message that is no message. bare.mim is the one
    // well-formed multipart body.
    const struct {
        const char* tag;
        const char* name;
        std::string data;
    } odd[] = {
        {"message/delivery-status", "binary.bin", std::string("\x00\x01 not fields\r\n", 16)},
        {"message/disposition-notification", "prose.txt", "Just some prose, no fields\r\n"},
        {"multipart/mixed", "noboundary.bin", "Content-Type: multipart/mixed\r\n\r\nbody\r\n"},
        {"multipart/alternative", "unclosed.bin", "--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n"},
        {"multipart/alternative", "bare.mim", "--b1\r\nContent-Type: text/plain\r\n\r\nbare body\r\n--b1--\r\n"},
        {"message/rfc822", "junk.eml", "\x01\x02 junk that is no message"},
    };
    for (const auto& o : odd) request.attachments.Append(o.tag, o.name, scratch.Write(o.name, BytesOf(o.data)), "");
    const auto file = Compose(request);
    const std::string text = testing::ReadAllText(file);
    // A message part encoded as base64 would show these two lines next to each other.
    EXPECT_EQ(text.find("Content-Transfer-Encoding: base64\r\nContent-Type: message"), std::string::npos);
    // kSignedFirstPart comes from the support fixtures; finding it verbatim shows the signed text
    // was not re-encoded.
    EXPECT_NE(text.find(testing::kSignedFirstPart), std::string::npos) << "the signed part keeps its bytes";
    // The test reads only the script's exit code and its lines starting "PART\t", which give a
    // type and a disposition for each part.
    const testing::ProgramRun run = testing::RunProgram(
        {"/usr/bin/python3", PSTR_TEST_TOOLS_DIR "/mime_parts_check.py", file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string parts;
    // Keeps only the PART lines, without their five-character prefix; a last line with no newline
    // still ends the loop.
    for (std::size_t at = 0; at < run.out.size();) {
        const std::size_t end = run.out.find('\n', at);
        const std::string line = run.out.substr(at, end - at);
        if (line.starts_with("PART\t")) parts += line.substr(5) + "\n";
        at = end == std::string::npos ? run.out.size() : end + 1;
    }
    // The last seven lines are the odd entries in order: four as application/octet-stream,
    // bare.mim as multipart/alternative with its text/plain part, and junk.eml as octet-stream.
    EXPECT_EQ(parts,
              "multipart/mixed\tNone\t\n"
              "text/plain\tNone\t\n"
              "message/delivery-status\tattachment\t\n"
              "text/plain\tNone\t\n"  // its two blocks of fields
              "text/plain\tNone\t\n"
              "message/disposition-notification\tattachment\t\n"
              "text/plain\tNone\t\n"
              "multipart/signed\tattachment\t\n"
              "text/plain\tNone\t\n"
              "application/pkcs7-signature\tattachment\t\n"
              "application/octet-stream\tattachment\t\n"
              "application/octet-stream\tattachment\t\n"
              "application/octet-stream\tattachment\t\n"
              "application/octet-stream\tattachment\t\n"
              "multipart/alternative\tattachment\t\n"
              "text/plain\tNone\t\n"
              "application/octet-stream\tattachment\t\n")
        << run.out;
    const auto names = ListAttachmentNames(file);
    EXPECT_NE(std::find(names.begin(), names.end(), "smime.p7m"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "details.txt"), names.end());
}

// The pictures an HTML body shows by "cid:" links keep the content ids the
// links name, with or without an "@" (web mail stores "colors"), so that a
// mail client (here Python's email) finds every picture of the page.
TEST_F(MimeMessageBuilderTest, TheHtmlBodysPictureLinksFindTheirParts) {
    // One link names an id without "@", the other an id with it.
    const std::string html = "<html><body><img src=\"cid:colors\"><img src=\"cid:image001.png@01D7\"></body></html>";
    const auto body = scratch.Write("b.html", BytesOf(html));
    const auto data = scratch.Write("img.bin", BytesOf("\x89PNG"));
    MhtRequest request;
    request.body_file = body;
    request.body_kind = MhtBodyKind::kHtml;
    request.body_charset = "utf-8";
    request.attachments.Append("image/png", "colors.png", data, "colors");
    request.attachments.Append("image/png", "image001.png", data, "image001.png@01D7");
    const auto message_file = Compose(request);
    // The script gathers every part's Content-ID without angle brackets, then prints each cid link
    // of the HTML part and whether that id is among them.
    const testing::ProgramRun run = testing::RunProgram(
        {"/usr/bin/python3", "-c",
         "import email,re,sys\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
         "ids = set(p.get('Content-ID', '').strip('<>') for p in m.walk())\n"
         "html = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_payload(decode=True).decode()\n"
         "for link in re.findall('cid:([^\"]+)', html): print(link, link in ids)\n",
         message_file.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "colors True\nimage001.png@01D7 True\n");
}

TEST_F(MimeMessageBuilderTest, AnAttachedMessageIsAnRfc822Part) {
    MhtRequest inner;
    inner.subject = "Inner";
    inner.body_kind = MhtBodyKind::kPlainUtf8;
    inner.body_text = "inside";
    const auto inner_file = Compose(inner);
    MhtRequest outer;
    outer.subject = "Outer";
    outer.body_kind = MhtBodyKind::kPlainUtf8;
    // An empty type with an .eml file is written as message/rfc822; the name read back is "Inner",
    // not the "Inner.eml" given.
    outer.attachments.Append("", "Inner.eml", inner_file, "");
    const auto outer_file = Compose(outer);
    EXPECT_NE(testing::ReadAllText(outer_file).find("Content-Type: message/rfc822"), std::string::npos);
    EXPECT_EQ(ListAttachmentNames(outer_file), (std::vector<std::string>{"Inner"}));
}

TEST(FormatRecipientList, TakesTheAddressInsideAngleBracketsAndStopsAtAnEmptyEntry) {
    // The first address comes from inside the brackets, and the text before them is the name; the
    // word after the second address is left out of that address. The empty entry between ";;" ends
    // the list, so the entry after it is never read.
    const auto list = FormatRecipientList("Ann Lee<ann@x.com>; bob@y.com extra;;carl@z.com");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Ann Lee");
    EXPECT_EQ(list[0].address, "ann@x.com");
    EXPECT_EQ(list[1].address, "bob@y.com");
    EXPECT_TRUE(FormatRecipientList("").empty());
    // An empty first entry gives an empty list.
    EXPECT_TRUE(FormatRecipientList(";a@b.c").empty());
}

TEST_F(MimeMessageBuilderTest, RecipientsAreCompletedOnlyWhereTheMessageHasNoAddress) {
    MhtRequest request;
    request.transport_headers = "To: kept@example.com\r\nCc: Nobody\r\n";
    request.body_kind = MhtBodyKind::kPlainUtf8;
    const auto file = Compose(request);
    // The arguments are the To, Cc and Bcc lists. To keeps its address and ignores the new list;
    // Cc "Nobody" has no address, so it is replaced; Bcc is absent, so it is added.
    ASSERT_TRUE(CompleteMessageRecipients(file, "Other<other@example.com>", "J\xC3\xB6rg<jo@example.com>;Dir</O=ORG/CN=X>",
                                          "hidden@example.com"));
    MailMessage message;
    ASSERT_TRUE(message.LoadFromFile(file));
    ASSERT_EQ(message.GetTo().size(), 1u);
    EXPECT_EQ(message.GetTo()[0].address, "kept@example.com");
    ASSERT_FALSE(message.GetCc().empty());
    EXPECT_EQ(message.GetCc()[0].name, "J\xC3\xB6rg");
    EXPECT_EQ(message.GetCc()[0].address, "jo@example.com");
    ASSERT_EQ(message.GetBcc().size(), 1u);
    EXPECT_EQ(message.GetBcc()[0].address, "hidden@example.com");
    // The body is untouched.
    EXPECT_NE(testing::ReadAllText(file).find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
}

TEST_F(MimeMessageBuilderTest, RecipientsCompletedAsTheFileIsWrittenGiveTheSameFile) {
    MhtRequest request;
    request.transport_headers = "To: Nobody\r\nCc: kept@example.com\r\nSubject: S\r\n";
    request.body_kind = MhtBodyKind::kPlainUtf8;
    request.body_text = "body";
    const auto rewritten = Compose(request);
    ASSERT_TRUE(CompleteMessageRecipients(rewritten, "A<a@example.com>;B<b@example.com>", "C<c@example.com>", ""));
    // The same lists given in the request must yield, byte for byte, the file that rewriting after
    // composing gave. This also needs two compositions of one request to give the same bytes.
    request.complete_recipients = MhtRequest::Recipients{"A<a@example.com>;B<b@example.com>", "C<c@example.com>", ""};
    const auto completed = Compose(request);
    EXPECT_NE(testing::ReadAllText(rewritten).find("a@example.com"), std::string::npos);
    EXPECT_EQ(testing::ReadAllText(completed), testing::ReadAllText(rewritten));
}

TEST(CheckedMediaType, AcceptsOnlyTypeSlashSubtypeTokens) {
    // Type and subtype are lower-cased; parameters, line breaks, an empty type or a missing slash
    // give empty text.
    EXPECT_EQ(CheckedMediaType("Image/PNG"), "image/png");
    EXPECT_EQ(CheckedMediaType("application/vnd.ms-excel"), "application/vnd.ms-excel");
    EXPECT_EQ(CheckedMediaType("text/plain; charset=x"), "");
    EXPECT_EQ(CheckedMediaType("text/plain\r\nX: y"), "");
    EXPECT_EQ(CheckedMediaType("/plain"), "");
    EXPECT_EQ(CheckedMediaType("noslash"), "");
}

// The bytes of base64 text (the alphabet and '=' only).
std::string FromBase64(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // bits keeps the unread bits at its low end and held counts them; held stays below 8 after
    // each byte, so bits shifted out of the 32 are never needed.
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        // '=' padding ends the data, and the bits still held are the padding's zero fill.
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        held += 6;
        if (held >= 8) {
            held -= 8;
            // Example: after "AA" the byte 00 is taken with 4 bits held; after "H" the byte 01 is
            // taken with 2 bits held.
            bytes += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return bytes;
}

// A display name outside ASCII becomes encoded words of at most 75
// characters that give back its bytes, cut between characters where it is
// UTF-8, and cut anyway where a damaged name has no character boundary for
// longer than a word.
TEST(AddressText, NamesOutsideAsciiBecomeShortEncodedWordsThatGiveBackTheName) {
    std::string long_name;
    // 200 bytes of two- and three-byte characters, far more than one 75-character word can hold.
    for (int i = 0; i < 40; ++i) long_name += "\xD0\x98\xE2\x82\xAC";  // И€, two and three bytes
    // 100 bytes of 0x80 are continuation bytes with no lead byte, so no character boundary appears
    // for longer than a word.
    const std::string no_boundary = "A" + std::string(100, '\x80') + "B";
    for (const std::string& name : {long_name, no_boundary, std::string("\xC3\xBC")}) {
        const std::string text = AddressText(MailAddress{name, "ann@example.com"});
        ASSERT_TRUE(text.ends_with(" <ann@example.com>")) << text;
        std::string decoded;
        std::size_t at = 0;
        const std::size_t phrase_end = text.size() - std::string_view(" <ann@example.com>").size();
        while (at < phrase_end) {
            // Words are split on single blanks; the last one ends at phrase_end.
            const std::size_t end = std::min(text.find(' ', at), phrase_end);
            const std::string_view word = std::string_view(text).substr(at, end - at);
            EXPECT_LE(word.size(), 75u) << word;
            ASSERT_TRUE(word.starts_with("=?utf-8?B?") && word.ends_with("?=")) << word;
            // Skipping the 10 characters of "=?utf-8?B?" and the 2 of "?=" leaves the base64 text.
            const std::string bytes = FromBase64(word.substr(10, word.size() - 12));
            if (name == long_name) {
                // For the valid UTF-8 name, no word may begin with a byte of the form 10xxxxxx.
                EXPECT_NE(static_cast<unsigned char>(bytes.front()) & 0xC0, 0x80u) << "a word starts inside a character";
            }
            decoded += bytes;
            at = end + 1;
        }
        // The words joined give back every byte of the name, damaged bytes included.
        EXPECT_EQ(decoded, name);
    }
}

}  // namespace
}  // namespace pst
