/*
 * Replaces each "cid:" link in the HTML with the text the caller resolves its id to, copying the
 * text between links and leaving unresolved links in place.
 */
#include "export/opening/content_id_links.h"

#include "platform/ascii_text.h"

namespace pst {

std::string ResolveContentIdLinks(std::string_view html,
                                  const std::function<std::optional<std::string>(std::string_view id)>& resolve) {
    constexpr std::string_view kScheme = "cid:";
    // ASCII lowering keeps every offset, so positions found in the lowered copy index html
    // directly.
    const std::string lower = AsciiLowered(html);
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = lower.find(kScheme); at != std::string::npos; at = lower.find(kScheme, at + kScheme.size())) {
        const std::size_t start = at + kScheme.size();
        std::size_t end = html.find_first_of(kContentIdLinkEnds, start);
        if (end == std::string_view::npos) end = html.size();
        const std::optional<std::string> replacement = resolve(html.substr(start, end - start));
        // done stays before this link, so the next append copies it unchanged.
        if (!replacement) continue;
        out.append(html, done, at - done);
        out += *replacement;
        done = end;
    }
    out.append(html, done, std::string_view::npos);
    return out;
}

}  // namespace pst
