#include "platform/html_escape.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(HtmlEscape, WritesMarkupCharactersAsReferencesAndKeepsTheRest) {
    struct Case {
        std::string_view text;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<b>Tom & Jerry</b>", "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;"},
        {"say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
        // A reference already in the text is text too.
        {"&amp;", "&amp;amp;"},
        // Tab and line breaks stay; other control characters become blanks.
        {"a\tb\r\nc", "a\tb\r\nc"},
        {std::string_view("x\0y\x01z\x1f\x7f", 7), "x y z  "},
        // UTF-8 passes byte for byte.
        {"Grüße \xE6\x97\xA5\xE6\x9C\xAC", "Grüße \xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace pst
