// The answers of an IMAP server: framing of responses with literals, status
// lines, LIST entries with their modified UTF-7 names, capabilities and the
// tokens of any response.
//
// Input: the bytes a server sends.
#include <cstdint>
#include <string_view>

#include "export/imap/imap_protocol.h"
#include "export/imap/modified_utf7.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kMaxLiteral = 4096;
    constexpr std::size_t kMaxLine = 2048;
    for (;;) {
        const ImapFrame frame = FindImapResponse(stream, kMaxLiteral, kMaxLine);
        if (frame.status != ImapFrameStatus::Complete) break;
        FUZZ_CHECK(frame.length > 0 && frame.length <= stream.size());
        const std::string_view response = stream.substr(0, frame.length);
        stream.remove_prefix(frame.length);

        const ImapStatusLine status = ParseImapStatusLine(response);
        FUZZ_CHECK(status.text.size() <= response.size());
        ParseImapCapabilities(response);
        if (auto entry = ParseImapListResponse(response)) {
            FUZZ_CHECK(entry->name.size() <= response.size());
            if (auto name = DecodeModifiedUtf7(entry->name)) {
                // What decodes once encodes to a name that decodes to it again.
                const auto again = DecodeModifiedUtf7(EncodeModifiedUtf7(*name));
                FUZZ_CHECK(again && *again == *name);
            }
        }
        ImapTokenizer tokens(response);
        std::size_t count = 0;
        for (ImapToken token = tokens.Next(); token.kind != ImapTokenKind::End && token.kind != ImapTokenKind::Invalid;
             token = tokens.Next()) {
            FUZZ_CHECK(++count <= response.size());
        }
    }
    return 0;
}
