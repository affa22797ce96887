/*
 * Rewrites an HTML body so that its "cid:" links to picture attachments become data: addresses
 * holding the picture in base64. A quick scan for "cid:" returns pages without one unchanged.
 * Otherwise ResolveContentIdLinks hands each link's id to a callback, which compares it without
 * case against each attachment's content id (angle brackets stripped). It takes the first
 * attachment whose type is a picture and whose bytes can be read within kMaxInlinedPictureBytes.
 * The callback remembers each answer, a miss included, under the lowered id.
 */
#include "tools/pst_engine/html_inline_pictures.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "engine/ltp/property_tags.h"
#include "export/opening/content_id_links.h"
#include "platform/ascii_text.h"
#include "platform/base64.h"
#include "platform/code_page.h"
#include "platform/utf16.h"

namespace pst::engine_process {
namespace {

// Only unnamed properties match, so a named property with the same numeric id is passed over; the
// first match wins and nullptr means none.
const writer::OutProperty* FindPictureProperty(const writer::OutAttachment& attachment, std::uint16_t id) {
    for (const writer::OutProperty& property : attachment.properties) {
        if (!property.name && property.id == id) return &property;
    }
    return nullptr;
}

// A string property up to its first NUL.
std::string PictureText(const writer::OutAttachment& attachment, std::uint16_t id) {
    const writer::OutProperty* property = FindPictureProperty(attachment, id);
    if (property == nullptr) return {};
    if (property->type == prop_type::kUnicode) return Utf16LeZToUtf8(property->value.bytes);
    if (property->type == prop_type::kString8) {
        const auto& bytes = property->value.bytes;
        const auto end = std::find(bytes.begin(), bytes.end(), 0);
        // String8 bytes are cut at the first NUL, or taken whole when there is none, before the
        // code page conversion; any other property type gives an empty string.
        return CodePageToUtf8(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(end - bytes.begin())));
    }
    return {};
}

// The picture's MIME type: its tag when that names a picture, else one
// from its file name's extension; empty for anything else.
std::string PictureType(const writer::OutAttachment& attachment) {
    const std::string tag = AsciiLowered(PictureText(attachment, kPropAttachMimeTag));
    // A tag with a parameter such as "image/png; name=a.png" is refused here because its ';' would
    // split the "data:type;base64," address built below; the extension is tried instead.
    if (tag.rfind("image/", 0) == 0 && tag.find_first_of(" ;,\"'<>") == std::string::npos) return tag;
    std::string name = PictureText(attachment, kPropAttachLongFilename);
    if (name.empty()) name = PictureText(attachment, kPropAttachFilename);
    // The last dot counts, so "photo.tar.png" gives "png"; a name ending in '.' gives an empty
    // extension and so no type.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    const std::string extension = AsciiLowered(name.substr(dot + 1));
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "bmp") return "image/bmp";
    return {};
}

// The attachment's data, from its bytes or its value file; nothing when
// there is none or it is too large.
std::optional<std::string> PictureBytes(const writer::OutAttachment& attachment) {
    const writer::OutProperty* data = FindPictureProperty(attachment, kPropAttachData);
    if (data == nullptr) return std::nullopt;
    if (data->value.file.empty()) {
        // Data held in memory is refused when empty or over the bound, without a copy being made.
        if (data->value.bytes.empty() || data->value.bytes.size() > kMaxInlinedPictureBytes) return std::nullopt;
        return std::string(data->value.bytes.begin(), data->value.bytes.end());
    }
    std::ifstream in(data->value.file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the bound is read: getting it shows the file is too large without reading
    // all of it, e.g. a 20 MiB file stops at 16 MiB + 1 bytes and is refused.
    std::string bytes(kMaxInlinedPictureBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.empty() || bytes.size() > kMaxInlinedPictureBytes) return std::nullopt;
    return bytes;
}

}  // namespace

bool PageLinksContentIds(std::string_view html) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The search starts at 3 so html[at - 3] always exists; any letter case of "cid" before a ':'
    // counts.
    for (std::size_t at = html.find(':', 3); at != std::string_view::npos; at = html.find(':', at + 1)) {
        if (lower(html[at - 3]) == 'c' && lower(html[at - 2]) == 'i' && lower(html[at - 1]) == 'd') return true;
    }
    return false;
}

bool IsInlinablePicture(const writer::OutAttachment& attachment) { return !PictureType(attachment).empty(); }

std::string InlineContentIdPictures(std::string html, const writer::OutMessage& message) {
    if (!PageLinksContentIds(html)) return html;
    // The first attachment with the link's content id (either in any case)
    // whose picture can be read; each picture read once.
    std::map<std::string, std::optional<std::string>> data_links;
    return ResolveContentIdLinks(html, [&](std::string_view link_id) -> std::optional<std::string> {
        const std::string key = AsciiLowered(link_id);
        // An empty id never matches any attachment.
        if (key.empty()) return std::nullopt;
        // A cached nullopt is returned too, so an id that found no picture is not searched again.
        if (const auto known = data_links.find(key); known != data_links.end()) return known->second;
        std::optional<std::string> data_link;
        for (const writer::OutAttachment& attachment : message.attachments) {
            std::string id = PictureText(attachment, kPropAttachContentId);
            // "<img1@host>" becomes "img1@host"; an id without both brackets is compared as it is.
            if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
            if (AsciiLowered(id) != key) continue;
            const std::string type = PictureType(attachment);
            // A failing attachment does not end the search: a later attachment with the same id
            // may still supply the picture.
            if (type.empty()) continue;
            const auto bytes = PictureBytes(attachment);
            if (!bytes) continue;
            data_link = "data:" + type + ";base64," + Base64(*bytes);
            break;
        }
        data_links.emplace(key, data_link);
        return data_link;
    });
}

}  // namespace pst::engine_process
