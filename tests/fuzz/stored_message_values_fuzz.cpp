// Values a new personal-folder file stores in the form readers expect,
// from bytes copied out of a source file: the compressed RTF body the writer
// checks (and replaces or leaves out), and the subject it marks.
//
// Input: a flag byte (bit 0: an RTF value, else a subject), then for an RTF
// value the value itself; for a subject three sized runs (subject, prefix
// property, normalized subject property) and a byte whose bits say which of
// the two properties are present.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/ltp/compressed_rtf.h"
#include "fuzz/harness/fuzz_support.h"
#include "writer/checked_rtf_body.h"
#include "writer/marked_subject.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    if (flags & 1) {
        const auto rest = input.Rest();
        writer::OutValue value;
        value.bytes.assign(rest.begin(), rest.end());
        const writer::CheckedRtfBody checked = writer::CheckRtfBody(value);
        const DecodedRtf before = DecodeCompressedRtf(value.bytes);
        switch (checked.action) {
            case writer::RtfBodyAction::kKeep:
                FUZZ_CHECK(before.Intact() && before.crc_matches);
                break;
            case writer::RtfBodyAction::kReplace: {
                // The replacement is whole and holds exactly the text the
                // damaged value decodes to.
                const DecodedRtf after = DecodeCompressedRtf(checked.replacement.bytes);
                FUZZ_CHECK(after.Intact() && after.crc_matches);
                FUZZ_CHECK(!after.text.empty() && after.text == before.text);
                break;
            }
            case writer::RtfBodyAction::kLeaveOut:
                FUZZ_CHECK(!before.recognised || before.text.empty());
                break;
        }
        return 0;
    }
    const auto subject = input.SizedBytes(1024);
    const auto prefix_bytes = input.SizedBytes(512);
    const auto normalized_bytes = input.SizedBytes(1024);
    const std::uint8_t present = input.Byte();
    const std::vector<std::uint8_t> prefix(prefix_bytes.begin(), prefix_bytes.end());
    const std::vector<std::uint8_t> normalized(normalized_bytes.begin(), normalized_bytes.end());
    const writer::MarkedSubject marked =
        writer::MarkSubject(subject, (present & 1) ? &prefix : nullptr, (present & 2) ? &normalized : nullptr);
    if (marked.stored.empty()) {
        FUZZ_CHECK(marked.normalized.empty());
        return 0;
    }
    // U+0001, a length character that fits the text, then the prefix and the
    // normalized subject, which ends the stored text.
    FUZZ_CHECK(marked.stored.size() >= 6 && marked.stored.size() % 2 == 0);
    FUZZ_CHECK(marked.stored[0] == 1 && marked.stored[1] == 0);
    const std::size_t said = marked.stored[2] | (marked.stored[3] << 8);
    const std::size_t text_units = marked.stored.size() / 2 - 2;
    FUZZ_CHECK(said >= 1 && said - 1 <= text_units);
    FUZZ_CHECK(marked.normalized.size() == 2 * (text_units - (said - 1)));
    FUZZ_CHECK(std::equal(marked.normalized.begin(), marked.normalized.end(),
                          marked.stored.end() - static_cast<std::ptrdiff_t>(marked.normalized.size())));
    return 0;
}
