// A whole scan of a small image, as the recovery command runs it: the quick
// mode's passes (the existing folder tree, then the whole-file search under
// each reading of the file), or the advanced or raw mode.
//
// Input: a flag byte (bits 0-1: 0 or 1 quick, 2 advanced, 3 raw mode), then
// an image (see fuzz::ImageFromInput).
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/session/scan_passes.h"
#include "fakes/recording_fakes.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const RecoveryMode mode = (flags & 3) == 3 ? RecoveryMode::Raw
                              : (flags & 3) == 2 ? RecoveryMode::Advanced
                                                 : RecoveryMode::Quick;
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        auto session = fuzz::OpenImage(std::move(image.bytes));
        testing::RecordingFolderTree tree;
        testing::RecordingProgress progress;
        session->Wire({.folder_tree = &tree,
                       .progress = &progress,
                       .source_root_item = tree.InsertItem(kTreeRoot, "source", 0, 0, false)});

        const bool shown = RunScanPasses(*session, tree, mode);
        FUZZ_CHECK(shown == (tree.GetFirstChild(session->SourceRootItem()) != kNoTreeItem));
        for (const FolderEntry& entry : session->folders.Entries()) {
            FUZZ_CHECK(entry.tree_item == kNoTreeItem || tree.Find(entry.tree_item) != nullptr);
        }
        for (int percent : progress.percents) FUZZ_CHECK(percent >= 0 && percent <= 100);

        // The found messages of each folder, as a listing takes them, are
        // those of the lists with that parent, each data block once and in
        // the order of its first node; a folder block's first copy never
        // repeats another.
        CDeletedItemScanner& scanner = session->scanner;
        for (const FolderEntry& entry : session->folders.Entries()) {
            std::vector<FoundNodeLists::Node> expected;
            std::unordered_set<std::uint64_t> seen;
            scanner.messages.BeginRead();
            std::uint64_t nid = 0, data = 0, sub = 0, parent = 0;
            std::uint8_t flag = 0;
            while (scanner.messages.GetNext(nid, data, sub, parent, flag)) {
                if (parent == entry.nid && seen.insert(data).second) expected.push_back({nid, data, sub, flag});
            }
            const auto nodes = scanner.messages.NodesWithParent(entry.nid);
            FUZZ_CHECK(nodes.size() == expected.size());
            for (std::size_t k = 0; k < nodes.size() && k < expected.size(); ++k) {
                FUZZ_CHECK(nodes[k].bid_data == expected[k].bid_data);
                const FoundNodeLists::Node node = scanner.messages.NodeAt(nodes[k]);
                FUZZ_CHECK(node.nid == expected[k].nid && node.bid_sub == expected[k].bid_sub &&
                           node.flag == expected[k].flag);
            }
        }
        scanner.folders.BeginRead();
        std::uint64_t nid = 0, data = 0, sub = 0, parent = 0;
        std::uint8_t flag = 0;
        while (scanner.folders.GetNext(nid, data, sub, parent, flag)) {
            std::vector<std::uint64_t> offsets, sizes;
            std::vector<bool> repeats;
            scanner.CollectFoundBlocks(data, offsets, sizes, &repeats);
            FUZZ_CHECK(repeats.size() == offsets.size());
            FUZZ_CHECK(repeats.empty() || !repeats.front());
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
