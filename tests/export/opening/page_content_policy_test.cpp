// The content policy every page made from an item carries: what it refuses,
// and where it goes into a saved page without changing the page.
#include "export/opening/page_content_policy.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(PageContentPolicy, RefusesScriptsAndEveryLoadFromOutsideThePage) {
    const std::string policy = PageContentPolicy();
    EXPECT_TRUE(policy.starts_with("default-src 'none'; ")) << policy;
    EXPECT_EQ(policy.find("script-src"), std::string::npos);
    EXPECT_EQ(policy.find("http"), std::string::npos);
    EXPECT_EQ(policy.find("'self'"), std::string::npos);
    EXPECT_EQ(policy.find('*'), std::string::npos);
    EXPECT_NE(policy.find("form-action 'none'"), std::string::npos);
    EXPECT_NE(policy.find("base-uri 'none'"), std::string::npos);
    // The preview's own calls into the page need eval, and only that.
    EXPECT_NE(PageContentPolicy("'unsafe-eval'").find("; script-src 'unsafe-eval'; "), std::string::npos);
    EXPECT_EQ(PageContentPolicyMeta(), "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">");
}

TEST(PageContentPolicy, GoesFirstInASavedPageWhichOtherwiseStaysAsItWas) {
    const std::string meta = PageContentPolicyMeta();
    const struct {
        std::string page;
        std::size_t at;  // where the element goes
    } cases[] = {
        {"<html><head><script>alert(1)</script></head><body><img src=\"http://x/y.png\"></body></html>", 0},
        {"<script>first()</script><html><head></head></html>", 0},
        {"<!DOCTYPE html>\r\n<html><head><title>t</title></head></html>", 15},
        {"\xEF\xBB\xBF<!doctype html><p>x</p>", 18},
        {"\xEF\xBB\xBF<p>x</p>", 3},
        {"  \r\n<!DocType html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><p>x", 54},
        {"<!DOCTYPE html", 0},  // never closed: no declaration to keep first
        {"", 0},
    };
    for (const auto& c : cases) {
        const std::string out = WithPageContentPolicy(c.page);
        EXPECT_EQ(out.find(meta), c.at) << c.page;
        EXPECT_EQ(out.substr(0, c.at) + out.substr(c.at + meta.size()), c.page);
    }
}

// The policy governs loads, not navigation: a meta refresh in any of the
// spellings HTML reads goes inert (and the other pragmas with it), while
// the page's content type and content policies stay, as does every other
// element and text.
TEST(PageContentPolicy, MetaElementsThatNavigateAreMadeInert) {
    const struct {
        std::string page;
        std::string inert;
    } cases[] = {
        {"<meta http-equiv=\"refresh\" content=\"0;url=http://x/\">",
         "<meta data-inert-http-equiv=\"refresh\" content=\"0;url=http://x/\">"},
        {"<HEAD><META HTTP-EQUIV=Refresh CONTENT='5; URL=http://x/'></HEAD>",
         "<HEAD><META data-inert-HTTP-EQUIV=Refresh CONTENT='5; URL=http://x/'></HEAD>"},
        {"<meta\ncontent=\"0;url=http://x/\"\f http-equiv = ' refresh '/>",
         "<meta\ncontent=\"0;url=http://x/\"\f data-inert-http-equiv = ' refresh '/>"},
        {"<meta/http-equiv=&#114;efresh content=0;url=http://x/>",
         "<meta/data-inert-http-equiv=&#114;efresh content=0;url=http://x/>"},
        {"<meta content=\"a>b\" http-equiv=\"set-cookie\"><p>x</p>",
         "<meta content=\"a>b\" data-inert-http-equiv=\"set-cookie\"><p>x</p>"},
        {"<meta name=x http-equiv=content-type http-equiv=refresh content=\"0;url=http://x/\">",
         "<meta name=x http-equiv=content-type data-inert-http-equiv=refresh content=\"0;url=http://x/\">"},
        {"<p><meta http-equiv=refresh content=0;url=http://x/><meta http-equiv=\"refresh\">",
         "<p><meta data-inert-http-equiv=refresh content=0;url=http://x/><meta data-inert-http-equiv=\"refresh\">"},
        {"<meta http-equiv=\"refresh", "<meta data-inert-http-equiv=\"refresh"},  // cut off
        // Kept: the content type, a policy, other elements and text.
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">", ""},
        {"<meta http-equiv=\"content-security-policy\" content=\"img-src 'none'\">", ""},
        {"<meta charset=utf-8><meter value=1 http-equiv=refresh></meter><p>http-equiv=refresh</p><metadata>", ""},
        {"<meta", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string expected = c.inert.empty() ? c.page : c.inert;
        EXPECT_EQ(WithoutPagePragmas(c.page), expected) << c.page;
        const std::string out = WithPageContentPolicy(c.page);
        EXPECT_EQ(out, PageContentPolicyMeta() + expected) << c.page;
    }
}

}  // namespace
}  // namespace pst
