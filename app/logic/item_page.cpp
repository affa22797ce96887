/*
 * A saved item becomes an HTML page for the preview. A MIME message is parsed with vmime: its
 * first HTML text part is used, with pictures referenced by content id inlined as data links;
 * otherwise its first readable plain part is escaped into a pre block. Each part's text is
 * converted to UTF-8 from its charset. Failures in a picture, a part or the whole parse are caught
 * and first handed to RethrowOutOfMemory. WithContentPolicy and ClassifyPageRequest then limit
 * what the shown page may load and where it may navigate.
 */
#include "app/logic/item_page.h"

#include <map>
#include <optional>

#include <vmime/vmime.hpp>

#include "export/opening/content_id_links.h"
#include "export/opening/mail_message.h"
#include "export/opening/mime_message_builder.h"
#include "platform/ascii_text.h"
#include "platform/base64.h"
#include "platform/failure_reason.h"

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
    // An empty charset or UTF-8, compared without case, returns the bytes unchanged. A failed
    // conversion also keeps the original bytes rather than losing the text.
    if (charset.getName().empty() || AsciiLowered(charset.getName()) == "utf-8") return bytes;
    try {
        std::string out;
        vmime::charset::convert(bytes, out, charset, vmime::charset(vmime::charsets::UTF_8));
        return out;
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return bytes;
    }
}

void InlineObjects(std::string& html, const vmime::htmlTextPart& part) {
    // The data: link of each picture by its content id in lower case; the
    // first object with an id is the one its links show.
    std::map<std::string, std::string> data_links;
    for (std::size_t i = 0; i < part.getObjectCount(); ++i) {
        try {
            const auto object = part.getObjectAt(i);
            const std::string type = object->getType().generate();
            // Only image/ types referenced by content id are inlined. The rfind at position 0 is a
            // prefix test on the lowered type.
            if (vmime::utility::stringUtils::toLower(type).rfind("image/", 0) != 0) continue;
            if (object->getReferenceType() != vmime::htmlTextPart::embeddedObject::REFERENCED_BY_ID) continue;
            // Ids are keyed in lower case, so a later object whose id differs only in case is
            // skipped, and links match regardless of case.
            if (object->getId().empty() || data_links.count(AsciiLowered(object->getId())) != 0) continue;
            data_links.emplace(AsciiLowered(object->getId()), "data:" + type + ";base64," + Base64(Extract(*object->getData())));
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
            // That picture stays unresolved.
        }
    }
    // With no pictures the page is returned untouched, with no pass over its links.
    if (data_links.empty()) return;
    html = ResolveContentIdLinks(html, [&data_links](std::string_view id) -> std::optional<std::string> {
        const auto found = data_links.find(AsciiLowered(id));
        if (found == data_links.end()) return std::nullopt;
        return found->second;
    });
}

// This replaces &, <, > and the double quote by entities, and every other character, including the
// single quote, passes unchanged. The reserve adds an eighth of the length for the longer
// entities.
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
        // Parts come in the parser's order, and the first HTML part returns at once. Only the
        // first plain part that reads without error is kept as a fallback, so a plain part placed
        // before an HTML part never wins.
        for (const auto& part : parser.getTextPartList()) {
            try {
                if (const auto html = vmime::dynamicCast<const vmime::htmlTextPart>(part)) {
                    std::string page = ToUtf8(Extract(*html->getText()), html->getCharset());
                    InlineObjects(page, *html);
                    return page;
                }
                if (!text_page) {
                    const std::string text = ToUtf8(Extract(*part->getText()), part->getCharset());
                    // pre-wrap keeps the text's line breaks and runs of spaces while still
                    // wrapping long lines.
                    text_page = "<html><body><pre style=\"white-space: pre-wrap\">" + EscapeForHtml(text) +
                                "</pre></body></html>";
                }
            } catch (const std::exception& failure) {
                RethrowOutOfMemory(failure);
                // That part is passed over.
            }
        }
        // This is nullopt when the message has no text part that could be read.
        return text_page;
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // A message that fails to parse at all gives no page, the same as one without text.
        return std::nullopt;
    }
}

std::optional<std::string> ReadItemPage(const std::filesystem::path& file) {
    std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) return std::nullopt;
    const std::string extension = AsciiLowered(file.extension().string());
    // Saved .html and .htm files, matched without case, are shown exactly as read, without charset
    // conversion or picture inlining. Any other file is parsed as a MIME message.
    if (extension == ".html" || extension == ".htm") return bytes;
    return ItemPageFromMessage(*bytes);
}

std::string WithContentPolicy(std::string_view html) {
    // The policy meta comes before any of the item's markup. The charset is declared as UTF-8, the
    // encoding ItemPageFromMessage converts text parts to.
    std::string page = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    page += kItemPageContentPolicy;
    page += "\"><meta charset=\"utf-8\">";
    page += html;
    return page;
}

PageRequest ClassifyPageRequest(std::string_view url, std::string_view page_url) {
    // Everything not let through here is blocked. With an empty page_url, only about:blank is
    // allowed.
    if (url == "about:blank") return PageRequest::kAllow;
    if (!page_url.empty() && url == page_url) return PageRequest::kAllow;
    // The page's own address with a fragment: a jump inside the page.
    if (!page_url.empty() && url.size() > page_url.size() && url.substr(0, page_url.size()) == page_url &&
        url[page_url.size()] == '#') {
        // The '#' must follow the whole page address, so a longer address that merely starts with
        // page_url, such as page_url followed by "x", is blocked.
        return PageRequest::kAllow;
    }
    return PageRequest::kBlock;
}

}  // namespace pst
