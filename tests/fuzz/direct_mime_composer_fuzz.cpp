// Messages composed directly and through the MIME library from any header
// block, subject, sender, body and attachments: whenever the direct
// composer writes a message, its text is the library's (boundaries aside);
// composed with its attachments unencoded, their bytes stand in it as they
// are and hold no boundary.
//
// Input: a byte of choices (body kind, a delivery time, a second
// attachment), then the header block, subject, sender name and address,
// body, attachment name, MIME tag and content id, each sized by two bytes,
// then the attachment's data.
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <string>

#include "export/opening/mime_message_builder.h"
#include "fuzz/harness/fuzz_support.h"
#include "support/mime_boundaries.h"

using namespace pst;

namespace {

std::string Text(fuzz::FuzzInput& input, std::size_t limit) {
    const auto bytes = input.SizedBytes(limit);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t choices = input.Byte();
    MhtRequest request;
    static constexpr MhtBodyKind kKinds[] = {MhtBodyKind::kNone, MhtBodyKind::kHtml, MhtBodyKind::kPlain8Bit,
                                             MhtBodyKind::kPlainUtf16, MhtBodyKind::kPlainUtf8};
    request.body_kind = kKinds[choices % 5];
    request.body_charset = request.body_kind == MhtBodyKind::kHtml ? "utf-8" : "";
    if (choices & 0x10) request.delivery_time = 130000000000000000ULL + input.U32();
    request.transport_headers = Text(input, 4096);
    request.subject = Text(input, 512);
    request.sender.name = Text(input, 256);
    request.sender.address = Text(input, 256);
    request.body_text = Text(input, 8192);
    const std::string name = Text(input, 256);
    const std::string tag = Text(input, 64);
    const std::string content_id = Text(input, 128);
    const auto rest = input.Rest();
    {
        fuzz::ScratchFile file(rest);
        request.attachments.Append(tag, name, file.Path(), content_id);
        if (choices & 0x20) request.attachments.Append("message/rfc822", "inner.eml", file.Path(), "");
        std::string error;
        const auto library = MimeMessageBuilder(MimeComposition::kLibrary).ComposeMessage(request, error);
        const auto direct = MimeMessageBuilder(MimeComposition::kDirectOnly).ComposeMessage(request, error);
        if (library && direct) FUZZ_CHECK(testing::MaskedBoundaries(*library) == testing::MaskedBoundaries(*direct));
        if (!library) FUZZ_CHECK(!direct);
        // Unencoded, as a save through the engine composes it: a part
        // written "binary" holds the attachment's bytes as they stand, and
        // the multipart boundary is not among them.
        request.unencoded_attachments = true;
        const auto unencoded = MimeMessageBuilder(MimeComposition::kDirectOnly).ComposeMessage(request, error);
        if (unencoded && unencoded->find("Content-Transfer-Encoding: binary\r\n") != std::string::npos) {
            const std::string_view bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
            FUZZ_CHECK(unencoded->find(bytes) != std::string::npos);
            const std::size_t start = unencoded->find("boundary=\"");
            FUZZ_CHECK(start != std::string::npos);
            const std::size_t end = unencoded->find('"', start + 10);
            FUZZ_CHECK(end != std::string::npos);
            FUZZ_CHECK(bytes.find(std::string_view(*unencoded).substr(start + 10, end - start - 10)) == std::string_view::npos);
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
