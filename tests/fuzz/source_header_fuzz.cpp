// Header and layout classification: the header parser on the file's first
// bytes, and a session attached to them, which must take the layout, crypt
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
    FUZZ_CHECK(header.layout == LayoutFromVersion(header.version));
    FUZZ_CHECK(header.crypt_method <= 0xFF);
    if (header.layout == FileLayout::Ansi) {
        FUZZ_CHECK(header.bbt_root <= 0xFFFFFFFFull && header.nbt_root <= 0xFFFFFFFFull);
    }

    {
        auto session = fuzz::OpenImage({bytes.begin(), bytes.end()});
        FUZZ_CHECK(session->IsAnsi() == (header.layout == FileLayout::Ansi ? 1 : 0));
        FUZZ_CHECK(session->reader.is_4k == (header.layout == FileLayout::FourK));
        FUZZ_CHECK(session->scanner.ansi == session->IsAnsi() && session->scanner.is_4k == session->reader.is_4k);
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
