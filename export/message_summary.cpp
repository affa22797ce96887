/*
 * Turns one item's property bag into a MessageSummary: header texts, a display From text, a sender
 * name with a usable mail address, the job fields, code pages and body files. The From text and
 * the sender address are worked out together, since a "/" in either sends both to the transport
 * headers and a named SMTP property. Each body is written to a new file in work_folder named by a
 * fresh GUID, and the summary keeps only the paths.
 */
#include "export/message_summary.h"

#include "engine/property_bag.h"
#include "engine/property_tags.h"
#include "platform/guid.h"

namespace pst {
namespace {

// Needs an at sign after the first character, so an empty text or one like "@host" is not an
// address.
bool HoldsAddress(const std::string& text) { return text.find('@', 1) != std::string::npos; }

void RemoveQuotes(std::string& text) { std::erase(text, '"'); }

std::int32_t Long4(const CPropertyBag& bag, std::uint16_t id) {
    return static_cast<std::int32_t>(bag.GetLong(id));
}

}  // namespace

MessageSummary ExtractBody(const CPropertyBag& bag, const std::filesystem::path& work_folder) {
    MessageSummary summary;
    summary.subject = bag.GetString(kPropSubject, true);
    summary.delivery_time_text = bag.GetDateText(kPropMessageDeliveryTime, false);
    summary.bcc = bag.GetString(kPropDisplayBcc);
    summary.cc = bag.GetString(kPropDisplayCc);
    summary.to = bag.GetString(kPropDisplayTo);
    summary.transport_headers = bag.GetString(kPropTransportHeaders);

    const std::string name = bag.GetString(kPropSenderName);
    const std::string address = bag.GetString(kPropSenderEmailAddress);
    summary.from = name;
    if (!address.empty()) summary.from += "<" + address + ">";
    // An address without an at sign is dropped here, which lets the SMTP address property fill it
    // below.
    summary.sender = {name, HoldsAddress(address) ? address : std::string()};
    if (summary.sender.address.empty()) {
        const std::string smtp = bag.GetString(kPropSenderSmtpAddress);
        if (HoldsAddress(smtp)) summary.sender.address = smtp;
    }
    if (summary.from.find('/') != std::string::npos) {
        // An Exchange address: the headers' From, else an SMTP address kept
        // in a named property, else the name alone.
        if (!summary.transport_headers.empty()) {
            // The headers' From replaces the whole text, name included.
            summary.from = GetMimeFromField(work_folder, summary.transport_headers);
        }
        // Quotes go even when there are no headers, from the name-and-address text itself.
        RemoveQuotes(summary.from);
        const std::string smtp = bag.GetString(kPropSenderSmtpNamed);
        // The named SMTP address wins over the headers' From and also becomes the sender's
        // address.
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
    summary.message_code_page = bag.GetLong(kPropMessageCodePage);
    summary.internet_code_page = bag.GetLong(kPropInternetCodePage);

    // The plain body: the largest string candidate, a later one on equal sizes.
    std::uint64_t best_size = 0;
    // have_best lets the first written candidate win even when its size is 0.
    bool have_best = false;
    for (const std::uint16_t id : {std::uint16_t{0x6619}, std::uint16_t{0x0002}, kPropBody}) {
        const CPropertyNode* node = bag.Find(id);
        if (node == nullptr || (node->type != prop_type::kUnicode && node->type != prop_type::kString8)) continue;
        std::uint64_t size = 0;
        bool is_unicode = false;
        const std::filesystem::path file =
            bag.WriteValueFile(work_folder / (NewGuidText() + ".txt"), id, size, is_unicode);
        // An empty path means the value was not written, so the candidate is skipped.
        if (file.empty()) continue;
        if (!have_best || size >= best_size) {
            summary.plain_body_file = file;
            summary.plain_body_is_unicode = is_unicode;
            best_size = size;
            have_best = true;
        }
    }
    std::uint64_t html_size = 0;
    summary.html_body_file = bag.WriteValueFile(work_folder / (NewGuidText() + ".html"), kPropHtml, html_size,
                                                summary.html_body_is_unicode);
    const std::filesystem::path rtf = work_folder / (NewGuidText() + ".Rtf");
    // rtf_body_file stays empty unless WriteRtfFile reports success.
    if (bag.WriteRtfFile(kPropRtfCompressed, rtf)) summary.rtf_body_file = rtf;
    return summary;
}

}  // namespace pst
