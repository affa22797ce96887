// Attachments composed into an item's message file: the data of a message
// or multipart attachment is carried as it stands when it can be (header
// fields, a multipart entity with its boundary), else as plain bytes; and a
// saved page's content policy put into the message's HTML parts.
//
// Input: a byte choosing the MIME tag, then the attachment's data.
#include <cstdint>
#include <string>

#include <vmime/vmime.hpp>

#include "export/opening/mime_message_builder.h"
#include "fuzz/harness/fuzz_support.h"
#include "tools/pst_engine/item_field_html.h"

using namespace pst;

namespace {

constexpr const char* kTags[] = {"message/delivery-status", "message/disposition-notification", "multipart/signed",
                                 "multipart/mixed",         "message/rfc822",                   "message/partial",
                                 "text/html",               "multipart/alternative"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const char* tag = kTags[input.Byte() % std::size(kTags)];
    const auto bytes = input.Rest();
    {
        fuzz::ScratchFile file(bytes);
        MhtRequest request;
        request.work_folder = fuzz::ScratchFolder();
        request.subject = "fuzz";
        request.body_kind = MhtBodyKind::kPlainUtf8;
        request.body_text = "body";
        request.attachments.Append(tag, "a.bin", file.Path(), "");
        std::string error;
        const std::filesystem::path message = MimeMessageBuilder().WriteMhtFile(request, error);
        FUZZ_CHECK(!message.empty());
        const auto text = ReadWholeFile(message);
        FUZZ_CHECK(text.has_value());
        std::filesystem::remove(message);
        // No message or multipart part is ever encoded.
        vmime::message parsed;
        parsed.parse(*text);
        const auto body = parsed.getBody();
        FUZZ_CHECK(body->getPartCount() == 2);
        const auto part = body->getPartAt(1);
        const std::string major = part->getBody()->getContentType().getType();
        if (major == "message" || major == "multipart") {
            const auto encoding = part->getHeader()->findField(vmime::fields::CONTENT_TRANSFER_ENCODING);
            FUZZ_CHECK(!encoding || encoding->getValue()->generate().find("base64") == std::string::npos);
        }
        const std::string with_policy = engine_process::AddContentPolicyToMessage(*text);
        FUZZ_CHECK(with_policy.size() >= text->size() || with_policy == *text);
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
