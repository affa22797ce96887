// The TXT, RTF and DOC files the engine program writes: the header lines,
// the fields of contacts, distribution lists, tasks, journal entries and
// calendar items, then the body; read back as text, and RTF through unrtf
// and rtf-stream-parser (readers we did not write).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

#include "export/engine_client/engine_protocol.h"
#include "export/engine_client/pst_engine_client.h"
#include "export/opening/rtf_reader.h"
#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/test_time.h"
#include "tools/pst_engine/html_plain_text.h"
#include "tools/pst_engine/item_documents.h"
#include "tools/pst_engine/out_message_from_files.h"
#include "tools/pst_engine/rtf_document_start.h"

namespace pst::engine_process {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;

std::string DocumentsFileText(const fs::path& path) {
    const auto bytes = testing::ReadAllBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs of white space (no-break spaces too: unrtf writes a tab as some)
// as one blank, so that a tab after a label and a line break read alike in
// every type.
std::string DocumentsSqueezed(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool no_break = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
        if (no_break) ++i;
        const bool blank = no_break || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// The texts of documents as their readers show them, each ended by a line
// break: TXT as it is, RTF and DOC through unrtf's HTML (its text mode prints
// "?" for \\uN) with the tags dropped, all in one reader process.
std::string DocumentsReadBackAll(const std::vector<fs::path>& paths) {
    std::string texts;
    std::vector<std::string> args = {
        "/usr/bin/python3", "-c",
        "import html,re,subprocess,sys\n"
        "for name in sys.argv[1:]:\n"
        "  out = subprocess.run(['unrtf', '--html', name], capture_output=True, text=True, check=True).stdout\n"
        "  out = re.sub('(?s)<head>.*?</head>', '', out)\n"
        "  sys.stdout.write(html.unescape(re.sub('<[^>]*>', ' ', out)) + '\\n')\n"};
    for (const fs::path& path : paths) {
        if (path.extension() == ".txt") texts += DocumentsFileText(path) + "\n";
        else args.push_back(path.string());
    }
    if (args.size() > 3) {
        const auto run = RunProgram(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        texts += run.out;
    }
    return texts;
}

std::string DocumentsReadBack(const fs::path& path) { return DocumentsReadBackAll({path}); }

// ---------------------------------------------------------------------------
// Where an RTF document's text begins.

TEST(RtfDocumentStart, TheTextBeginsAfterTheHeader) {
    // '|' marks the expected start; it is taken out before the search.
    const struct {
        const char* rtf;
        bool carries_other_body;
    } cases[] = {
        {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}|\\pard hello\\par}", false},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 A;}}\r\n{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Riched20;}"
         "\\viewkind4\\uc1 |\\pard\\f0\\fs20 Hi\\par}",
         false},
        {"{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
         "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}|\\htmlrtf {\\htmlrtf0 x}}",
         true},
        {"{\\rtf1\\ansi\\fromtext \\f0\\fs20 |Line one\\par}", true},
        {"{\\rtf1 |Hello}", false},
        {"{\\rtf1\\ansi |\\'e9t\\'e9}", false},
        {"{\\rtf1\\ansi{\\fonttbl}|}", false},
        {"{\\rtf1{\\fonttbl{\\f0 A\\}B;}}|x}", false},                // an escaped brace inside a table
        {"{\\rtf1{\\*\\pict \\bin3 }}}}|x}", false},                  // binary data is not read as braces
        {"{\\rtf1\\ansi|{\\b bold} text}", false},                    // a group of the text
        {"{\\rtf1\\ansi\\deflang1033\\deftab720 |\\u228?x}", false},  // a Unicode character
        {"{\\rtf1\\ansi{\\info{\\title t}{\\author a}}|\\par}", false},
    };
    for (const auto& c : cases) {
        std::string rtf = c.rtf;
        const std::size_t marker = rtf.find('|');
        ASSERT_NE(marker, std::string::npos);
        rtf.erase(marker, 1);
        const auto start = FindRtfDocumentStart(rtf);
        ASSERT_TRUE(start.has_value()) << c.rtf;
        EXPECT_EQ(start->offset, marker) << c.rtf;
        EXPECT_EQ(start->carries_other_body, c.carries_other_body) << c.rtf;
    }
    for (const char* no_document : {"", "hello", "{\\rtf1\\ansi", "{\\rtf1{\\fonttbl{\\f0 A;}", "{\\rtf1{\\*\\pict\\bin99 }}}",
                                    "{\\rtf1\\ansi\\deff0"}) {
        EXPECT_FALSE(FindRtfDocumentStart(no_document).has_value()) << no_document;
        EXPECT_FALSE(InsertAtRtfDocumentStart(no_document, "x\\par ").has_value()) << no_document;
    }
}

// Paragraphs put into RTF that carries an HTML or text body stay out of
// that body for readers that take it out (ours and rtf-stream-parser), and
// show for readers that render the RTF (unrtf).
TEST(RtfDocumentStart, InsertedParagraphsStayOutOfAnEncapsulatedBody) {
    const std::vector<std::string> documents = {
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag41 </head>}{\\*\\htmltag50 <body>}"
        "\\htmlrtf {\\htmlrtf0 Caf\\'e9 <b>x</b>{\\*\\htmltag58 </body>}}\\htmlrtf0 }",
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\fromtext{\\fonttbl{\\f0 Arial;}}\\uc1\\pard\\plain\\f0 Line one\\par"
        "\\htmlrtf{\\b rtf only}\\htmlrtf0 Line two\\par}",
    };
    const std::string paragraphs = "{\\b From:}\\tab J\\u246\\'3frg\\par\r\n{\\b SUBJECT:}\\tab \\{Tea\\} \\\\ more\\par\r\n";
    testing::ScratchFolder scratch;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto inserted = InsertAtRtfDocumentStart(documents[i], paragraphs);
        ASSERT_TRUE(inserted.has_value()) << documents[i];
        const RtfDocument before = ReadRtf(documents[i]), after = ReadRtf(*inserted);
        EXPECT_EQ(after.origin, before.origin) << i;
        EXPECT_EQ(after.html, before.html) << i;
        std::ofstream(scratch.Path() / ("before" + std::to_string(i) + ".rtf"), std::ios::binary) << documents[i];
        std::ofstream(scratch.Path() / ("after" + std::to_string(i) + ".rtf"), std::ios::binary) << *inserted;
        const std::string shown = DocumentsSqueezed(DocumentsReadBack(scratch.Path() / ("after" + std::to_string(i) + ".rtf")));
        EXPECT_NE(shown.find("From: J\xC3\xB6rg SUBJECT: {Tea} \\ more"), std::string::npos) << shown;
    }
    const auto root = RunProgram({"npm", "root", "-g"});
    ASSERT_EQ(root.exit_code, 0) << "npm is missing: run scripts/install-deps.sh";
    const auto run = RunProgram({"env", "NODE_PATH=" + root.out.substr(0, root.out.find('\n')), "node",
                                 PSTR_TESTS_DIR "/tools/rtf_deencapsulate.js", scratch.Path().string()});
    ASSERT_EQ(run.exit_code, 0) << "rtf-stream-parser did not run (scripts/install-deps.sh installs it): " << run.err;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string before = DocumentsFileText(scratch.Path() / ("before" + std::to_string(i) + ".out"));
        EXPECT_FALSE(before.starts_with("error")) << before;
        EXPECT_EQ(DocumentsFileText(scratch.Path() / ("after" + std::to_string(i) + ".out")), before) << i;
    }
}

