// The To, Cc and Bcc texts of any transport header text: whenever the fast
// reader takes the text, it gives what the MIME library gives.
//
// Input: the header text.
#include <cstdint>
#include <string_view>

#include "export/opening/header_recipients.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view headers(reinterpret_cast<const char*>(data), size);
    const auto plain = ReadPlainHeaderRecipients(headers);
    if (plain) FUZZ_CHECK(*plain == ReadHeaderRecipientsByMailLibrary(headers));
    return 0;
}
