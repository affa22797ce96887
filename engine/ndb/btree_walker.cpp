/*
 * Reads B-tree pages from the source file and walks them. WalkBTree takes pending pages from a
 * deque, from the back or the front as the order asks. It refuses pages past the end of the file,
 * off the page grid or failing AcceptBTreePage, hands each accepted leaf to the visitor, and
 * queues the children SelectChildPages picks from each intermediate page. ChildPageForKey makes
 * the same keyed choice without building a list. The visited set belongs to the caller, so walks
 * that share it skip each other's pages.
 */
#include "engine/ndb/btree_walker.h"

#include <deque>
#include <vector>

#include "platform/little_endian.h"

namespace pst {
namespace {

// A page waiting to be read, with its depth below the root (0 for the root), which limits how deep
// its children may be queued.
struct PendingPage {
    std::uint64_t offset = 0;
    std::size_t depth = 0;
};

}  // namespace

// With a key, chosen is overwritten until the first entry whose key is above it. With keys 10, 20,
// 30 and key 25, the child of 20 is kept; with key 5, none is. A chosen offset of 0 counts as no
// child.
std::vector<std::uint64_t> SelectChildPages(std::span<const std::uint8_t> page, PageRules rules, const BTreePageInfo& info,
                                      const std::optional<std::uint64_t>& key, std::uint64_t file_size) {
    std::vector<std::uint64_t> children;
    std::uint64_t chosen = 0;
    for (const BTreeChild& child : ReadIntermediatePage(page, rules, info)) {
        if (key) {
            if (child.key > *key) break;
            chosen = child.page_offset;
        } else if (child.page_offset < file_size) {
            children.push_back(child.page_offset);
        }
    }
    if (key && chosen != 0 && chosen < file_size) children.push_back(chosen);
    return children;
}

std::uint64_t ChildPageForKey(std::span<const std::uint8_t> page, PageRules rules, const BTreePageInfo& info,
                              std::uint64_t key, std::uint64_t file_size) {
    const std::size_t id = BTreePageLayoutFor(rules).id_size;
    // An entry begins with three ids: key, BID and child offset. Only those must fit, whatever
    // cbEnt says, and the offset is read at 2 * id.
    const std::size_t entry_bytes = 3 * id;
    std::uint64_t chosen = 0;
    for (std::size_t i = 0; i < info.count; ++i) {
        // As ReadIntermediatePage: an entry that does not fit ends the page.
        const std::size_t start = i * info.entry_size;
        // Testing start first keeps page.size() - start from wrapping around.
        if (start > page.size() || entry_bytes > page.size() - start) break;
        const std::uint8_t* entry = page.data() + start;
        const std::uint64_t child_key = id == 4 ? ReadLe32(entry) : ReadLe64(entry);
        if (child_key > key) break;
        chosen = id == 4 ? ReadLe32(entry + 2 * id) : ReadLe64(entry + 2 * id);
    }
    // A child at or past the end of the file gets the same answer as no child.
    return chosen < file_size ? chosen : 0;
}

std::span<const std::uint8_t> ReadPage(ReadingContext& context, std::uint64_t offset,
                                       std::array<std::uint8_t, 4096>& page) {
    const std::span<std::uint8_t> bytes(page.data(), PageReadSize(context.is_4k));
    // Only PageReadSize bytes of the 4096-byte buffer are filled and returned, so a 512-byte page
    // never exposes the rest.
    context.source_file.ReadZeroFilled(offset, bytes);
    return bytes;
}

std::size_t WalkBTree(ReadingContext& context, std::uint64_t root, const BTreeWalk& walk,
                      const LeafPageVisitor& visit_leaf, PageSet& visited) {
    std::size_t refused = 0;
    const PageRules rules = context.Rules();
    const std::uint64_t file_size = context.source_file.Size();
    // Depth first takes from the back (children pushed in reverse entry
    // order), breadth first from the front.
    std::deque<PendingPage> pending{{root, 0}};
    std::size_t taken = 0;
    while (!pending.empty()) {
        PendingPage next;
        if (walk.order == WalkOrder::DepthFirst) {
            next = pending.back();
            pending.pop_back();
        } else {
            next = pending.front();
            pending.pop_front();
        }
        // The stop is polled after a page is taken, so that page and all waiting ones stay unread.
        if (walk.poll_abort && PollAbort(context.abort_poll)) {
            if (walk.stopped != nullptr) *walk.stopped = true;
            return refused;
        }
        // known counts the page just taken plus those still waiting.
        if (walk.on_page) walk.on_page(taken, taken + pending.size() + 1);
        ++taken;
        // A page refused here is never added to visited.
        if (next.offset >= file_size || !IsPageAligned(next.offset, rules)) {
            ++refused;
            continue;
        }
        // A page already in visited, from this walk or an earlier one sharing the set, is skipped
        // without counting as refused.
        if (!visited.insert(next.offset).second) continue;

        std::array<std::uint8_t, 4096> buffer;
        const auto page = ReadPage(context, next.offset, buffer);
        BTreePageInfo info;
        if (!AcceptBTreePage(page, rules, walk.page_type, PageCheck::Linked, info)) {
            ++refused;
            continue;
        }
        if (info.level == 0) {
            // A visitor's false ends the walk at once and drops every page still waiting.
            if (!visit_leaf(page, info)) return refused;
            continue;
        }
        // The root is at depth 0, so the default max_depth of 256 lets pages down to depth 255 be
        // read. A page at that depth is read, but its children are not queued.
        if (next.depth + 1 >= walk.max_depth) continue;
        std::vector<std::uint64_t> children = SelectChildPages(page, rules, info, walk.key, file_size);
        if (walk.order == WalkOrder::DepthFirst) {
            // Pushing in reverse leaves the first entry at the back, where depth first takes next,
            // so leaves are met in entry order.
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                pending.push_back({*child, next.depth + 1});
            }
        } else {
            for (std::uint64_t child : children) pending.push_back({child, next.depth + 1});
        }
    }
    return refused;
}

}  // namespace pst
