// The mboxrd form of any message: converted in its own bytes, 64 bytes at a
// time and a line at a time, it is what appending the form gives.
//
// Input: the message.
#include <cstdint>
#include <string>
#include <string_view>

#include "export/saving/mbox_file.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    std::string expected;
    AppendMboxrdMessage(message, expected);
    for (const bool vector : {true, false}) {
        const bool before = AllowVectorMboxrd(vector);
        std::string converted(message);
        ConvertToMboxrd(converted);
        AllowVectorMboxrd(before);
        FUZZ_CHECK(converted == expected);
    }
    return 0;
}
