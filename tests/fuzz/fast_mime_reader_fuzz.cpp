// The engine's fast MIME reader over any text: where it reads a message at
// all, it reads it as the MIME library does (every fact and every part's
// decoded contents equal); anything else it must leave to the library.
//
// Input: the message text.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness/fuzz_support.h"
#include "tools/pst_engine/fast_mime_reader.h"
#include "tools/pst_engine/mime_facts.h"

using namespace pst::engine_process;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto fast = ReadMimeFactsFast(text);
    if (!fast) return 0;
    for (const MimeLeafPart& part : fast->parts) {
        const std::string contents = part.Contents();
        FUZZ_CHECK(contents.size() <= size);
        const std::vector<std::uint8_t> bytes = part.ContentBytes();
        FUZZ_CHECK(std::string(bytes.begin(), bytes.end()) == contents);
    }
    FUZZ_CHECK(*fast == ReadMimeFactsWithLibrary(text));
    return 0;
}
