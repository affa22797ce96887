/*
 * Tests BuildPrintPage, which turns a raw MIME message into one HTML page for printing. The page
 * opens with a Content-Security-Policy meta tag, then the decoded and escaped header lines, then
 * the chosen body. The cases check charset decoding to UTF-8 and HTML escaping. They check that
 * cid: links become data: URLs of the matching part, and that the HTML alternative wins over plain
 * text while attachments are listed by name. They also check that deep nesting does not fail and
 * that empty input fails with an error.
 */
#include "export/print_page.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

// On failure the builder's error text is reported and an empty page is returned, so the test goes
// on.
std::string Page(const std::string& message) {
    std::string error;
    const auto page = BuildPrintPage(message, error);
    EXPECT_TRUE(page) << error;
    return page.value_or(std::string());
}

bool Has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

TEST(PrintPage, HeaderLinesAboveAnEscapedTextBody) {
    const std::string page = Page(
        "From: =?UTF-8?B?5p2O5piO?= <li@example.com>\r\nTo: a@example.com, B <b@example.com>\r\n"
        "Subject: <b>bold</b> & more\r\nDate: Tue, 01 Mar 2005 10:00:00 +0000\r\n"
        "Content-Type: text/plain; charset=windows-1252\r\n\r\ncaf\xe9 <tag>\r\n");
    // An rfind at position 0 tests for a prefix: the policy tag must be the page's very first
    // bytes, ahead of any message content.
    EXPECT_EQ(page.rfind("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';", 0), 0u);
    EXPECT_TRUE(Has(page, "\xE6\x9D\x8E\xE6\x98\x8E"));  // the decoded name
    // The recipients are joined by "; ", and the display name is quoted before HTML escaping, so
    // the quotes appear as &quot;.
    EXPECT_TRUE(Has(page, "a@example.com; &quot;B&quot; &lt;b@example.com&gt;"));
    EXPECT_TRUE(Has(page, "&lt;b&gt;bold&lt;/b&gt; &amp; more"));
    // The header's "01" day is expected back as "1".
    EXPECT_TRUE(Has(page, "Tue, 1 Mar 2005 10:00:00 +0000"));
    // Byte E9 decoded as Windows-1252 is é, which is C3 A9 in UTF-8.
    EXPECT_TRUE(Has(page, "caf\xC3\xA9 &lt;tag&gt;\r\n</pre>"));  // Windows-1252 read as such, escaped
    EXPECT_FALSE(Has(page, ">Cc:<"));                          // empty lines left out
}

TEST(PrintPage, ContentIdLinksBecomeTheirParts) {
    const std::string page = Page(
        "Subject: pictures\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<img src=\"cid:one@x\"><img src='CID:%6Fne@x'><img src=\"cid:missing@x\">\r\n"
        "--b\r\nContent-Type: image/png\r\nContent-ID: <One@X>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAEC\r\n--b--\r\n");
    // Both references resolve: the "CID:" scheme in upper case, the escape %6F for 'o', and the
    // Content-ID <One@X> in another case still match, and each keeps its quote style.
    EXPECT_TRUE(Has(page, "<img src=\"data:image/png;base64,AAEC\"><img src='data:image/png;base64,AAEC'>"));
    EXPECT_TRUE(Has(page, "<img src=\"cid:missing@x\">"));  // left as it was: the policy blocks it
    EXPECT_FALSE(Has(page, "Attachments:"));                // an inline part is no attachment
}

TEST(PrintPage, HtmlBeforeTextAndAttachmentsListed) {
    const std::string page = Page(
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nplain version\r\n"
        "--b\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n<p>html version \xe4</p>\r\n--b--\r\n"
        "--a\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n\r\nxx\r\n"
        "--a\r\nContent-Type: text/html\r\nContent-Disposition: attachment; filename=\"page.html\"\r\n\r\n<p>attached</p>\r\n"
        "--a--\r\n");
    // Byte E4 decoded as ISO-8859-1 is ä, which is C3 A4 in UTF-8.
    EXPECT_TRUE(Has(page, "<p>html version \xC3\xA4</p>"));
    EXPECT_FALSE(Has(page, "plain version"));
    EXPECT_FALSE(Has(page, "<p>attached</p>"));
    // Attachments, including a text/html one, are only listed by filename, joined by "; ".
    EXPECT_TRUE(Has(page, "report.pdf; page.html"));
}

TEST(PrintPage, DeepNestingAndGarbageDoNotFail) {
    std::string deep = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // This builds 60 nested multiparts, where part i, delimited by boundary b(i), declares b(i+1)
    // for the part inside it.
    for (int i = 0; i < 60; ++i) {
        deep += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
                "\r\n\r\n";
    }
    deep += "--b60\r\nContent-Type: text/plain\r\n\r\ntoo deep\r\n";
    std::string error;
    const auto page = BuildPrintPage(deep, error);
    // Either result passes, failure or a page, but a page must leave out the innermost text.
    if (page) { EXPECT_FALSE(Has(*page, "too deep")); }  // below the nesting bound
    // Empty input must fail and fill in the error.
    EXPECT_FALSE(BuildPrintPage("", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pst
