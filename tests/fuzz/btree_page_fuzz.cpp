// B-tree pages: the trailer check and the entry readers of all three layouts
// on one page, and the session's block lookup (against the general walk with
// a key), node B-tree walk, node lookup
// and index of every folder's messages (against one folder's walk) over a
// whole image.
//
// Input: a flag byte, then
//   page mode (bit 3 clear): the page; bits 0-1 the layout (0 ANSI, 1
//     Unicode, 2 4K, 3 Unicode), bit 2 a block B-tree page;
//   image mode (bit 3 set): bit 4 reads the image with the other kind
//     (ANSI/Unicode), bit 5 with the 4K flag flipped, bit 6 moves the roots to
//     offsets taken from the input; then four BIDs and two NIDs to look up
//     (32-bit each), two root offsets (32-bit), then the image (see
//     fuzz::ImageFromInput).
#include <cstdint>
#include <vector>

#include "engine/items/folder_child_index.h"
#include "engine/items/folder_enumeration.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "engine/ndb/btree_page.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

PageRules RulesOf(std::uint8_t flags) {
    switch (flags & 3) {
        case 0: return PageRules::Ansi;
        case 2: return PageRules::FourK;
        default: return PageRules::Unicode;
    }
}

void FuzzPage(std::uint8_t flags, std::span<const std::uint8_t> page) {
    const PageRules rules = RulesOf(flags);
    const bool bbt = (flags & 4) != 0;
    PageType(page, rules);
    BTreePageInfo info;
    if (!CheckBTreePage(page, rules, bbt, info)) return;
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    // The readers rely on this: an accepted page's entries end before the trailer.
    FUZZ_CHECK(std::size_t{info.count} * info.entry_size <= layout.count_offset);
    const auto children = ReadIntermediatePage(page, rules, info);
    FUZZ_CHECK(children.size() <= info.count);
    // One index past the entries as well: the readers guard their own bounds.
    for (std::size_t i = 0; i <= info.count; ++i) {
        ReadNbtLeafEntry(page, rules, info, i);
        ReadBbtLeafEntry(page, rules, info, i);
    }
}

// The keyed lookup as the general walk does it (a queue, a visited set and
// the child list of every page): the block lookup must answer the same.
struct WalkedBlock {
    std::size_t refused = 0;
    bool found = false;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

WalkedBlock FindBlockByGeneralWalk(ReadingContext& context, std::uint64_t bid) {
    WalkedBlock result;
    BTreeWalk walk;
    walk.page_type = kPageTypeBbt;
    walk.key = bid;
    walk.poll_abort = false;
    const PageRules rules = context.Rules();
    PageSet visited;
    result.refused = WalkBTree(context, context.bbt_root, walk,
                               [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
                                   for (std::size_t i = 0; i < info.count; ++i) {
                                       const BbtEntry entry = ReadBbtLeafEntry(page, rules, info, i);
                                       if (entry.bid != bid) continue;
                                       result = {0, true, entry.offset, entry.size};
                                       return false;
                                   }
                                   return true;
                               },
                               visited);
    return result;
}

void FuzzLookups(std::uint8_t flags, fuzz::FuzzInput& input) {
    std::uint32_t bids[4], nids[2];
    for (auto& bid : bids) bid = input.U32();
    for (auto& nid : nids) nid = input.U32();
    const std::uint32_t bbt_root = input.U32();
    const std::uint32_t nbt_root = input.U32();
    fuzz::FuzzImage image = fuzz::ImageFromInput(input);
    auto session = fuzz::OpenImage(std::move(image.bytes));
    if (flags & 0x10) session->SetAnsi(session->IsAnsi() == 1 ? 0 : 1);
    if (flags & 0x20) session->Set4K(!session->reader.is_4k);
    if (flags & 0x40) {
        session->reader.bbt_root = bbt_root;
        session->reader.nbt_root = nbt_root;
    }

    std::vector<std::uint64_t> lookups(std::begin(bids), std::end(bids));
    lookups.insert(lookups.end(), image.bids.begin(), image.bids.end());
    for (std::uint64_t bid : fuzz::SomeBlockIds(*session, 16)) lookups.push_back(bid);
    for (std::uint64_t bid : lookups) {
        std::uint64_t offset = 0, size = 0;
        const ReadStatus status = FindBlock(session->reader, bid, offset, size);
        const WalkedBlock walked = FindBlockByGeneralWalk(session->reader, bid);
        FUZZ_CHECK(status.IsFound() == walked.found);
        FUZZ_CHECK(status.IsDamaged() == (!walked.found && walked.refused > 0));
        if (status.IsFound()) {
            FUZZ_CHECK(size <= 0xFFFF);
            FUZZ_CHECK(offset == walked.offset && size == walked.size);
        } else {
            FUZZ_CHECK(offset == 0 && size == 0);
        }
    }

    std::vector<NbtEntry> folders;
    CollectFolderNodes(session->reader, folders);
    for (const NbtEntry& node : folders) FUZZ_CHECK(NidType(static_cast<std::uint32_t>(node.nid)) == kNidTypeNormalFolder);

    for (std::uint32_t nid : nids) {
        std::uint64_t bid_data = 1, bid_sub = 1;
        if (!FindNodeInNbt(session->reader, session->reader.nbt_root, nid, bid_data, bid_sub).IsFound()) {
            FUZZ_CHECK(bid_data == 0 && bid_sub == 0);
        }
    }

    // The one-walk index of every folder's messages gives each folder what
    // a walk of the whole tree for that folder gives.
    const auto index = session->folder_children.Get(session->reader);
    FUZZ_CHECK(index->Complete());
    std::vector<std::uint64_t> parents(std::begin(nids), std::end(nids));
    for (const NbtEntry& node : folders) parents.push_back(node.nid);
    for (std::uint64_t parent : parents) {
        const auto walked = EnumFolderChildren(session->reader, session->reader.nbt_root, parent);
        FUZZ_CHECK(index->PagesDamaged() == walked.status.IsDamaged());
        const auto children = index->ChildrenOf(parent);
        FUZZ_CHECK(children.size() == walked.value.size());
        for (std::size_t i = 0; i < children.size() && i < walked.value.size(); ++i) {
            FUZZ_CHECK(children[i].Ref() == walked.value[i]);
            FUZZ_CHECK(index->FolderHoldsBlock(parent, walked.value[i].bid_data.value));
            FUZZ_CHECK(index->FolderHoldsNode(parent, walked.value[i].nid.value));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    if (flags & 8) {
        FuzzLookups(flags, input);
        fuzz::ExpectScratchEmpty();
    } else {
        FuzzPage(flags, input.Rest());
    }
    return 0;
}
