// Named-property streams: the GUID and entry streams of the name-to-id map,
// parsed from bytes, and the whole map loaded from an image's node 0x61.
//
// Input: a flag byte, then
//   bit 0 clear: the GUID stream (16-bit length, bytes), then the entry stream;
//   bit 0 set: an image (see fuzz::ImageFromInput), loaded twice.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ltp/named_prop_map.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

void CheckMap(const CNamedPropMap& map) {
    for (std::size_t i = 0; i < map.Size(); ++i) {
        FUZZ_CHECK(map.Lid(i) >= kFirstNamedId);
        FUZZ_CHECK(map.FileId(i) >= kFirstNamedId && map.FileId(i) <= kFirstNamedId + 0xFFFF);
        FUZZ_CHECK(map.SetText(i).size() == 38 && map.SetText(i).front() == '{' && map.SetText(i).back() == '}');
        const auto first = map.FindFileId(map.FileId(i));
        FUZZ_CHECK(first && *first <= i && map.FileId(*first) == map.FileId(i));
        FUZZ_CHECK((map.MapLid(map.Lid(i)) & 0xFFFF0000u) == (map.Lid(i) & 0xFFFF0000u));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    if ((flags & 1) == 0) {
        const auto guid_stream = input.SizedBytes(0xFFFF);
        const auto entry_stream = input.Rest();
        std::vector<std::string> guid_texts;
        ParseGuidStream(guid_stream, guid_texts);
        FUZZ_CHECK(guid_texts.size() == std::min(guid_stream.size() / 16, kMaxAddressableGuids));
        {
            auto session = fuzz::OpenImage({});
            ParseNameIdEntries(entry_stream, guid_texts, session->named_props);
            FUZZ_CHECK(session->named_props.Size() <= entry_stream.size() / 8);
            CheckMap(session->named_props);
        }
        fuzz::ExpectScratchEmpty();
        return 0;
    }
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        auto session = fuzz::OpenImage(std::move(image.bytes));
        (void)LoadNamedPropMap(session->reader, session->named_props);
        const std::size_t once = session->named_props.Size();
        CheckMap(session->named_props);
        (void)LoadNamedPropMap(session->reader, session->named_props);
        FUZZ_CHECK(session->named_props.Size() >= once);
        CheckMap(session->named_props);
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