// ---------------------------------------------------------------------------
// The text of an HTML body.

TEST(HtmlPlainText, MarkupGoesAndTheTextReadsAsABrowserShowsIt) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<html><head><title>T</title><style>p {}</style></head><body><p>Hello&nbsp;<b>World</b></p>"
         "<p>Line&#32;2 &amp; &lt;3&gt; &#x20AC; &euro;</p></body></html>",
         "Hello World\nLine 2 & <3> \xE2\x82\xAC \xE2\x82\xAC"},
        {"a<br>b<BR/><br>c", "a\nb\n\nc"},
        {"<table><tr><td>x</td><td> y </td></tr><tr><th>z</th></tr></table>", "x\ty\nz"},
        {"<pre>  a\r\n   b</pre>after", "  a\n   b\nafter"},
        {"<!-- <p>c</p> -->x<script>if (a<b) {}</script >y<SCRIPT>z</script>", "xy"},
        {"a < b &unknown; &#0; <a href=\"x>y\">link</a>", "a < b &unknown; \xEF\xBF\xBD link"},
        {"  a \r\n\t b  ", "a b"},
        {"<p>one</p>\r\n\r\n<p></p><p>&nbsp;</p><p></p><p>two</p>", "one\n\ntwo"},
        {"<!DOCTYPE html><?xml version=\"1.0\"?><div>x</div>", "x"},
        {"text<a hr", "text"},
        {"before<script>never closed", "before"},
        {"<!-- never closed", ""},
        {"&#x110000;&#xD800;&shy;&#65", "\xEF\xBF\xBD\xEF\xBF\xBD" "A"},
        {"&; &nbsp", "&; &nbsp"},
        {"<font face=Arial's>kept</font> <a title = \"a>b\">too</a>", "kept too"},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlPlainText(c.html), c.text) << c.html;
}

