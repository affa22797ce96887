// The body pane's page: HTML bodies with inlined pictures, text bodies as
// escaped text, the content policy in front of everything, and the
// navigation verdicts.
#include "app/logic/item_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"

namespace pst {
namespace {

// A multipart/related message with a quoted-printable ISO-8859-1 HTML body. The body refers to an
// attached image by Content-ID, in upper-case "CID:" form, and to a remote address.
constexpr const char* kRelatedMessage =
    "From: a@example.com\r\n"
    "Subject: pictures\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/html; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "<html><body><p>Caf=E9</p><img src=3D\"CID:logo@x\"><img src=3D\"http://127.0.0.1:9/t.png\"></body></html>\r\n"
    "--b1\r\n"
    "Content-Type: image/png\r\n"
    "Content-ID: <logo@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw==\r\n"
    "--b1--\r\n";

TEST(ItemPage, HtmlBodyComesInUtf8WithItsPicturesInlined) {
    // The page must carry the body converted to UTF-8 and the image as a data URI in place of the
    // cid reference, with no "CID:" left.
    const std::optional<std::string> page = ItemPageFromMessage(kRelatedMessage);
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("Caf\xC3\xA9"), std::string::npos) << *page;
    EXPECT_NE(page->find("src=\"data:image/png;base64,iVBORw==\""), std::string::npos) << *page;
    EXPECT_EQ(page->find("CID:"), std::string::npos);
    // Remote addresses are left for the content policy to refuse.
    EXPECT_NE(page->find("http://127.0.0.1:9/t.png"), std::string::npos);
}

TEST(ItemPage, ALinkToAnotherIdThatStartsLikeAPicturesIdKeepsItsLink) {
    std::string message = kRelatedMessage;
    const std::string link = "<img src=3D\"CID:logo@x\">";
    message.replace(message.find(link), link.size(), "<img src=3D\"cid:logo@x.big\"><img src=3D\"cid:logo@x\">");
    const std::optional<std::string> page = ItemPageFromMessage(message);
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("src=\"cid:logo@x.big\""), std::string::npos) << *page;
    EXPECT_NE(page->find("src=\"data:image/png;base64,iVBORw==\""), std::string::npos) << *page;
}

TEST(ItemPage, TextBodyIsEscapedIntoPreformattedText) {
    const std::optional<std::string> page = ItemPageFromMessage(
        "Subject: t\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n<script>alert(1)</script> & more\r\n");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"), std::string::npos) << *page;
    EXPECT_EQ(page->find("<script>"), std::string::npos);
}

TEST(ItemPage, MessagesWithoutABodyOrUnreadableFilesGiveNothing) {
    // A message whose only part is an image gives no page, and so does a path that cannot be read.
    EXPECT_FALSE(ItemPageFromMessage("Subject: x\r\nContent-Type: image/png\r\n\r\nAAAA\r\n"));
    EXPECT_FALSE(ReadItemPage("/nonexistent/folder/x.mht"));
}

TEST(ItemPage, HtmlFilesAreReadAsTheyAre) {
    testing::ScratchFolder folder;
    const std::filesystem::path html = folder.Path() / "body.html";
    std::ofstream(html) << "<p>rtf as html</p>";
    // ReadItemPage returns an HTML file's contents unchanged.
    EXPECT_EQ(ReadItemPage(html), std::optional<std::string>("<p>rtf as html</p>"));
}

TEST(ItemPage, ContentPolicyGoesFirstAndRefusesScriptsAndRemoteLoads) {
    const std::string page = WithContentPolicy("<html><head><script>x()</script></head></html>");
    // The policy meta tag must be at offset 0, ahead of any content, including a script in the
    // head.
    EXPECT_EQ(page.rfind("<meta http-equiv=\"Content-Security-Policy\"", 0), 0u);
    EXPECT_LT(page.find("Content-Security-Policy"), page.find("<script>"));
    const std::string policy = kItemPageContentPolicy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    // No source of scripts: neither inline code nor any address.
    EXPECT_NE(policy.find("script-src 'unsafe-eval';"), std::string::npos);
    // "style-src " is 10 characters long, so the first 'unsafe-inline' must be the one inside
    // style-src.
    EXPECT_EQ(policy.find("'unsafe-inline'"), policy.find("style-src 'unsafe-inline'") + 10);
    // No scheme, 'self' or wildcard may appear, so no address can serve as a source of anything.
    EXPECT_EQ(policy.find("http"), std::string::npos);
    EXPECT_EQ(policy.find("'self'"), std::string::npos);
    EXPECT_EQ(policy.find('*'), std::string::npos);
}

TEST(ItemPage, OnlyThePageItselfMayBeNavigatedTo) {
    const std::string page = "file:///tmp/w/item.html";
    struct Case {
        const char* url;
        PageRequest verdict;
    };
    // Only the page's own address, with or without a fragment, and about:blank are allowed. A
    // longer path that starts with the page address is blocked, and so are other files, http(s),
    // javascript and data URLs, and the empty URL.
    const Case cases[] = {
        {"file:///tmp/w/item.html", PageRequest::kAllow},
        {"file:///tmp/w/item.html#top", PageRequest::kAllow},
        {"about:blank", PageRequest::kAllow},
        {"http://example.com/", PageRequest::kBlock},
        {"https://127.0.0.1:8080/track.gif", PageRequest::kBlock},
        {"file:///etc/passwd", PageRequest::kBlock},
        {"file:///tmp/w/item.html.evil", PageRequest::kBlock},
        {"javascript:alert(1)", PageRequest::kBlock},
        {"data:text/html,<script>1</script>", PageRequest::kBlock},
        {"", PageRequest::kBlock},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyPageRequest(c.url, page), c.verdict) << c.url;
    // An empty page address must not make an empty request match and pass.
    EXPECT_EQ(ClassifyPageRequest("", ""), PageRequest::kBlock);
}

}  // namespace
}  // namespace pst
