#include "export/opening/page_content_policy.h"
#include "platform/ascii_text.h"

namespace pst {

std::string PageContentPolicy(std::string_view script_sources) {
    std::string policy = "default-src 'none'; ";
    if (!script_sources.empty()) {
        policy += "script-src ";
        policy += script_sources;
        policy += "; ";
    }
    policy += "img-src data: cid:; style-src 'unsafe-inline' data: cid:; font-src data: cid:; media-src data: cid:; "
              "form-action 'none'; base-uri 'none'";
    return policy;
}

std::string PageContentPolicyMeta(std::string_view script_sources) {
    return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + PageContentPolicy(script_sources) + "\">";
}

std::string WithPageContentPolicy(std::string_view html) {
    std::size_t at = 0;
    if (html.starts_with("\xEF\xBB\xBF")) at = 3;
    std::size_t first = at;
    while (first < html.size() && (html[first] == ' ' || html[first] == '\t' || html[first] == '\r' || html[first] == '\n')) {
        ++first;
    }
    // "<!DOCTYPE" in any case: the element goes after the declaration, which
    // must stay first for the page to keep its rendering mode.
    static constexpr std::string_view kDoctype = "<!doctype";
    bool doctype = html.size() - first >= kDoctype.size();
    for (std::size_t i = 0; doctype && i < kDoctype.size(); ++i) {
        doctype = AsciiLower(html[first + i]) == kDoctype[i];
    }
    if (doctype) {
        const std::size_t close = html.find('>', first);
        if (close != std::string_view::npos) at = close + 1;
    }
    std::string out(html.substr(0, at));
    out += PageContentPolicyMeta();
    out += html.substr(at);
    return out;
}

}  // namespace pst