// ---------------------------------------------------------------------------
// The documents of a message model.

writer::OutProperty DocumentsProperty(std::uint16_t id, std::uint16_t type, std::vector<std::uint8_t> bytes) {
    writer::OutProperty property;
    property.id = id;
    property.type = type;
    property.value.bytes = std::move(bytes);
    return property;
}

writer::OutProperty DocumentsText(std::uint16_t id, const std::string& text) {
    return DocumentsProperty(id, 0x001F, Utf8ToUtf16Le(text));
}

// An uncompressed ("MELA") RTF body value.
writer::OutProperty DocumentsRtfBody(const std::string& rtf) {
    std::vector<std::uint8_t> value(16);
    const auto put32 = [&value](std::size_t at, std::uint32_t number) {
        for (int i = 0; i < 4; ++i) value[at + i] = static_cast<std::uint8_t>(number >> (8 * i));
    };
    put32(0, static_cast<std::uint32_t>(rtf.size() + 12));
    put32(4, static_cast<std::uint32_t>(rtf.size()));
    value[8] = 'M', value[9] = 'E', value[10] = 'L', value[11] = 'A';
    value.insert(value.end(), rtf.begin(), rtf.end());
    return DocumentsProperty(0x1009, 0x0102, std::move(value));
}

// Items whose stores keep no text body, or a text body with its
// terminator: every document shows the body and the header lines.
TEST(ItemDocuments, AnItemWithoutATextBodyShowsTheTextOfItsRtfOrHtmlBody) {
    const std::string html_1252 =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
        "<body><p>Caf\xE9 au lait</p></body></html>";
    const struct {
        const char* name;
        std::vector<writer::OutProperty> properties;
    } cases[] = {
        {"only HTML", {DocumentsProperty(0x1013, 0x0102, {html_1252.begin(), html_1252.end()})}},
        {"only RTF", {DocumentsRtfBody("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\pard Caf\\'e9 au lait\\par}")}},
        {"an empty text body and RTF",
         {DocumentsText(0x1000, ""), DocumentsRtfBody("{\\rtf1\\ansi\\pard Caf\\u233?\\u160? au lait\\par}")}},
        {"a text body with its terminator", {DocumentsText(0x1000, std::string("Caf\xC3\xA9 au lait\0", 13))}},
    };
    for (const auto& c : cases) {
        writer::OutMessage message;
        message.properties = c.properties;
        message.properties.push_back(DocumentsText(0x0037, "Tea"));
        message.properties.push_back(DocumentsText(0x0C1A, std::string("Ann\0", 4)));
        const std::string text = FormatItemText(message);
        EXPECT_EQ(DocumentsSqueezed(text), "\xEF\xBB\xBF" "From: Ann Subject: Tea Caf\xC3\xA9 au lait" + std::string(text.ends_with("\r\n") ? " " : ""))
            << c.name;
        EXPECT_EQ(text.find('\0'), std::string::npos) << c.name;

        testing::ScratchFolder scratch;
        std::ofstream(scratch.Path() / "1.rtf", std::ios::binary) << FormatItemRtf(message);
        const std::string rtf = DocumentsSqueezed(DocumentsReadBack(scratch.Path() / "1.rtf"));
        EXPECT_NE(rtf.find("From: Ann Subject: Tea Caf\xC3\xA9 au lait"), std::string::npos) << c.name << "\n" << rtf;

        const std::string html = FormatItemHtml(message);
        std::ofstream(scratch.Path() / "1.HTML", std::ios::binary) << html;
        const auto shown = RunProgram({"/usr/bin/python3", "-c",
                                       "import html,re,sys\n"
                                       "data = open(sys.argv[1], 'rb').read().decode(sys.argv[2])\n"
                                       "print(html.unescape(re.sub('<[^>]*>', ' ', data)))\n",
                                       (scratch.Path() / "1.HTML").string(),
                                       c.name == std::string("only HTML") ? "windows-1252" : "utf-8"});
        EXPECT_NE(DocumentsSqueezed(shown.out).find("From: Ann Subject: Tea Caf\xC3\xA9 au lait"), std::string::npos)
            << c.name << "\n" << html << shown.err;
    }
}

