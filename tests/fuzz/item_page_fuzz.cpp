// The preview's page of a message file over any bytes: its HTML body with
// the pictures it carries inlined, or its text part escaped.
//
// Input: a MIME message as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/logic/item_page.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> page = ItemPageFromMessage(text);
    if (page) {
        // The policy always comes first, whatever the page holds.
        const std::string guarded = WithContentPolicy(*page);
        if (guarded.rfind("<meta http-equiv=\"Content-Security-Policy\"", 0) != 0) __builtin_trap();
    }
    return 0;
}
