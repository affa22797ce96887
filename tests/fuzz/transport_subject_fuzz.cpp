// A damaged message's subject from its transport headers: any header text
// and any heap bytes, as an 8-bit (ANSI) or Unicode file stores its text.
//
// Input: a flag byte (bit 0: ANSI), the header text (16-bit length, bytes,
// stored as an 8-bit string), then the heap's bytes to the end.
#include <cstdint>
#include <string>

#include "engine/ltp/property_tags.h"
#include "export/opening/transport_subject.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const bool ansi = (input.Byte() & 1) != 0;
    const auto headers = input.SizedBytes(0xFFFF);
    const auto heap = input.Rest();
    CPropertyBag bag;
    bag.AddValue(kPropTransportHeaders, prop_type::kString8, headers);
    const bool added = FillSubjectFromTransportHeaders(bag, heap, ansi);
    // A subject is added only when there was none, and never empty.
    FUZZ_CHECK(added == (bag.Find(kPropSubject) != nullptr));
    if (added) FUZZ_CHECK(!bag.GetString(kPropSubject).empty());
    // A bag that has its subject keeps it.
    FUZZ_CHECK(!FillSubjectFromTransportHeaders(bag, heap, ansi));
    return 0;
}