// A saved HTML file stands alone: an HTML body that leaves its charset to
// its message gets a declaration of it, one that names one keeps it.
TEST(ItemDocuments, AnHtmlFileDeclaresTheCharsetItsMessageGaveIt) {
    const struct {
        const char* name;
        std::string html;
        std::optional<std::uint32_t> code_page;  // 0x3FDE
        const char* python_decodes;              // what Python's reader finds after following the declaration
    } cases[] = {
        {"UTF-8 by its code page", "<html><head></head><body>Caf\xC3\xA9</body></html>", 65001, "Caf\xC3\xA9"},
        {"Cyrillic by its code page", "<html><body>\xCF\xF0\xE8\xE2\xE5\xF2</body></html>", 1251,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"no code page, valid UTF-8", "<body>Caf\xC3\xA9</body>", std::nullopt, "Caf\xC3\xA9"},
        {"no code page, 8-bit", "Caf\xE9", std::nullopt, "Caf\xC3\xA9"},
        {"its own declaration stays", "<html><head><meta charset=\"iso-8859-1\"></head><body>Caf\xE9</body></html>",
         std::nullopt, "Caf\xC3\xA9"},
    };
    testing::ScratchFolder scratch;
    for (const auto& c : cases) {
        writer::OutMessage message;
        message.properties = {DocumentsText(0x0037, "Tea"),
                              DocumentsProperty(0x1013, 0x0102, {c.html.begin(), c.html.end()})};
        if (c.code_page) {
            std::vector<std::uint8_t> value(4);
            for (int i = 0; i < 4; ++i) value[i] = static_cast<std::uint8_t>(*c.code_page >> (8 * i));
            message.properties.push_back(DocumentsProperty(0x3FDE, 0x0003, value));
        }
        const std::string page = FormatItemHtml(message);
        std::ofstream(scratch.Path() / "1.HTML", std::ios::binary) << page;
        // The declaration's charset, as a browser finds it, decodes the page.
        const auto shown = RunProgram(
            {"/usr/bin/python3", "-c",
             "import html,re,sys\n"
             "data = open(sys.argv[1], 'rb').read()\n"
             "found = re.findall(rb'charset=[\"\\']?([-\\w:.]+)', data[:4096])\n"
             "assert len(found) == 1, found\n"
             "text = data.decode(found[0].decode())\n"
             "print(' '.join(html.unescape(re.sub('<[^>]*>', ' ', text)).split()))\n",
             (scratch.Path() / "1.HTML").string()});
        EXPECT_EQ(shown.out, std::string("Subject: Tea ") + c.python_decodes + "\n") << c.name << "\n" << page << shown.err;
    }
}

// The Sent line is local time with its offset, as the fields' dates (local
// time) and the window show it; the sent time wins over the delivery time.
TEST(ItemDocuments, TheSentLineIsLocalTimeWithItsOffset) {
    const struct {
        const char* tz;
        const char* sent;
    } cases[] = {
        {"UTC", "Tue, 01 Feb 2022 09:20:00 +0000"},
        {"CET-1", "Tue, 01 Feb 2022 10:20:00 +0100"},
        {"EST5", "Tue, 01 Feb 2022 04:20:00 -0500"},
        {"IST-5:30", "Tue, 01 Feb 2022 14:50:00 +0530"},
        {"NZST-13", "Tue, 01 Feb 2022 22:20:00 +1300"},
    };
    const auto time_property = [](std::uint16_t id, std::uint64_t filetime) {
        std::vector<std::uint8_t> value(8);
        for (int i = 0; i < 8; ++i) value[i] = static_cast<std::uint8_t>(filetime >> (8 * i));
        return DocumentsProperty(id, 0x0040, value);
    };
    writer::OutMessage message;
    message.properties = {time_property(0x0E06, testing::FileTimeOf(2022, 2, 1, 9, 25)),
                          time_property(0x0039, testing::FileTimeOf(2022, 2, 1, 9, 20))};
    for (const auto& c : cases) {
        testing::ScopedTz tz(c.tz);
        EXPECT_EQ(FormatItemText(message), "\xEF\xBB\xBF" "Sent:\t" + std::string(c.sent) + "\r\n\r\n") << c.tz;
    }
}

