// The fields of contacts, tasks and calendar items in the engine's HTML and
// MHTML documents: the table, its place in a page, and the MIME message
// rewritten around it, read back with Python's email package.
#include <gtest/gtest.h>

#include <fstream>

#include "export/engine_client/engine_protocol.h"
#include "export/opening/page_content_policy.h"
#include "export/engine_client/pst_engine_client.h"
#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "tools/pst_engine/item_field_html.h"

namespace pst::engine_process {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;

// Shared fields for the table tests: the first value mixes a UTF-8 "ö" with "<", ">" and "&" to
// exercise escaping, and the last line has an empty label, which the table gives a single cell
// spanning both columns.
const std::vector<ItemFieldLine> kFields = {
    {"FULL NAME", "J\xC3\xB6rg <Smith> & Co"},
    {"EMAIL1 EMAIL ADDRESS", "joerg@example.de"},
    {"BUSINESS TELEPHONE NUMBER", "+49 30 1234"},
    {"", "a line without a label"},
};

// The message's parts as "type|disposition|text" lines, the text of HTML
// parts without their tags, from Python's email package.
std::string PartsOf(const std::string& mime_text) {
    // The message is written in binary mode so its CRLF line ends and 8-bit bytes reach Python
    // exactly as built.
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "m.eml";
    std::ofstream(file, std::ios::binary) << mime_text;
    // The script skips multipart containers, gives non-text parts empty text, replaces HTML tags
    // with spaces before unescaping entities, and collapses all whitespace, so a table row reads
    // as "LABEL: value". A part without a disposition prints as "None".
    const auto run = RunProgram(
        {"/usr/bin/python3", "-c",
         "import email, email.policy, html, re, sys\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "for p in m.walk():\n"
         "  if p.is_multipart(): continue\n"
         "  text = p.get_content() if p.get_content_maintype() == 'text' else ''\n"
         "  if p.get_content_subtype() == 'html': text = html.unescape(re.sub('<[^>]*>', ' ', text))\n"
         "  print(p.get_content_type() + '|' + str(p.get_content_disposition()) + '|' + ' '.join(text.split()))\n",
         file.string()});
    // EXPECT rather than ASSERT, so a failed run still returns its output and the caller's
    // comparison fails alongside the printed stderr.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

TEST(ItemFieldHtml, TheTableIsAsciiWithEveryValueEscaped) {
    const std::string table = ItemFieldTable(kFields);
    // Every byte must be below 0x80: non-ASCII text may only appear as character references.
    for (const char c : table) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << table;
    EXPECT_NE(table.find(">FULL NAME:</th>"), std::string::npos) << table;
    // The two UTF-8 bytes of "ö" give U+00F6, written as the decimal reference &#246;, while "<",
    // ">" and "&" become named entities.
    EXPECT_NE(table.find("J&#246;rg &lt;Smith&gt; &amp; Co</td>"), std::string::npos) << table;
    EXPECT_NE(table.find("<td colspan=\"2\""), std::string::npos) << table;
    // Four UTF-8 bytes decode to the single code point 128512, which must appear as one reference
    // rather than as a pair of UTF-16 halves.
    EXPECT_EQ(ItemFieldTable({{"N", "\xF0\x9F\x98\x80"}}).find("&#128512;") != std::string::npos, true)
        << "a character beyond the BMP is one reference";
    // No fields produce no markup at all, not an empty table.
    EXPECT_EQ(ItemFieldTable({}), "");
}

TEST(ItemFieldHtml, TheTableGoesToTheStartOfTheBody) {
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"<html><head></head><BODY class=\"x\"><p>b</p></body></html>", "<html><head></head><BODY class=\"x\">T<p>b</p></body></html>"},
        {"<html><head><title>t</title></head><p>b</p>", "<html><head><title>t</title></head>T<p>b</p>"},
        {"<p>b</p>", "T<p>b</p>"},
        {"<bodyx><body>b", "<bodyx><body>Tb"},
        {"<body", "T<body"},
        {"", "T"},
    };
    // The cases fix the rules: after the first body tag's ">", matched case-insensitively and
    // keeping its attributes; else after "</head>"; else at the very start. A "<bodyx>" tag is not
    // a body tag, and an unclosed "<body" counts as no body.
    for (const auto& c : cases) EXPECT_EQ(InsertAtBodyStart(c.page, "T"), c.expected) << c.page;
}

