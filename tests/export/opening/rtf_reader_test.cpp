/*
 * Tests ReadRtf, which turns RTF into an origin (plain RTF, encapsulated HTML or encapsulated
 * text), a plain text, an HTML page and a complete flag, and also tests PlainTextToHtml. A
 * parameterized table of plain-RTF cases checks the rendered text and the complete flag for code
 * pages, font charsets, Unicode escapes with their fallback counts, skipped destinations,
 * truncation and deep nesting. Every case also checks a bound on output size. The remaining tests
 * cover the HTML made for plain RTF, de-encapsulation of HTML and of text, where encapsulation
 * marks count, truncated and prefix inputs, and inputs built to inflate the output.
 */
#include "export/opening/rtf_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pst {
namespace {

// RTF that carries no other body: the plain text it renders to.
struct TextCase {
    const char* name;
    std::string rtf;
    std::string text;
    // Whether the reader must report the document as read to its end.
    bool complete;
};

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    // The reserve makes the 100000- and 200000-fold repeats one allocation each.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const TextCase kTextCases[] = {
    {"paragraphs", "{\\rtf1\\ansi hello world\\par second\\par}", "hello world\r\nsecond\r\n", true},
    {"line_breaks_in_the_source_are_not_text", "{\\rtf1 one\r\ntwo\n three}", "onetwo three", true},
    {"document_code_page", "{\\rtf1\\ansi\\ansicpg1251 \\'e0\\'e1 \\'c0}", "\u0430\u0431 \u0410", true},
    {"default_code_page_is_windows_1252", "{\\rtf1\\ansi caf\\'e9 \\'80\\'99}", "caf\u00e9 \u20ac\u2122", true},
    {"font_charsets",
     "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 "
     "Arial Cyr;}{\\f2\\fnil\\fcharset128 MS Gothic;}{\\f3\\fnil\\fcharset238 CE;}}"
     "\\f1\\'c0\\f0\\'c0\\f2\\'82\\'a0\\f3\\'b9{\\f1\\'c1}\\'b9}",
     "\u0410\u00c0\u3042\u0105\u0411\u0105", true},
    {"default_font_charset", "{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0 A;}{\\f1\\fcharset161 G;}}\\'e1{\\plain\\'e1}}",
     "\u03b1\u03b1", true},
    {"cpg_in_font_table", "{\\rtf1\\ansi{\\fonttbl{\\f0\\cpg1255 H;}}\\f0\\'e0}", "\u05d0", true},
    {"dbcs_split_by_format_words", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}", "\u3042\u3044", true},
    {"unicode_with_fallback", "{\\rtf1\\uc1\\u8364?\\u-10179?\\u-8704?x}", "\u20ac\U0001F600x", true},
    {"unicode_fallback_of_two_hex_bytes", "{\\rtf1\\uc2\\u12354\\'82\\'a0 end}", "\u3042 end", true},
    {"unicode_without_fallback", "{\\rtf1\\uc0\\u233 e}", "\u00e9e", true},
    {"fallback_count_is_scoped_to_its_group", "{\\rtf1{\\uc2 \\u233 xx}\\u233 yz}", "\u00e9\u00e9z", true},
    {"fallback_ends_at_a_group", "{\\rtf1\\uc3\\u233{x}y}", "\u00e9xy", true},
    {"lone_surrogate", "{\\rtf1\\u-10179?a\\u-8704?}", "\ufffda\ufffd", true},
    {"escapes_and_special_characters",
     "{\\rtf1 a\\\\b\\{c\\}d\\~e\\tab f\\line g\\lquote h\\rquote\\emdash\\bullet\\_\\-}",
     "a\\b{c}d\u00a0e\tf\r\ng\u2018h\u2019\u2014\u2022\u2011", true},
    {"backslash_before_a_line_break_is_a_paragraph", "{\\rtf1 a\\\r\nb}", "a\r\nb", true},
    {"nested_groups", "{\\rtf1 a{b{c{d}e}f}g}", "abcdefg", true},
    {"skipped_destinations",
     "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
     "{\\info{\\title T}{\\author A}}{\\*\\generator Gen;}{\\*\\unknownword hidden {nested}}"
     "{\\pict\\wmetafile8 0102}{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}text}",
     "linktext", true},
    {"encapsulated_markup_is_not_rtf_text", "{\\rtf1 a{\\*\\htmltag84 <b>}b{\\*\\mhtmltag4 <i>}c}", "abc", true},
    {"binary_data_is_skipped", "{\\rtf1 a\\bin3 {}\\b}", "ab", true},
    {"oversized_parameter", "{\\rtf1\\uc99999999999999999 \\u65 ABC}", "A", true},
    {"stray_closing_braces_after_the_document", "{\\rtf1 a}}}b", "a", true},
    {"truncated_text", "{\\rtf1\\ansi hello wor", "hello wor", false},
    {"truncated_hex_escape", "{\\rtf1 ab\\'4", "ab", false},
    {"truncated_binary", "{\\rtf1 ab\\bin100 xyz", "ab", false},
    {"truncated_after_backslash", "{\\rtf1 ab\\", "ab", false},
    {"broken_hex_escape", "{\\rtf1 a\\'zzb}", "azzb", false},
    {"broken_hex_escape_before_rtf", "{\\'\\rtf1 a}", "a", false},
    {"not_rtf_at_all", "plain words", "plain words", false},
    {"empty", "", "", false},
    {"hostile_nesting", "{\\rtf1 a" + Repeat("{", 100000) + "x" + Repeat("}", 100000) + "y}", "ay", false},
    {"nesting_never_closed", "{\\rtf1 a" + Repeat("{\\b ", 200000), "a", false},
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RtfTextCase : public ::testing::TestWithParam<TextCase> {};

TEST_P(RtfTextCase, RendersItsText) {
    const TextCase& c = GetParam();
    const RtfDocument doc = ReadRtf(c.rtf);
    EXPECT_EQ(doc.origin, RtfOrigin::kRtf);
    EXPECT_EQ(doc.text, c.text);
    EXPECT_EQ(doc.complete, c.complete);
    // Text plus HTML may be at most 24 times the input plus 64 KiB. The blow-up test below uses
    // the same bound.
    EXPECT_LE(doc.text.size() + doc.html.size(), c.rtf.size() * 24 + 64 * 1024);
}

// Test names come from the case names, which use only letters and underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, RtfTextCase, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns what lies between the first "<body>" and the last "</body>", skipping the six characters
// of "<body>". A missing body gives "(no body)" so a comparison fails visibly.
std::string HtmlBody(const std::string& page) {
    const auto start = page.find("<body>");
    const auto end = page.rfind("</body>");
    if (start == std::string::npos || end == std::string::npos || end < start) return "(no body)";
    return page.substr(start + 6, end - start - 6);
}

TEST(RtfReader, PlainRtfBecomesParagraphsWithFormats) {
    const RtfDocument doc = ReadRtf("{\\rtf1 a{\\b b{\\i c}d}e\\par\\par{\\ul x\\ulnone y}\\line<&>\\b\\b0\\i\\i0\\par}");
    // Each paragraph becomes its own <p>. Formats are reopened for each run, so nested bold and
    // italic show as separate <b> runs. An empty paragraph becomes <p><br></p>, \line becomes
    // <br>, and markup characters are escaped. \b\b0 with nothing between them adds no tags.
    EXPECT_EQ(HtmlBody(doc.html),
              "\r\n<p>a<b>b</b><b><i>c</i></b><b>d</b>e</p>\r\n"
              "<p><br></p>\r\n"
              "<p><u>x</u>y<br>&lt;&amp;&gt;</p>\r\n");
    EXPECT_EQ(doc.text, "abcde\r\n\r\nxy\r\n<&>\r\n");
    EXPECT_NE(doc.html.find("charset=\"utf-8\""), std::string::npos);
}

TEST(RtfReader, PlainResetsCharacterFormatsAndFont) {
    const RtfDocument doc =
        ReadRtf("{\\rtf1\\deff0{\\fonttbl{\\f0 A;}{\\f1\\fcharset204 C;}}\\f1\\b\\'c0\\plain\\'c0}");
    // \plain turns bold off and returns to the default font f0, which sets no charset. The second
    // \'c0 is therefore read in the document code page, giving À rather than the Cyrillic letter.
    EXPECT_EQ(doc.text, "\u0410\u00c0");
    EXPECT_EQ(HtmlBody(doc.html), "\r\n<p><b>\u0410</b>\u00c0</p>\r\n");
}

// An HTML page as an encapsulating writer stores it: markup in htmltag
// groups, text between them, RTF-only renderings inside \htmlrtf.
const char kEncapsulatedHtml[] =
    "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl\r\n"
    "{\\f0\\fswiss\\fcharset0 Arial;}\r\n"
    "{\\f1\\fmodern Courier New;}\r\n"
    "{\\f2\\fnil\\fcharset2 Symbol;}}\r\n"
    "{\\colortbl\\red0\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
    "\\uc1\\pard\\plain\\deftab360 \\f0\\fs24 \r\n"
    "{\\*\\htmltag19 <html>}\r\n"
    "{\\*\\htmltag34 <head>}\r\n"
    "{\\*\\htmltag161 <title>}\r\n"
    "{\\*\\htmltag241 T\\'e9st \\{1\\}}\r\n"
    "{\\*\\htmltag169 </title>}\r\n"
    "{\\*\\htmltag41 </head>}\r\n"
    "{\\*\\htmltag2 \\par }\r\n"
    "{\\*\\htmltag50 <body>}\\htmlrtf \\lang1033 \\htmlrtf0 \r\n"
    "{\\*\\htmltag64}\\htmlrtf {\\htmlrtf0 Caf\\'e9 {\\*\\htmltag84 &amp;}\\htmlrtf &\\htmlrtf0 "
    "{\\*\\htmltag84 &nbsp;}\\htmlrtf \\~\\htmlrtf0 cr\\u232\\'e8me\\tab x"
    "{\\*\\mhtmltag84 <img src=\"cid:a\">}{\\*\\htmltag84 <img src=\"a.png\">}"
    "{\\*\\htmltag244 <o:p>}{\\*\\htmltag252 </o:p>}\\htmlrtf\\par}\\htmlrtf0\r\n"
    "{\\*\\htmltag58 </body>}\r\n"
    "{\\*\\htmltag27 </html>}\r\n"
    "{\\*\\htmltag3 \\par }}";

TEST(RtfReader, DeEncapsulatesHtml) {
    const RtfDocument doc = ReadRtf(kEncapsulatedHtml);
    EXPECT_EQ(doc.origin, RtfOrigin::kHtml);
    EXPECT_TRUE(doc.complete);
    EXPECT_EQ(doc.html,
              "<html><head><title>T\u00e9st {1}</title></head>\r\n"
              "<body>Caf\u00e9 &amp;&nbsp;cr\u00e8me\tx<img src=\"a.png\"><o:p></o:p></body></html>\r\n");
    // The plain text is what the RTF itself shows, without the markup.
    EXPECT_EQ(doc.text, "Caf\u00e9 &\u00a0cr\u00e8me\tx\r\n");
}

TEST(RtfReader, HtmlrtfStateIsRestoredWhenAGroupCloses) {
    // Trace: \htmlrtf hides at the top. The group turns it off (X), the inner group turns it on (h
    // hidden), and closing restores off (X). Closing the outer group restores on (Y hidden), then
    // Z shows and W is hidden. The last tag gives "<>" from a hex escape and a Unicode escape
    // whose '?' fallback is dropped.
    const RtfDocument doc = ReadRtf("{\\rtf1\\ansi\\fromhtml1 \\htmlrtf {\\htmlrtf0 X{\\htmlrtf1 h}X}Y\\htmlrtf0 Z"
                                    "\\htmlrtf1 W\\htmlrtf0{\\*\\htmltag0 \\'3c\\u62?}}");
    EXPECT_EQ(doc.origin, RtfOrigin::kHtml);
    EXPECT_EQ(doc.html, "XXZ<>");
}

TEST(RtfReader, DeEncapsulatesText) {
    const RtfDocument doc = ReadRtf(
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\fromtext{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}"
        "{\\*\\generator Microsoft Exchange Server;}\\uc1\\pard\\plain\\f0 Line one \\'ef\\'f0\\'e8\\par"
        "\\htmlrtf{\\f0\\b rtf only}\\htmlrtf0 Line\\tab two & <three>\\par}");
    EXPECT_EQ(doc.origin, RtfOrigin::kText);
    EXPECT_TRUE(doc.complete);
    // The header destinations are skipped, and the \htmlrtf group ("rtf only") is left out of
    // text-made bodies. The bytes read in code page 1251 give the Cyrillic letters.
    EXPECT_EQ(doc.text, "Line one \u043f\u0440\u0438\r\nLine\ttwo & <three>\r\n");
    // The HTML of a text-made body is exactly PlainTextToHtml of its text, so & and <> come out
    // escaped.
    EXPECT_EQ(doc.html, PlainTextToHtml(doc.text));
    EXPECT_NE(doc.html.find("Line\ttwo &amp; &lt;three&gt;"), std::string::npos);
}

TEST(RtfReader, EncapsulationMarksCountOnlyInTheHeader) {
    // The same words deep in the body, or inside a group, are no marks.
    const RtfDocument late = ReadRtf("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\plain a\\par "
                                     "b\\par c\\par\\fromtext d}");
    // A \fromtext after the body has begun, one inside a group, and \fromhtml0 with a zero
    // parameter all leave the origin as plain RTF.
    EXPECT_EQ(late.origin, RtfOrigin::kRtf);
    EXPECT_EQ(ReadRtf("{\\rtf1{\\fromhtml1 x}y}").origin, RtfOrigin::kRtf);
    EXPECT_EQ(ReadRtf("{\\rtf1\\fromhtml0 x}").origin, RtfOrigin::kRtf);
    EXPECT_EQ(ReadRtf("{\\rtf1\\fromhtml1 x}").origin, RtfOrigin::kHtml);
}

TEST(RtfReader, TruncatedEncapsulatedHtmlKeepsWhatWasRead) {
    const std::string whole = kEncapsulatedHtml;
    // The cut falls right after the &nbsp; tag group and its \htmlrtf rendering, so the HTML ends
    // there and no closing tags are added.
    const std::string cut = whole.substr(0, whole.find("cr\\u232"));
    const RtfDocument doc = ReadRtf(cut);
    EXPECT_EQ(doc.origin, RtfOrigin::kHtml);
    EXPECT_FALSE(doc.complete);
    EXPECT_EQ(doc.html, "<html><head><title>T\u00e9st {1}</title></head>\r\n<body>Caf\u00e9 &amp;&nbsp;");
}

// Every prefix of a document reads without fault, and only the whole one
// counts as complete.
TEST(RtfReader, EveryPrefixReads) {
    const std::string whole = kEncapsulatedHtml;
    // n runs from the empty string to one byte short of the whole. Each proper prefix must read as
    // incomplete and never give more HTML than the whole input's size.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const RtfDocument doc = ReadRtf(std::string_view(whole).substr(0, n));
        EXPECT_FALSE(doc.complete) << n;
        EXPECT_LE(doc.html.size(), whole.size()) << n;
    }
    EXPECT_TRUE(ReadRtf(whole).complete);
}

