// The print helper's page over any bytes taken as an item's MHTML file.
//
// Input: the message text as it is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "export/pdf/print_page.h"
#include "fuzz/harness/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto page = pst::BuildPrintPage(text, error);
    // Every page begins with its security policy, whatever the message holds.
    if (page && page->rfind("<meta http-equiv=\"Content-Security-Policy\"", 0) != 0) std::abort();
    if (!page && error.empty()) std::abort();
    return 0;
}
