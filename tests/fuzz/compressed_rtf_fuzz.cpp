// Compressed RTF: the decoder of "LZFu" and "MELA" values, with the overall
// output limit or a small one, and the decoding into a file.
//
// Input: a flag byte (bit 0: a 16-bit output limit follows; bit 1: also
// decode into a file), then the value.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/ltp/compressed_rtf.h"
#include "engine/ltp/property_bag.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::size_t limit = (flags & 1) ? input.U16() : kMaxDecodedRtfSize;
    const auto value = input.Rest();

    const DecodedRtf decoded = DecodeCompressedRtf(value, limit);
    if (!decoded.recognised) {
        FUZZ_CHECK(decoded.text.empty() && !decoded.Intact());
    } else {
        FUZZ_CHECK(value.size() >= kRtfHeaderSize);
        FUZZ_CHECK(decoded.text.size() <= limit);
        // A stored body is bounded by the value itself; neither kind is cut
        // by a damaged size field.
        if (!decoded.compressed) {
            FUZZ_CHECK(decoded.end == RtfDecodeEnd::kEndOfData || decoded.end == RtfDecodeEnd::kOutputLimit);
            FUZZ_CHECK(decoded.text.size() <= value.size() - kRtfHeaderSize);
            FUZZ_CHECK(std::equal(decoded.text.begin(), decoded.text.end(), value.begin() + kRtfHeaderSize));
        }
        if (decoded.Intact()) FUZZ_CHECK(decoded.text.size() == decoded.raw_size);
    }

    if (flags & 2) {
        const std::filesystem::path path = fuzz::ScratchFolder() / "body.rtf";
        const bool written = DecompressRtf(value, path);
        FUZZ_CHECK(written == decoded.recognised);
        if (written) {
            const auto bytes = ReadValueFile(path);
            // The file holds what the default limit decodes.
            const DecodedRtf whole = DecodeCompressedRtf(value);
            FUZZ_CHECK(bytes && *bytes == whole.text);
        }
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        fuzz::ExpectScratchEmpty();
    }
    return 0;
}
