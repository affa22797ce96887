// Opening items of a small image, as a click on a row or the save of a
// folder does: the property grid and value files, body extraction, the
// recipients, attachments and embedded messages, the MIME composition of the
// message file and the rendering by kind, in viewing or saving mode.
//
// Input: a flag byte (bit 0 viewing, bit 1 saved directly rather than
// through the engine), then an image (see fuzz::ImageFromInput); every node
// of a built image, or the first nodes of a raw one, is opened.
#include <cstdint>
#include <vector>

#include "export/opening/item_opening.h"
#include "fakes/recording_fakes.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

constexpr std::size_t kMaxItemsOpened = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        std::vector<NbtEntry> nodes = image.nodes;
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (nodes.empty()) nodes = fuzz::SomeNodes(*session, kMaxItemsOpened);
        if (nodes.size() > kMaxItemsOpened) nodes.resize(kMaxItemsOpened);

        testing::RecordingPropertyGrid grid;
        testing::RecordingPreview preview;
        ItemOpening opening(*session);
        opening.property_grid = &grid;
        opening.preview = &preview;
        opening.save_options.engine = (flags & 2) == 0;
        opening.exchange_folder = session->GetWorkFolder();
        opening.viewing = (flags & 1) != 0;
        for (const NbtEntry& node : nodes) {
            const std::filesystem::path message =
                OpenItem(opening, {NodeId{node.nid}, BlockId{node.bid_data}, BlockId{node.bid_sub}});
            // A message file that was made is whole; one that was not has a reason.
            FUZZ_CHECK(message.empty() ? !opening.last_error.empty() : std::filesystem::is_regular_file(message));
            FUZZ_CHECK(opening.depth == 0);
            FUZZ_CHECK(opening.item.job.FormatText().find("\r\n") != std::string::npos);
            if (opening.viewing) FUZZ_CHECK(preview.body_calls.size() <= nodes.size());
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
