// Header and layout classification: the header parser on the file's first
// bytes, the refusal of a file that cannot be a personal-folder file, and a
// session attached to them, which must take the layout, crypt
// method and B-tree roots the parser gives (a short file reads as zeros).
#include <cstdint>
#include <vector>

#include "engine/ndb/page_layout.h"
#include "engine/ndb/source_header.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const SourceHeader header = ParseSourceHeader(bytes);
    // The refusal of a file that cannot be a personal-folder file: never for
    // one that begins with the format's mark and holds a whole header.
    const auto refusal = SourceHeaderRefusal(bytes, size);
    if (size >= kMinHeaderSize && bytes[0] == '!' && bytes[1] == 'B' && bytes[2] == 'D' && bytes[3] == 'N') {
        FUZZ_CHECK(!refusal);
    }
    if (size < kMinHeaderSize) FUZZ_CHECK(refusal.has_value());
    FUZZ_CHECK(header.layout == LayoutFromVersion(header.version));
    FUZZ_CHECK(header.crypt_method <= 0xFF);
    if (header.layout == FileLayout::Ansi) {
        FUZZ_CHECK(header.bbt_root <= 0xFFFFFFFFull && header.nbt_root <= 0xFFFFFFFFull);
    }

    {
        auto session = fuzz::OpenImage({bytes.begin(), bytes.end()});
        FUZZ_CHECK(session->IsAnsi() == (header.layout == FileLayout::Ansi ? 1 : 0));
        FUZZ_CHECK(session->reader.is_4k == (header.layout == FileLayout::FourK));
        FUZZ_CHECK(session->GetCryptMethod() == header.crypt_method);
        FUZZ_CHECK(session->reader.bbt_root == header.bbt_root && session->reader.nbt_root == header.nbt_root);
        FUZZ_CHECK(session->reader.source_file.Size() == size);
        const PageRules rules = session->reader.Rules();
        FUZZ_CHECK((rules == PageRules::Ansi) == (header.layout == FileLayout::Ansi));
        FUZZ_CHECK(PageReadSize(session->reader.is_4k) == (header.layout == FileLayout::FourK ? 4096u : 512u));
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
