// Items read into the writers' message model and written to a new file, as
// a save to a new personal-folder file does: the source's name-to-id map,
// every message node's property context, recipient and attachment tables and
// attached messages, and the writer over whatever that gives.
//
// Input: a flag byte (bit 0: also write the items to a new file), then an
// image (see fuzz::ImageFromInput).
#include <cstdint>
#include <filesystem>

#include "support/source_item_reader.h"
#include "fuzz/harness/fuzz_support.h"
#include "writer/pst_writer.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        auto session = fuzz::OpenImage(std::move(image.bytes));
        SourcePropertyNames names;
        names.Load(SourceReader(*session));
        const std::filesystem::path out = fuzz::ScratchFolder() / "out.pst";
        std::unique_ptr<writer::PstWriter> writer;
        if (flags & 1) writer = std::make_unique<writer::PstWriter>(out, "fuzz");
        const std::uint32_t folder = writer ? writer->CreateFolder({"in"}, writer::FolderKind::Mail) : 0;
        for (const NbtEntry& node : fuzz::SomeNodes(*session, 64)) {
            if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalMessage) continue;
            SourceItem item;
            const ItemRef ref{{NodeId{node.nid}, BlockId{node.bid_data}, BlockId{node.bid_sub}}, 0};
            if (!ReadSourceItem(SourceReader(*session), names, ref, item)) continue;
            FUZZ_CHECK(!item.message.properties.empty() || !item.message.recipients.empty() ||
                       !item.message.attachments.empty());
            for (const auto& p : item.message.properties) FUZZ_CHECK(p.id < 0x8000 || p.name.has_value());
            if (writer) writer->AddMessage(folder, item.message);
        }
        if (writer) {
            writer->Close();
            FUZZ_CHECK(writer->Size() == std::filesystem::file_size(out));
            std::filesystem::remove(out);
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