TEST(ItemFieldHtml, TheFieldsGoIntoTheMessagesBody) {
    const struct {
        const char* name;
        std::string message;
        std::vector<std::string> expected;  // lines of PartsOf, in part order
    } cases[] = {
        {"an HTML part among alternatives",
         "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
         "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>html body</p></body></html>\r\n--b--\r\n",
         {"text/plain|None|plain",
          "text/html|None|FULL NAME: J\xC3\xB6rg <Smith> & Co EMAIL1 EMAIL ADDRESS: joerg@example.de "
          "BUSINESS TELEPHONE NUMBER: +49 30 1234 a line without a label html body"}},
        {"a text part in Latin-1 keeps its bytes",
         "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\nStra\xDF" "e <1>\r\n",
         {"text/html|None|FULL NAME: J\xC3\xB6rg <Smith> & Co EMAIL1 EMAIL ADDRESS: joerg@example.de "
          "BUSINESS TELEPHONE NUMBER: +49 30 1234 a line without a label Stra\xC3\x9F" "e <1>"}},
        {"an empty body", "From: Unknown: ;\r\nSubject: s\r\nX-Folded: a\r\n b\r\n\r\n",
         {"text/html|None|FULL NAME: J\xC3\xB6rg <Smith> & Co EMAIL1 EMAIL ADDRESS: joerg@example.de "
          "BUSINESS TELEPHONE NUMBER: +49 30 1234 a line without a label"}},
        {"only an attachment",
         "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\nfile\r\n--b--\r\n",
         {"text/html|None|FULL NAME: J\xC3\xB6rg <Smith> & Co EMAIL1 EMAIL ADDRESS: joerg@example.de "
          "BUSINESS TELEPHONE NUMBER: +49 30 1234 a line without a label",
          "text/plain|attachment|file"}},
    };
    // Each case checks three things: the parts Python reads, that the Subject survives, and that
    // no Latin-1 plain-text Content-Type is left behind.
    for (const auto& c : cases) {
        // When an HTML part exists, the table goes into it and the plain alternative stays. A lone
        // text part is replaced by an HTML part holding the table and then the old text. An empty
        // body becomes an HTML part with just the table. With only an attachment, a new HTML part
        // comes before it.
        const std::string rewritten = AddItemFieldsToMessage(c.message, kFields);
        std::string expected;
        // Python's print ends every line with "\n", so each expected line gets one too.
        for (const std::string& line : c.expected) expected += line + "\n";
        EXPECT_EQ(PartsOf(rewritten), expected) << c.name << "\n" << rewritten;
        EXPECT_NE(rewritten.find("Subject: s\r\n"), std::string::npos) << c.name;
        // In the Latin-1 case the text is re-encoded: 0xDF becomes the UTF-8 pair for "ß", and
        // "<1>" is escaped so it survives the tag stripping in PartsOf.
        EXPECT_EQ(rewritten.find("Content-Type: text/plain; charset=iso-8859-1"), std::string::npos) << c.name;
    }
    // The header's other fields are kept as they were written, folds included.
    const std::string rewritten = AddItemFieldsToMessage("From: Unknown: ;\r\nX-Folded: a\r\n b\r\n\r\n", kFields);
    // The new Content-Type is written after the kept fields, so the folded continuation line " b"
    // stays attached to X-Folded.
    EXPECT_TRUE(rewritten.starts_with("From: Unknown: ;\r\nX-Folded: a\r\n b\r\nContent-Type: text/html")) << rewritten;
    // A message without a header takes the written one.
    EXPECT_EQ(PartsOf(AddItemFieldsToMessage("\r\nno header", {{"N", "v"}})), "text/html|None|N: v no header\n");
}

TEST(ItemFieldHtml, WithoutFieldsTheMessageStaysAsItIs) {
    const std::string message = "Subject: s\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    // With no fields the result is byte-for-byte the input, not a rewritten copy.
    EXPECT_EQ(AddItemFieldsToMessage(message, {}), message);
    // No job facts yield no lines.
    EXPECT_EQ(ItemFieldLines(std::nullopt).size(), 0u);
}

TEST(ItemFieldHtml, TheJobsFieldLinesShowDatesAsTheWindowDoes) {
    ItemJobFacts job;
    // 129446895000000000 is Tue 03/15/2011 19:05 UTC.
    job.item_text = "<ITEM>SURNAME : Smith</ITEM>\r\n<ITEM>NOTE : a : b</ITEM>\r\n"
                    "<ITEM>START TIME : 129446895000000000</ITEM>\r\n<ITEM>BIRTHDAY : 129446895000000000</ITEM>\r\n"
                    "<ITEM>ACCOUNT : 129446895000000000</ITEM>\r\n<ITEM>END TIME : 12 noon</ITEM>\r\n"
                    "<ITEM>DUE DATE : 99999999999999999999999</ITEM>\r\n";
    const auto lines = ItemFieldLines(job);
    // ASSERT first, so the indexed checks below never read past the end. There is one line per
    // ITEM element, with SURNAME at index 0.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1].label, "NOTE");
    // The label ends at the first " : ", so later separators stay in the value.
    EXPECT_EQ(lines[1].value, "a : b");
    // START TIME and BIRTHDAY are date fields. Their FILETIME count becomes "Ddd MM/DD/YYYY hh:mm
    // AM/PM", so 19:05 is shown as 07:05 PM.
    EXPECT_EQ(lines[2].value, "Tue 03/15/2011 07:05 PM");
    EXPECT_EQ(lines[3].value, "Tue 03/15/2011 07:05 PM");
    EXPECT_EQ(lines[4].value, "129446895000000000") << "not a date field";
    // A date field whose value is not a number keeps its text.
    EXPECT_EQ(lines[5].value, "12 noon");
    // A number too large to convert also keeps its text instead of failing the line.
    EXPECT_EQ(lines[6].value, "99999999999999999999999");
}

