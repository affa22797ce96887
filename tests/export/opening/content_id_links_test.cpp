// The "cid:" links of an HTML body replaced by what the caller resolves.
#include "export/opening/content_id_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pst {
namespace {

std::optional<std::string> KnownPictures(std::string_view id) {
    if (id == "a") return std::string("data:A");
    if (id == "ab") return std::string("data:AB");
    return std::nullopt;
}

TEST(ContentIdLinks, ReplacesWholeIdsOnly) {
    struct Case { const char* html; const char* expected; };
    const Case cases[] = {
        {"<img src=\"cid:a\">", "<img src=\"data:A\">"},
        {"<img src=\"CID:ab\">", "<img src=\"data:AB\">"},
        // An id that starts with a known one is not that one.
        {"<img src=\"cid:abc\"><img src='cid:a'>", "<img src=\"cid:abc\"><img src='data:A'>"},
        {"url(cid:a) cid:ab\ncid:a", "url(data:A) data:AB\ndata:A"},
        {"cid:", "cid:"},
        {"no links", "no links"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveContentIdLinks(c.html, KnownPictures), c.expected) << c.html;
}

TEST(ContentIdLinks, AsksOnceForEachLink) {
    std::vector<std::string> asked;
    ResolveContentIdLinks("cid:x cid:Y cid:x", [&asked](std::string_view id) -> std::optional<std::string> {
        asked.emplace_back(id);
        return std::nullopt;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"x", "Y", "x"}));
}

}  // namespace
}  // namespace pst
