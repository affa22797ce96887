// The message an IMAP upload sends: a composed message file with its
// Subject field replaced by the item's subject.
//
// Input: a subject line, a newline, then the message file's bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "export/imap/imap_message_subject.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view subject = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view message = split == std::string_view::npos ? input : input.substr(split + 1);
    const std::string out = WithImapSubject(message, subject);
    if (subject.empty()) FUZZ_CHECK(out == message);
    // The body after the first empty line is carried over unchanged.
    for (const std::string_view end : {std::string_view("\r\n\r\n"), std::string_view("\n\n")}) {
        const std::size_t at = message.find(end);
        if (at == std::string_view::npos || subject.empty()) continue;
        const std::string_view body = message.substr(at + end.size());
        FUZZ_CHECK(out.size() >= body.size() && out.compare(out.size() - body.size(), body.size(), body) == 0);
        break;
    }
    return 0;
}
