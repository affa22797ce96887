#include "export/opening/page_content_policy.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

// The blanks between a tag's attributes, as HTML reads them.
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The pragmas a page keeps: its content type (the charset it is read in)
// and a content policy, which can only refuse more.
bool IsKeptPragma(std::string_view value) {
    value = TrimAscii(value, " \t\n\r\f");
    return AsciiEqualNoCase(value, "content-type") || AsciiEqualNoCase(value, "content-security-policy");
}

constexpr std::string_view kInertPrefix = "data-inert-";

// Reads the attributes of the tag whose name ends at `at` as HTML's
// tokenizer does, up to the tag's closing '>', and renames each http-equiv
// attribute whose value is not a kept pragma. Returns where the tag ends.
std::size_t DisarmMetaTag(std::string_view html, std::size_t at, std::string& out) {
    while (at < html.size()) {
        while (at < html.size() && (IsTagBlank(html[at]) || html[at] == '/')) out += html[at++];
        if (at >= html.size() || html[at] == '>') break;
        // An attribute name: a leading '=' is part of it.
        const std::size_t name_start = at;
        ++at;
        while (at < html.size() && !IsTagBlank(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=') ++at;
        const std::string_view name = html.substr(name_start, at - name_start);
        std::size_t value_start = at;
        std::size_t value_end = at;
        std::size_t next = at;
        while (next < html.size() && IsTagBlank(html[next])) ++next;
        if (next < html.size() && html[next] == '=') {
            ++next;
            while (next < html.size() && IsTagBlank(html[next])) ++next;
            if (next < html.size() && (html[next] == '"' || html[next] == '\'')) {
                const std::size_t close = html.find(html[next], next + 1);
                value_start = next + 1;
                value_end = close == std::string_view::npos ? html.size() : close;
                next = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                value_start = next;
                while (next < html.size() && !IsTagBlank(html[next]) && html[next] != '>') ++next;
                value_end = next;
            }
        } else {
            next = at;  // no value: the blanks go out with the next attribute
        }
        if (AsciiEqualNoCase(name, "http-equiv") && !IsKeptPragma(html.substr(value_start, value_end - value_start))) {
            out += kInertPrefix;
        }
        out += html.substr(name_start, next - name_start);
        at = next;
    }
    return at;
}

}  // namespace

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

std::string WithoutPagePragmas(std::string_view html) {
    static constexpr std::string_view kMeta = "<meta";
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const std::size_t name_end = at + kMeta.size();
        if (name_end > html.size() || !AsciiEqualNoCase(html.substr(at, kMeta.size()), kMeta)) continue;
        if (name_end < html.size() && !IsTagBlank(html[name_end]) && html[name_end] != '/' && html[name_end] != '>') {
            continue;  // another element ("<meter")
        }
        out.append(html.substr(copied, name_end - copied));
        copied = DisarmMetaTag(html, name_end, out);
        at = copied - 1;
    }
    out.append(html.substr(copied));
    return out;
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
    out += WithoutPagePragmas(html.substr(at));
    return out;
}

}  // namespace pst