// The documents cannot hold attachments: their names are a header line, as
// a mail client's "save as" writes it; hidden ones (an HTML body's
// pictures) are left out.
TEST(ItemDocuments, TheAttachmentsNamesAreAHeaderLine) {
    writer::OutMessage message;
    const std::string html = "<html><body>body<img src=\"cid:image002.png@01D7\"></body></html>";
    message.properties = {DocumentsText(0x0037, "Tea"), DocumentsText(0x1000, "body"),
                          DocumentsProperty(0x1013, 0x0102, {html.begin(), html.end()})};
    const auto attach = [&message](std::vector<writer::OutProperty> properties) {
        message.attachments.emplace_back();
        message.attachments.back().properties = std::move(properties);
        return &message.attachments.back();
    };
    attach({DocumentsText(0x3707, "R\xC3\xA9sum\xC3\xA9 2024.pdf"), DocumentsText(0x3704, "RESUME~1.PDF")});
    attach({DocumentsText(0x3704, "a.txt")});
    attach({DocumentsText(0x3707, "image001.png"), DocumentsProperty(0x7FFE, 0x000B, {1, 0})});
    attach({DocumentsText(0x3001, "Shown name")});
    attach({DocumentsText(0x3707, "image002.png"), DocumentsText(0x3712, "image002.png@01D7")});
    attach({DocumentsText(0x3707, "logo.png"), DocumentsText(0x3712, "logo.png")});  // named by no link
    attach({})->embedded = std::make_unique<writer::OutMessage>();
    message.attachments.back().embedded->properties = {DocumentsText(0x0037, "Inner")};
    attach({});  // nothing to name it by

    const std::string line = "Attachments:\tR\xC3\xA9sum\xC3\xA9 2024.pdf; a.txt; Shown name; logo.png; Inner\r\n";
    EXPECT_NE(FormatItemText(message).find("Subject:\tTea\r\n" + line), std::string::npos) << FormatItemText(message);
    testing::ScratchFolder scratch;
    std::ofstream(scratch.Path() / "1.rtf", std::ios::binary) << FormatItemRtf(message);
    EXPECT_NE(DocumentsSqueezed(DocumentsReadBack(scratch.Path() / "1.rtf"))
                  .find("Attachments: R\xC3\xA9sum\xC3\xA9 2024.pdf; a.txt; Shown name; logo.png; Inner body"),
              std::string::npos);
    EXPECT_NE(FormatItemHtml(message).find("R&#233;sum&#233; 2024.pdf; a.txt; Shown name; logo.png; Inner</td>"),
              std::string::npos);
    message.attachments.clear();
    EXPECT_EQ(FormatItemText(message).find("Attachments"), std::string::npos);
}

