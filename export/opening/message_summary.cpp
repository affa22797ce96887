#include "export/opening/message_summary.h"

#include <algorithm>
#include <optional>

#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"
#include "platform/guid.h"
#include "platform/made_work_files.h"

namespace pst {
namespace {

bool HoldsAddress(const std::string& text) { return text.find('@', 1) != std::string::npos; }

void RemoveQuotes(std::string& text) { std::erase(text, '"'); }

std::int32_t Long4(const CPropertyBag& bag, std::uint16_t id) {
    return static_cast<std::int32_t>(bag.GetLong(id));
}

// The bytes of a body value held in memory, as WriteValueFile would write
// them; nothing for a value kept in a file (that file stands for it) or an
// empty one (no body).
std::optional<std::string> BodyBytesInMemory(const CPropertyNode& node) {
    if (!node.temp_path.empty() || node.size == 0) return std::nullopt;
    const std::size_t size = std::min<std::size_t>(node.size, node.data.size());
    if (size == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(node.data.data()), size);
}

// Whether a value's bytes are in memory (none for a value kept in a file).
bool HoldsBytes(const CPropertyNode& node) {
    return node.temp_path.empty() && std::min<std::size_t>(node.size, node.data.size()) > 0;
}

}  // namespace

MessageSummary ExtractBody(const CPropertyBag& bag, const BodyFileFolder& folder, BodyValues bodies) {
    MessageSummary summary;
    const bool in_memory = bodies != BodyValues::kFiles;
    // A fresh name in the folder for a body file; empty without a folder.
    std::optional<std::filesystem::path> work_folder;
    const auto new_file = [&](const char* extension) {
        if (!work_folder) work_folder = folder.find ? folder.find() : std::filesystem::path();
        return work_folder->empty() ? std::filesystem::path() : *work_folder / (NewGuidText() + extension);
    };
    const auto note = [&](const std::filesystem::path& made) {
        if (folder.made != nullptr) folder.made->Note(made);
    };
    summary.subject = bag.GetString(kPropSubject, true);
    summary.bcc = bag.GetString(kPropDisplayBcc);
    summary.cc = bag.GetString(kPropDisplayCc);
    summary.to = bag.GetString(kPropDisplayTo);
    summary.transport_headers = bag.GetString(kPropTransportHeaders);

    const std::string name = bag.GetString(kPropSenderName);
    const std::string address = bag.GetString(kPropSenderEmailAddress);
    summary.from = name;
    if (!address.empty()) summary.from += "<" + address + ">";
    summary.sender = {name, HoldsAddress(address) ? address : std::string()};
    if (summary.sender.address.empty()) {
        const std::string smtp = bag.GetString(kPropSenderSmtpAddress);
        if (HoldsAddress(smtp)) summary.sender.address = smtp;
    }
    if (summary.from.find('/') != std::string::npos) {
        // An Exchange address: the headers' From, else an SMTP address kept
        // in a named property, else the name alone.
        if (!summary.transport_headers.empty()) {
            summary.from = GetMimeFromField({}, summary.transport_headers);
        }
        RemoveQuotes(summary.from);
        const std::string smtp = bag.GetString(kPropSenderSmtpNamed);
        if (HoldsAddress(smtp)) {
            summary.from = smtp;
            summary.sender.address = smtp;
        }
        if (summary.from.find('/') != std::string::npos) summary.from = name;
    }

    ItemJob& job = summary.job;
    job.subject = summary.subject;
    job.delivery_time = bag.GetInt64(kPropMessageDeliveryTime);
    job.message_class = bag.GetString(kPropMessageClass);
    job.message_flags = Long4(bag, kPropMessageFlags);
    job.icon_index = Long4(bag, kPropIconIndex);
    job.importance = Long4(bag, kPropImportance);
    summary.message_code_page = bag.EightBitCodePage();
    summary.internet_code_page = bag.GetLong(kPropInternetCodePage);

    // The plain body: the largest string candidate, a later one on equal sizes.
    std::uint64_t best_size = 0;
    bool have_best = false;
    for (const std::uint16_t id : {std::uint16_t{0x6619}, std::uint16_t{0x0002}, kPropBody}) {
        const CPropertyNode* node = bag.Find(id);
        if (node == nullptr || (node->type != prop_type::kUnicode && node->type != prop_type::kString8)) continue;
        std::uint64_t size = 0;
        bool is_unicode = false;
        if (in_memory) {
            if (std::optional<std::string> bytes = BodyBytesInMemory(*node)) {
                if (have_best && bytes->size() < best_size) continue;
                best_size = bytes->size();
                have_best = true;
                summary.plain_body_file.clear();
                summary.plain_body_bytes = std::move(bytes);
                summary.plain_body_is_unicode = node->type == prop_type::kUnicode;
                continue;
            }
        }
        // A value kept in a file stands for itself; an empty one is no body.
        const std::filesystem::path path = HoldsBytes(*node) ? new_file(".txt") : std::filesystem::path();
        if (path.empty() && node->temp_path.empty()) continue;
        const std::filesystem::path file = bag.WriteValueFile(path, id, size, is_unicode);
        if (file.empty()) continue;
        if (file == path) note(file);
        if (!have_best || size >= best_size) {
            summary.plain_body_file = file;
            summary.plain_body_bytes.reset();
            summary.plain_body_is_unicode = is_unicode;
            best_size = size;
            have_best = true;
        }
    }
    const CPropertyNode* html = bag.Find(kPropHtml);
    if (in_memory && html != nullptr) summary.html_body_bytes = BodyBytesInMemory(*html);
    if (summary.html_body_bytes) {
        summary.html_body_is_unicode = html->type == prop_type::kUnicode;
    } else if (html != nullptr) {
        const std::filesystem::path path = HoldsBytes(*html) ? new_file(".html") : std::filesystem::path();
        if (!path.empty() || !html->temp_path.empty()) {
            std::uint64_t html_size = 0;
            summary.html_body_file = bag.WriteValueFile(path, kPropHtml, html_size, summary.html_body_is_unicode);
            if (!path.empty() && summary.html_body_file == path) note(path);
        }
    }
    // A body file's name is drawn only for a body the item has, and one
    // that nothing will read is not made.
    const bool rtf_wanted =
        bodies != BodyValues::kInMemoryRtfWhenAlone || (!summary.HasHtmlBody() && !summary.HasPlainBody());
    if (rtf_wanted && bag.Find(kPropRtfCompressed) != nullptr) {
        const std::filesystem::path rtf = new_file(".Rtf");
        if (!rtf.empty() && bag.WriteRtfFile(kPropRtfCompressed, rtf)) {
            summary.rtf_body_file = rtf;
            note(rtf);
        }
    }
    return summary;
}

}  // namespace pst