// Inputs built to make much output from little stay within the bound.
TEST(RtfReader, OutputStaysWithinASmallMultipleOfTheInput) {
    const std::string bodies[] = {
        Repeat("\\\n", 50000), Repeat("&", 50000), Repeat("{\\b a}{\\i a}", 20000), Repeat("\\u60?", 20000),
        Repeat("\\'e0", 20000), Repeat("\\line", 20000), Repeat("\\par", 20000),
    };
    for (const std::string& body : bodies) {
        // Every body is read as plain RTF, inside an htmltag group that never closes, and as
        // text-made RTF.
        for (const char* header : {"{\\rtf1 ", "{\\rtf1\\fromhtml1 {\\*\\htmltag0 ", "{\\rtf1\\fromtext "}) {
            const std::string rtf = header + body;
            const RtfDocument doc = ReadRtf(rtf);
            EXPECT_LE(doc.html.size() + doc.text.size(), rtf.size() * 24 + 64 * 1024) << header;
        }
    }
}

TEST(RtfReader, PlainTextToHtmlEscapes) {
    // The text is escaped for <, >, & and ", while CR LF and runs of spaces are kept as they are.
    // It is wrapped in a pre-wrap div under a UTF-8 meta tag.
    EXPECT_EQ(PlainTextToHtml("a<b>&\"c\"\r\n  d"),
              "<html><head><meta charset=\"utf-8\"></head><body><div style=\"white-space:pre-wrap\">"
              "a&lt;b&gt;&amp;&quot;c&quot;\r\n  d</div></body></html>\r\n");
}

}  // namespace
}  // namespace pst