// A saved HTML file stands alone: the pictures its body shows by "cid:"
// links to attachments are in the page, as a browser can show them; the
// picture sources are read back by Python's html.parser and base64.
TEST(ItemDocuments, AnHtmlFileCarriesThePicturesItsBodyShows) {
    testing::ScratchFolder scratch;
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0xFF, 7};
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    {
        std::ofstream(scratch.Path() / "photo.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    writer::OutMessage message;
    const std::string html =
        "<html><body><img src=\"CID:Logo@01D7\"><img src='cid:photo'><img src=\"cid:photo2\">"
        "<img src=\"cid:notes\"><img src=\"cid:gone\"></body></html>";
    message.properties = {DocumentsText(0x0037, "Pictures"), DocumentsProperty(0x1013, 0x0102, {html.begin(), html.end()})};
    const auto attach = [&message](std::vector<writer::OutProperty> properties) {
        message.attachments.emplace_back();
        message.attachments.back().properties = std::move(properties);
    };
    // By its MIME tag, its content id in angle brackets and another case.
    attach({DocumentsText(0x3712, "<logo@01d7>"), DocumentsText(0x370E, "image/png"), DocumentsProperty(0x3701, 0x0102, png)});
    // By its file name, its data in a value file; "cid:photo" is not "cid:photo2".
    writer::OutProperty photo_data = DocumentsProperty(0x3701, 0x0102, {});
    photo_data.value.file = scratch.Path() / "photo.bin";
    attach({DocumentsText(0x3712, "photo"), DocumentsText(0x3707, "Photo.JPG"), std::move(photo_data)});
    // Not a picture: its link stays.
    attach({DocumentsText(0x3712, "notes"), DocumentsText(0x3707, "notes.txt"), DocumentsProperty(0x3701, 0x0102, {'h', 'i'})});

    std::ofstream(scratch.Path() / "1.html", std::ios::binary) << FormatItemHtml(message);
    const testing::ProgramRun run = RunProgram(
        {"/usr/bin/python3", "-c",
         "import base64,html.parser,sys\n"
         "class P(html.parser.HTMLParser):\n"
         "  def handle_starttag(self, tag, attrs):\n"
         "    src = dict(attrs).get('src', '')\n"
         "    if tag != 'img': return\n"
         "    if src.startswith('data:'):\n"
         "      head, data = src.split(',', 1)\n"
         "      print(head, base64.b64decode(data, validate=True).hex())\n"
         "    else: print(src)\n"
         "P().feed(open(sys.argv[1], encoding='utf-8').read())\n",
         (scratch.Path() / "1.html").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "data:image/png;base64 89504e470d0a1a0a00ff07\n"
              "data:image/jpeg;base64 ffd8ffe0010203\n"
              "cid:photo2\ncid:notes\ncid:gone\n");
}

// An HTML page reads the bytes of only the pictures it may show: an item
// whose page links nothing by "cid:" has none decoded, and one that does
// has its pictures with content ids decoded (a document with a content id
// stays encoded), and the pictures it links are in the page.
TEST(ItemDocuments, AnHtmlPageDecodesOnlyThePicturesItMayShow) {
    const auto mime = [](const std::string& html) {
        return "From: a@example.com\r\nSubject: Pictures\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n"
               "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n"
               "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "iVBORw0KGgo=\r\n"
               "--r\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-ID: <doc@x>\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--r--\r\n";
    };
    const auto data_sizes = [](const writer::OutMessage& message) {
        std::string sizes;
        for (const writer::OutAttachment& attachment : message.attachments) {
            for (const writer::OutProperty& property : attachment.properties) {
                if (!property.name && property.id == 0x3701) sizes += std::to_string(property.value.bytes.size()) + " ";
            }
        }
        return sizes;
    };
    const std::string linking = mime("<html><body><img src=\"CID:logo@x\"><a href=\"cid:doc@x\">a</a></body></html>");
    const std::string plain = mime("<html><body>no pictures: cid is a word, c:id a path</body></html>");

    EXPECT_EQ(data_sizes(BuildItemMessage(linking, nullptr, nullptr, AttachmentContents::kAll)), "8 5 ");
    EXPECT_EQ(data_sizes(BuildItemMessage(linking, nullptr, nullptr, AttachmentContents::kPicturesWithContentId)), "8 0 ");
    EXPECT_EQ(data_sizes(BuildItemMessage(linking, nullptr, nullptr, AttachmentContents::kNone)), "0 0 ");

    EXPECT_TRUE(ItemHtmlLinksContentIds(BuildItemMessage(linking, nullptr, nullptr, AttachmentContents::kNone)));
    EXPECT_FALSE(ItemHtmlLinksContentIds(BuildItemMessage(plain, nullptr, nullptr, AttachmentContents::kNone)));
    EXPECT_FALSE(ItemHtmlLinksContentIds(writer::OutMessage{}));

    const std::string page =
        FormatItemHtml(BuildItemMessage(linking, nullptr, nullptr, AttachmentContents::kPicturesWithContentId));
    EXPECT_NE(page.find("<img src=\"data:image/png;base64,iVBORw0KGgo=\">"), std::string::npos) << page;
    EXPECT_NE(page.find("href=\"cid:doc@x\""), std::string::npos) << page;
    // Built with every attachment's bytes, the page is the same.
    EXPECT_EQ(page, FormatItemHtml(BuildItemMessage(linking, nullptr, nullptr, AttachmentContents::kAll)));
}

// ---------------------------------------------------------------------------
// The engine program's documents of each kind of item.

// An item of a kind: its job file's type and item text, and what its
// documents must show (squeezed).
struct DocumentsKindCase {
    const char* kind;
    const char* item_text;
    std::vector<std::string> expected;
};

const std::vector<DocumentsKindCase> kDocumentsKinds = {
    {"CONTACT",
     "<ITEM>FULL NAME : Zo\xC3\xAB M\xC3\xBCller</ITEM>\r\n<ITEM>EMAIL1 EMAIL ADDRESS : zoe@example.com</ITEM>\r\n"
     "<ITEM>BUSINESS ADDRESS : 1 Main St\r\nSpringfield</ITEM>\r\n<ITEM>BIRTHDAY : 129446895000000000</ITEM>\r\n",
     {"FULL NAME: Zo\xC3\xAB M\xC3\xBCller", "EMAIL1 EMAIL ADDRESS: zoe@example.com",
      "BUSINESS ADDRESS: 1 Main St Springfield", "BIRTHDAY: Tue 03/15/2011 07:05 PM"}},
    {"CONTACT",  // a distribution list: its members are lines of the same text
     "<ITEM>DISPLAY NAME : Team \xE2\x82\xAC</ITEM>\r\n"
     "<ITEM>CONTACT DL ITEM : Ann TYPE : SMTP EMAIL ID : ann@example.com</ITEM>\r\n",
     {"DISPLAY NAME: Team \xE2\x82\xAC", "CONTACT DL ITEM: Ann TYPE : SMTP EMAIL ID : ann@example.com"}},
    {"TASK",
     "<ITEM>START DATE : 129446895000000000</ITEM>\r\n<ITEM>STATUS : In Progress</ITEM>\r\n"
     "<ITEM>PERCENT COMPLETE : 50</ITEM>\r\n<ITEM>OWNER : J\xC3\xB6rg</ITEM>\r\n",
     {"START DATE: Tue 03/15/2011 07:05 PM", "STATUS: In Progress", "PERCENT COMPLETE: 50", "OWNER: J\xC3\xB6rg"}},
    {"JOURNAL",
     "<ITEM>START TIME : 129446895000000000</ITEM>\r\n<ITEM>JOURNAL TYPE : Phone call \xE2\x98\x8E</ITEM>\r\n",
     {"START TIME: Tue 03/15/2011 07:05 PM", "JOURNAL TYPE: Phone call \xE2\x98\x8E"}},
    {"CALENDER",
     "<ITEM>START TIME : 129446895000000000</ITEM>\r\n<ITEM>END TIME : 129446931000000000</ITEM>\r\n"
     "<ITEM>LOCATION : Caf\xC3\xA9 {corner}</ITEM>\r\n<ITEM>a line without a label</ITEM>\r\n",
     {"START TIME: Tue 03/15/2011 07:05 PM", "END TIME: Tue 03/15/2011 08:05 PM", "LOCATION: Caf\xC3\xA9 {corner}",
      "a line without a label"}},
};

TEST(ItemDocuments, EveryKindOfItemCarriesItsFieldsThenItsBodyInTxtRtfAndDoc) {
    testing::ScratchFolder scratch;
    const fs::path work = scratch.Path() / "work", out = scratch.Path() / "out";
    fs::create_directories(work);
    fs::create_directories(out);
    std::ofstream(work / "EmlFile.Eml", std::ios::binary)
        << "From: Ann <ann@example.com>\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nThe notes \xC3\xA4\r\n";
    CPstEngineClient client(PSTR_ENGINE_PROGRAM);
    ASSERT_TRUE(client.Start(out.string(), ""));
    int n = 0;
    for (const DocumentsKindCase& kind : kDocumentsKinds) {
        ++n;
        const std::string job = std::string(kind.kind) + "\r\nNO\r\n0\r\nIPM.Item<SUBJECT>Gr\xC3\xBC\xC3\x9F" "e\r\n0\r\n0\r\n1\r\n" +
                                kind.item_text;
        testing::WriteAllBytes(work / "11comtextjj.t", Utf8ToUtf16Le(job));
        for (const auto& [extension, type] : {std::pair{".txt", engine_item_type::kText},
                                              std::pair{".rtf", engine_item_type::kRtf},
                                              std::pair{".doc", engine_item_type::kDoc}}) {
            const fs::path target = out / (std::to_string(n) + extension);
            ASSERT_TRUE(client.SendItem(work.string(), target.string(), type)) << kind.kind << extension;
            const std::string text = DocumentsSqueezed(DocumentsReadBack(target));
            const std::string where = std::string(kind.kind) + " " + extension + ":\n" + text;
            const std::size_t subject = text.find("Subject: Gr\xC3\xBC\xC3\x9F" "e");
            const std::size_t body = text.find("The notes \xC3\xA4");
            EXPECT_NE(subject, std::string::npos) << where;
            EXPECT_NE(body, std::string::npos) << where;
            for (const std::string& expected : kind.expected) {
                const std::size_t at = text.find(expected);
                EXPECT_NE(at, std::string::npos) << "lacks " << expected << " in " << where;
                // Header lines, then the fields, then the body.
                if (at != std::string::npos) {
                    EXPECT_LT(subject, at) << expected << " in " << where;
                    EXPECT_LT(at, body) << expected << " in " << where;
                }
            }
        }
    }
    // Mail has no item text: its documents hold no field lines.
    testing::WriteAllBytes(work / "11comtextjj.t", Utf8ToUtf16Le("EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>s\r\n0\r\n0\r\n1\r\n"));
    ASSERT_TRUE(client.SendItem(work.string(), (out / "mail.txt").string(), engine_item_type::kText));
    EXPECT_EQ(DocumentsFileText(out / "mail.txt"),
              "\xEF\xBB\xBF" "From:\tAnn\r\nSubject:\ts\r\n\r\nThe notes \xC3\xA4\r\n");
}

// A sample file saved through the save pipeline and the engine program as
// type (txt, rtf, doc), once per test program: the folder it was saved to.
fs::path DocumentsSavedFixture(const std::string& fixture, const std::string& type) {
    static testing::ScratchFolder scratch;
    static std::map<std::string, fs::path> saved;
    const std::string key = fixture + "." + type;
    if (const auto found = saved.find(key); found != saved.end()) return found->second;
    const fs::path folder = scratch.Path() / key;
    fs::create_directories(folder);
    const auto run =
        RunProgram({PSTR_SCAN_DUMP, "--save", type, folder.string(), testing::FixturePath(fixture).string()});
    // Only the items the listing showed as unreadable fail (scan_dump then
    // ends with 1).
    std::size_t unreadable = 0;
    for (std::size_t at = run.out.find("\nUNREADABLE\t"); at != std::string::npos;
         at = run.out.find("\nUNREADABLE\t", at + 1)) {
        ++unreadable;
    }
    EXPECT_EQ(run.exit_code, unreadable == 0 ? 0 : 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\tFAILED\t" + std::to_string(unreadable) + "\n"), std::string::npos) << run.out;
    return saved[key] = folder;
}

// The files of one folder of a saved sample file, read back, squeezed and joined.
std::string DocumentsOfFixtureFolder(const std::string& fixture, const std::string& type, const std::string& folder_name) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(DocumentsSavedFixture(fixture, type))) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() == folder_name) files.push_back(entry.path());
    }
    EXPECT_FALSE(files.empty()) << fixture << " " << type << " " << folder_name;
    return DocumentsSqueezed(DocumentsReadBackAll(files));
}

