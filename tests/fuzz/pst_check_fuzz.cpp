// The strict check of a personal-folder file over any image: it must end
// with a list of faults, never crash or hang.
//
// Input: a flag byte (unused), then an image (see fuzz::ImageFromInput).
#include <cstdint>

#include "fuzz/harness/fuzz_support.h"
#include "platform/byte_source.h"
#include "support/strict_pst_check.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    input.Byte();
    fuzz::FuzzImage image = fuzz::ImageFromInput(input);
    MemoryByteSource source(std::move(image.bytes));
    const testing::PstCheckResult result = testing::CheckPstSource(source);
    FUZZ_CHECK(result.Passed() == result.faults.empty());
    return 0;
}
