#include "export/opening/message_summary.h"

#include <algorithm>

#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"
#include "platform/guid.h"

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

}  // namespace

MessageSummary ExtractBody(const CPropertyBag& bag, const std::filesystem::path& work_folder, BodyValues bodies) {
    MessageSummary summary;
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
            summary.from = GetMimeFromField(work_folder, summary.transport_headers);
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
        if (bodies == BodyValues::kInMemory) {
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
        const std::filesystem::path file =
            bag.WriteValueFile(work_folder / (NewGuidText() + ".txt"), id, size, is_unicode);
        if (file.empty()) continue;
        if (!have_best || size >= best_size) {
            summary.plain_body_file = file;
            summary.plain_body_bytes.reset();
            summary.plain_body_is_unicode = is_unicode;
            best_size = size;
            have_best = true;
        }
    }
    const CPropertyNode* html = bag.Find(kPropHtml);
    if (bodies == BodyValues::kInMemory && html != nullptr) summary.html_body_bytes = BodyBytesInMemory(*html);
    if (summary.html_body_bytes) {
        summary.html_body_is_unicode = html->type == prop_type::kUnicode;
    } else if (html != nullptr) {
        std::uint64_t html_size = 0;
        summary.html_body_file = bag.WriteValueFile(work_folder / (NewGuidText() + ".html"), kPropHtml, html_size,
                                                    summary.html_body_is_unicode);
    }
    // A body file's name is drawn only for a body the item has.
    if (bag.Find(kPropRtfCompressed) != nullptr) {
        const std::filesystem::path rtf = work_folder / (NewGuidText() + ".Rtf");
        if (bag.WriteRtfFile(kPropRtfCompressed, rtf)) summary.rtf_body_file = rtf;
    }
    return summary;
}

}  // namespace pst