TEST(ItemDocuments, TheSampleFilesContactListAndCalendarItemCarryTheirFields) {
    const struct {
        const char* folder;
        std::vector<std::string> expected;
    } folders[] = {
        {"Contacts",
         {"contact name 1", "EMAIL1 EMAIL ADDRESS: contact1@rjohnson.id.au", "GIVEN NAME: contact", "INITIALS: c.n.1.",
          "test dist list", "dist name 2 TYPE : SMTP EMAIL ID : dist2@rjohnson.id.au"}},
        {"Calendar", {"START TIME: Tue 08/02/2016 03:00 PM"}},
    };
    for (const std::string type : {"txt", "rtf", "doc"}) {
        for (const auto& folder : folders) {
            const std::string texts = DocumentsOfFixtureFolder("unicode-dist-list.pst", type, folder.folder);
            for (const std::string& expected : folder.expected) {
                EXPECT_NE(texts.find(expected), std::string::npos)
                    << type << " " << folder.folder << " lacks " << expected << ":\n" << texts;
            }
        }
    }
}

// The server's offline store keeps many mails with an HTML body only: their
// TXT and RTF files show its text.
TEST(ItemDocuments, TheSampleFilesMailWithOnlyAnHtmlBodyKeepsItsText) {
    for (const std::string type : {"txt", "rtf"}) {
        for (const char* folder : {"Inbox", "Sent Items"}) {
            const std::string texts = DocumentsOfFixtureFolder("unicode-exchange.ost", type, folder);
            EXPECT_NE(texts.find("Subject: newsletter copy Celebrating 10,000 customers"), std::string::npos)
                << type << " " << folder << ":\n" << texts;
        }
    }
}

}  // namespace
}  // namespace pst::engine_process
