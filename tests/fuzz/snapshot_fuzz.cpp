// Snapshot loading: a fuzzed snapshot file's header test, and the file loaded
// into a session, either alone or as a scan does it (the folder tree built
// from the loaded table). A snapshot that loads is saved again and the copy
// must load into the same state, its contents tables and table-context
// blocks too. The window's check
// of a chosen snapshot (header and whole body) must agree with the session's
// load.
//
// Input: a flag byte (bit 0: load it as a scan does), then the snapshot file.
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/logic/recovery_scan.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/page_layout.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/session/snapshot_file.h"
#include "fakes/recording_fakes.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

struct FoundBlock {
    std::uint64_t bid, offset;
    std::uint16_t size;
    bool operator==(const FoundBlock&) const = default;
};

std::vector<FoundBlock> Blocks(CDeletedItemScanner& scanner) {
    std::vector<FoundBlock> blocks;
    scanner.found_blocks.BeginRead();
    FoundBlock block{};
    while (scanner.found_blocks.GetNext(block.bid, block.offset, block.size)) blocks.push_back(block);
    return blocks;
}

// The found table-context blocks, in the order kept: data blocks only.
std::vector<std::uint64_t> TableBlocks(CDeletedItemScanner& scanner) {
    std::vector<std::uint64_t> bids;
    scanner.table_context_blocks.BeginRead();
    for (std::uint64_t bid = 0; scanner.table_context_blocks.GetNext(&bid);) {
        FUZZ_CHECK((bid & 2) == 0);
        bids.push_back(bid);
    }
    return bids;
}

// The found nodes of a list with their flags. extra_bits: the flag bits a
// node of the list may have beside kFoundNodeFlag (a found message's, none
// for a folder).
std::vector<std::pair<NbtEntry, std::uint8_t>> Nodes(FoundNodeLists& lists, std::uint8_t extra_bits) {
    std::vector<std::pair<NbtEntry, std::uint8_t>> nodes;
    lists.BeginRead();
    NbtEntry node;
    std::uint8_t flag = 0;
    while (lists.GetNext(node.nid, node.bid_data, node.bid_sub, node.parent_nid, flag)) {
        FUZZ_CHECK(flag == 0 || ((flag & kFoundNodeFlag) != 0 && (flag & ~(kFoundNodeFlag | extra_bits)) == 0));
        nodes.emplace_back(node, flag);
    }
    return nodes;
}

bool SameFolders(const FolderTable& a, const FolderTable& b) {
    if (a.Size() != b.Size()) return false;
    for (std::size_t i = 0; i < a.Size(); ++i) {
        if (a[i].display_name != b[i].display_name || a[i].container_class != b[i].container_class ||
            a[i].nid != b[i].nid || a[i].parent_nid != b[i].parent_nid || a[i].item_count != b[i].item_count) {
            return false;
        }
    }
    return true;
}

void SaveAndReload(CPstRecovery& session) {
    const std::filesystem::path copy = fuzz::ScratchFolder() / "copy.zvlsnp";
    FUZZ_CHECK(session.SaveSnapshot(copy));
    {
        auto again = fuzz::OpenImage({});
        FUZZ_CHECK(again->LoadSnapshot(copy));
        FUZZ_CHECK(again->step1_nodes == session.step1_nodes);
        FUZZ_CHECK(Blocks(again->scanner) == Blocks(session.scanner));
        FUZZ_CHECK(Nodes(again->scanner.folders, 0) == Nodes(session.scanner.folders, 0));
        FUZZ_CHECK(Nodes(again->scanner.messages, kFoundMessageFlagBits) ==
                   Nodes(session.scanner.messages, kFoundMessageFlagBits));
        FUZZ_CHECK(SameFolders(again->folders, session.folders));
        FUZZ_CHECK(again->scanner.contents_tables == session.scanner.contents_tables);
        FUZZ_CHECK(TableBlocks(again->scanner) == TableBlocks(session.scanner));
    }
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    {
        const fuzz::ScratchFile file(input.Rest());
        const SnapshotHeaderCheck check = ReadSnapshotHeader(file.Path());
        FUZZ_CHECK(check.ok == check.error_text.empty());
        const SnapshotChoice choice = ReadSnapshotChoice(file.Path());
        FUZZ_CHECK(choice.ok == choice.error_text.empty());
        FUZZ_CHECK(!choice.ok || check.ok);
        if (choice.ok) {
            // What the window accepts, a session loads.
            auto accepted = fuzz::OpenImage({});
            FUZZ_CHECK(accepted->LoadSnapshot(file.Path()));
        }

        auto session = fuzz::OpenImage({});
        testing::RecordingFolderTree tree;
        bool loaded = false;
        if (flags & 1) {
            session->Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, "source", 0, 0, false)});
            loaded = session->RunScan(&tree, false, file.Path());
            // Every folder of the table is shown, once.
            if (loaded) FUZZ_CHECK(tree.Count() == 1 + session->folders.Size());
        } else {
            loaded = session->LoadSnapshot(file.Path());
        }
        FUZZ_CHECK(loaded == session->GetErrorText().empty());
        // Only contents tables with a data block are kept, as the scan keeps them.
        for (const auto& [nid, table] : session->scanner.contents_tables) {
            FUZZ_CHECK(NidType(static_cast<std::uint32_t>(nid)) == kNidTypeContentsTable && table.bid_data != 0);
        }
        if (loaded) SaveAndReload(*session);
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