// The engine program writes the fields of the job file into the MHTML and
// HTML files of an item.
TEST(ItemFieldHtml, TheEngineWritesAContactsFieldsIntoMhtmlAndHtml) {
    testing::ScratchFolder scratch;
    const fs::path work = scratch.Path() / "work", out = scratch.Path() / "out";
    fs::create_directories(work);
    fs::create_directories(out);
    // The item's message has a UTF-8 plain-text header and an empty body, so the fields end up as
    // the only content of the MHTML.
    std::ofstream(work / "EmlFile.Eml", std::ios::binary)
        << "From: <>\r\nSubject: Ann Smith\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    const std::string job = "CONTACT\r\nNO\r\n0\r\nIPM.Contact<SUBJECT>Ann Smith\r\n0\r\n0\r\n1\r\n"
                            "<ITEM>EMAIL1 EMAIL ADDRESS : ann@example.com</ITEM>\r\n"
                            "<ITEM>COMPANY NAME : Acme \xC3\x9C</ITEM>\r\n";
    // The job file is written as UTF-16LE, and the engine reads its ITEM lines from it.
    testing::WriteAllBytes(work / "11comtextjj.t", Utf8ToUtf16Le(job));
    CPstEngineClient client(PSTR_ENGINE_PROGRAM);
    ASSERT_TRUE(client.Start(out.string(), ""));
    // Both requests use the same work folder, so the MHTML and HTML files are built from one
    // message and one job.
    ASSERT_TRUE(client.SendItem(work.string(), (out / "1.mht").string(), engine_item_type::kMhtml));
    ASSERT_TRUE(client.SendItem(work.string(), (out / "1.HTML").string(), engine_item_type::kHtml));
    const auto mht = testing::ReadAllBytes(out / "1.mht");
    // The fields keep the order they have in the job file.
    EXPECT_EQ(PartsOf(std::string(mht.begin(), mht.end())),
              "text/html|None|EMAIL1 EMAIL ADDRESS: ann@example.com COMPANY NAME: Acme \xC3\x9C\n");
    const auto html = testing::ReadAllBytes(out / "1.HTML");
    const std::string page(html.begin(), html.end());
    EXPECT_NE(page.find("ann@example.com"), std::string::npos) << page;
    // "Ü" (U+00DC) appears as &#220; in the HTML file.
    EXPECT_NE(page.find("Acme &#220;"), std::string::npos) << page;
    // The page also carries the subject taken from the message header.
    EXPECT_NE(page.find("Ann Smith"), std::string::npos) << page;
    // The saved page's policy comes right after its document type.
    EXPECT_EQ(page.find(PageContentPolicyMeta()), page.find('>') + 1) << page;
}

// Saved HTML and MHTML pages carry the content policy ahead of everything
// the message holds (its scripts, its remote pictures), with the content
// itself unchanged; an HTML file attached keeps its bytes.
TEST(ItemFieldHtml, SavedPagesCarryTheContentPolicy) {
    const std::string html = "<html><head><script>document.title='ran'</script></head>"
                             "<body><img src=\"https://tracker.example/p.gif\"><p>Caf\xC3\xA9</p></body></html>";
    const std::string message =
        "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
        "--m\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html +
        "\r\n--b--\r\n"
        "--m\r\nContent-Type: text/html\r\nContent-Disposition: attachment; filename=\"a.html\"\r\n\r\n"
        "<script>kept()</script>\r\n--m--\r\n";
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "m.mht";
    // The rewritten message is parsed again by Python, so a broken structure or header would show
    // up as a defect.
    std::ofstream(file, std::ios::binary) << AddContentPolicyToMessage(message);
    // Each part's defects must be empty, and its decoded content is printed between "|" and "#",
    // so any change to the bytes shows.
    const auto run = RunProgram(
        {"/usr/bin/python3", "-c",
         "import email, email.policy, sys\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "for p in m.walk():\n"
         "  if p.is_multipart(): continue\n"
         "  assert not p.defects, p.defects\n"
         "  sys.stdout.write(p.get_content_type() + '|' + p.get_content() + '#')\n",
         file.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Only the inline HTML alternative gains the policy, and its script, remote picture and "é"
    // come through unchanged. The plain part and the attached HTML file, with its script, keep
    // exactly the content they had.
    EXPECT_EQ(run.out, "text/plain|plain#text/html|" + WithPageContentPolicy(html) + "#text/html|<script>kept()</script>#");
    // A message without an HTML part has nothing to protect.
    const std::string plain = "Subject: s\r\nContent-Type: text/plain\r\n\r\n<script>x</script>\r\n";
    // The result is the same string, even though the plain text contains a script tag.
    EXPECT_EQ(AddContentPolicyToMessage(plain), plain);
}

}  // namespace
}  // namespace pst::engine_process
