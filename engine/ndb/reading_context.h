// What reading one source file needs, apart from any scan: the open file, the
// layout and crypt method its header gave (or a scan pass chose), the roots
// of its two B-trees, the block lookup's fallback to the blocks the
// whole-file scan found, the abort poll, and the folder that values kept in
// subnodes are copied to.
//
// The reading functions (B-tree lookups, blocks and data trees, subnodes,
// heap-on-node, property and table contexts, folder enumeration, named
// properties, attachments) are free functions over a context; each is
// declared in the header named after its file. A recovery session owns one
// context and wires it up; tests make their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/ndb/page_layout.h"
#include "engine/ndb/source_file.h"
#include "platform/abort_poll.h"
#include "platform/made_work_files.h"

namespace pst {

class FoundBlockLookup;

class ReadingContext {
public:
    ReadingContext() = default;
    ReadingContext(const ReadingContext&) = delete;
    ReadingContext& operator=(const ReadingContext&) = delete;

    // Makes this context read the file other reads, as other reads it,
    // through view (each thread reads through a view of its own): other's
    // layout, 4K flag, crypt method, B-tree roots and found-block fallback.
    // The abort poll, the value folder and the noted files are each
    // reader's own and stay as they are. A field added to the context is taken here or named as
    // the reader's own in the test that compares them all.
    void CloneFrom(const ReadingContext& other, std::unique_ptr<ByteSource> view) {
        source_file.Attach(std::move(view));
        format_kind = other.format_kind;
        is_4k = other.is_4k;
        crypt_method = other.crypt_method;
        bbt_root = other.bbt_root;
        nbt_root = other.nbt_root;
        found_block_fallback = other.found_block_fallback;
        found_blocks = other.found_blocks;
    }

    // The page rules of the current reading kind and 4K flag.
    PageRules Rules() const { return ChoosePageRules(format_kind == 1, is_4k); }
    bool IsAnsi() const { return format_kind == 1; }

    // The folder values kept in subnodes and attachment data are copied to;
    // empty when there is none (such values are then left out).
    std::filesystem::path ValueFolder() const { return value_folder ? value_folder() : std::filesystem::path{}; }
    // Notes a file just made in the value folder (see made_files).
    void NoteMadeFile(const std::filesystem::path& path) const {
        if (made_files != nullptr) made_files->Note(path);
    }

    CSourceFileHandle source_file;
    std::int32_t format_kind = 0;     // 1 ANSI, 0 Unicode
    bool is_4k = false;
    std::uint32_t crypt_method = 0;   // 0 none, 1 permute, 2 cyclic; learnt again from node data
    std::uint64_t bbt_root = 0;       // file offset of the block B-tree root page
    std::uint64_t nbt_root = 0;       // file offset of the node B-tree root page

    AbortPollFn abort_poll;

    // While set (and found_blocks is given), block lookups that the block
    // B-tree cannot answer are answered from the blocks the whole-file scan
    // found.
    bool found_block_fallback = false;
    const FoundBlockLookup* found_blocks = nullptr;

    // Makes (or gives again) the folder of ValueFolder.
    std::function<std::filesystem::path()> value_folder;
    // While set (one item's opening), the files made in the value folder are
    // noted here, and the next opening deletes them by name.
    MadeWorkFiles* made_files = nullptr;
};

}  // namespace pst
