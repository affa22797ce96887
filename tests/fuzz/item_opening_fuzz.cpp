// Opening items of a small image, as a click on a row or the save of a
// folder does: the property grid and value files, body extraction, the
// recipients, attachments and embedded messages, the MIME composition of the
// message file and the rendering by kind, in viewing or saving mode.
//
// Input: a flag byte (bit 0 viewing, bit 1 saved directly rather than
// through the engine, bit 2 the message kept in memory, as MBOX and EML
// saves take it, and a contact's or task's message rewritten there), then an image (see fuzz::ImageFromInput); every node
// of a built image, or the first nodes of a raw one and the first messages
// among its first entries (so that a damaged message of a sample file's copy
// is opened, its header taken from its folder's table), is opened.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "export/opening/item_opening.h"
#include "export/opening/mime_message_builder.h"
#include "fakes/recording_fakes.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

constexpr std::size_t kMaxItemsOpened = 8;
// A raw image's first entries looked at for messages, and a message's NID type.
constexpr std::size_t kRawEntriesLooked = 64;
constexpr std::uint64_t kMessageNidType = 0x04;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        std::vector<NbtEntry> nodes = image.nodes;
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (nodes.size() > kMaxItemsOpened) nodes.resize(kMaxItemsOpened);
        if (nodes.empty()) {
            const std::vector<NbtEntry> first = fuzz::SomeNodes(*session, kRawEntriesLooked);
            nodes.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(std::min(first.size(), kMaxItemsOpened)));
            std::size_t messages = 0;
            for (std::size_t i = nodes.size(); i < first.size() && messages < kMaxItemsOpened; ++i) {
                if ((first[i].nid & 0x1F) != kMessageNidType) continue;
                nodes.push_back(first[i]);
                ++messages;
            }
        }

        testing::RecordingPropertyGrid grid;
        testing::RecordingPreview preview;
        ItemOpening opening(*session);
        opening.property_grid = &grid;
        opening.preview = &preview;
        opening.save_options.engine = (flags & 2) == 0;
        opening.exchange_folder = session->GetWorkFolder();
        opening.viewing = (flags & 1) != 0;
        opening.message_in_memory = (flags & 4) != 0;
        for (const NbtEntry& node : nodes) {
            const ComposedMessage composed =
                OpenItemMessage(opening, {NodeId{node.nid}, BlockId{node.bid_data}, BlockId{node.bid_sub}});
            const std::filesystem::path& message = composed.file;
            // A message that was made is whole (in memory only when saving);
            // one that was not has a reason.
            if (opening.message_in_memory && !opening.viewing) {
                FUZZ_CHECK(message.empty());
                FUZZ_CHECK(composed.text.has_value() || !opening.last_error.empty());
                const ItemJob& job = opening.item.job;
                if (composed.text && job.type != job_type::kEmail) {
                    std::string error;
                    const auto rewritten = ItemHtmlMessage(*composed.text, job.item_text, job.rtf_body_file,
                                                           job.delivery_time, job.type, error);
                    FUZZ_CHECK(rewritten.has_value() || !error.empty());
                }
            } else {
                FUZZ_CHECK(!composed.text.has_value());
                FUZZ_CHECK(message.empty() ? !opening.last_error.empty() : std::filesystem::is_regular_file(message));
            }
            FUZZ_CHECK(opening.depth == 0);
            FUZZ_CHECK(opening.item.job.FormatText().find("\r\n") != std::string::npos);
            if (opening.viewing) FUZZ_CHECK(preview.body_calls.size() <= nodes.size());
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
