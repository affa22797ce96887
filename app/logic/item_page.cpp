#include "app/logic/item_page.h"

#include <vmime/vmime.hpp>

#include "export/mail_message.h"
#include "export/mime_message_builder.h"
#include "platform/ascii_text.h"
#include "platform/base64.h"

namespace pst {
namespace {

// A content handler's decoded bytes.
std::string Extract(const vmime::contentHandler& content) {
    std::string bytes;
    vmime::utility::outputStreamStringAdapter out(bytes);
    content.extract(out);
    return bytes;
}

// Text of a part in UTF-8 from its charset.
std::string ToUtf8(const std::string& bytes, const vmime::charset& charset) {
    if (charset.getName().empty() || AsciiLowered(charset.getName()) == "utf-8") return bytes;
    try {
        std::string out;
        vmime::charset::convert(bytes, out, charset, vmime::charset(vmime::charsets::UTF_8));
        return out;
    } catch (const std::exception&) {
        return bytes;
    }
}

// Replaces every "cid:<id>" (the scheme in any case) with replacement.
void ReplaceContentId(std::string& html, const std::string& id, const std::string& replacement) {
    if (id.empty()) return;
    const std::string lower_id = AsciiLowered(id);
    std::string lower = AsciiLowered(html);
    const std::string needle = "cid:" + lower_id;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, from)) {
        out.append(html, from, at - from);
        out += replacement;
        from = at + needle.size();
    }
    if (from == 0) return;
    out.append(html, from, std::string::npos);
    html = std::move(out);
}

void InlineObjects(std::string& html, const vmime::htmlTextPart& part) {
    for (std::size_t i = 0; i < part.getObjectCount(); ++i) {
        try {
            const auto object = part.getObjectAt(i);
            const std::string type = object->getType().generate();
            if (vmime::utility::stringUtils::toLower(type).rfind("image/", 0) != 0) continue;
            const std::string data = "data:" + type + ";base64," + Base64(Extract(*object->getData()));
            if (object->getReferenceType() == vmime::htmlTextPart::embeddedObject::REFERENCED_BY_ID) {
                ReplaceContentId(html, object->getId(), data);
            }
        } catch (const std::exception&) {
            // That picture stays unresolved.
        }
    }
}

std::string EscapeForHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace


std::optional<std::string> ItemPageFromMessage(std::string_view mime_text) {
    UseMailLibraryDefaults();
    try {
        auto message = vmime::make_shared<vmime::message>();
        message->parse(std::string(mime_text));
        const vmime::messageParser parser(message);
        std::optional<std::string> text_page;
        for (const auto& part : parser.getTextPartList()) {
            try {
                if (const auto html = vmime::dynamicCast<const vmime::htmlTextPart>(part)) {
                    std::string page = ToUtf8(Extract(*html->getText()), html->getCharset());
                    InlineObjects(page, *html);
                    return page;
                }
                if (!text_page) {
                    const std::string text = ToUtf8(Extract(*part->getText()), part->getCharset());
                    text_page = "<html><body><pre style=\"white-space: pre-wrap\">" + EscapeForHtml(text) +
                                "</pre></body></html>";
                }
            } catch (const std::exception&) {
                // That part is passed over.
            }
        }
        return text_page;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> ReadItemPage(const std::filesystem::path& file) {
    std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) return std::nullopt;
    const std::string extension = AsciiLowered(file.extension().string());
    if (extension == ".html" || extension == ".htm") return bytes;
    return ItemPageFromMessage(*bytes);
}

std::string WithContentPolicy(std::string_view html) {
    std::string page = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    page += kItemPageContentPolicy;
    page += "\"><meta charset=\"utf-8\">";
    page += html;
    return page;
}

PageRequest ClassifyPageRequest(std::string_view url, std::string_view page_url) {
    if (url == "about:blank") return PageRequest::kAllow;
    if (!page_url.empty() && url == page_url) return PageRequest::kAllow;
    // The page's own address with a fragment: a jump inside the page.
    if (!page_url.empty() && url.size() > page_url.size() && url.substr(0, page_url.size()) == page_url &&
        url[page_url.size()] == '#') {
        return PageRequest::kAllow;
    }
    return PageRequest::kBlock;
}

}  // namespace pst
