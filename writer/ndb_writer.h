// The node database of a new Unicode personal-folder file (512-byte pages,
// permute-encoded blocks): blocks and their trailers, the allocation maps,
// the block and node B-trees, the density list and the header.
//
// The file is written front to back and is kept readable like a database:
// blocks go out as they are made, and each commit (Commit) writes the
// B-tree pages that changed, the allocation maps, the density list and at
// last the header that names the new B-tree roots. Until that header is
// written nothing the last one reaches is overwritten (blocks and pages go
// into space its maps call free or past its end of file), so a writer that
// stops at any moment leaves a file that is whole as of the last commit
// once it is cut back to that commit's end and its maps are made again from
// that commit's B-trees (TruncateToLastCommit). Space given up by
// a commit (old copies of B-tree pages and replaced nodes' blocks) is marked
// free by it and taken for new blocks and pages only after it, when no
// header names it any more. A write the file system refuses for want of
// room can be undone back to a mark taken between commits (RollBackTo): the
// blocks since then leave the file, whose room a commit can then use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "writer/page_tree.h"
#include "writer/write_error.h"

namespace pst::writer {

// The most data one block carries.
inline constexpr std::size_t kMaxBlockData = 8176;

// Block identifiers: bit 1 marks an internal block (data trees and subnode
// trees); identifiers advance by 4.
inline constexpr std::uint64_t kBidInternal = 0x2;

// Where the writing stood at a moment between two commits (NdbWriter::Mark),
// to go back to after a write that found no room (NdbWriter::RollBackTo).
struct NdbMark {
    std::uint64_t end = 0;       // the end of the blocks written so far
    std::uint64_t next_bid = 0;  // the identifier of the next block
    std::uint64_t interval = 0;  // the allocation-map stretch being filled
};

// The steps of a commit, at which a test can stop it as a killed process
// stops (SetCommitStepHook).
enum class CommitStep {
    kBegun,          // nothing of the commit is on the disk (a new file's first: it may be empty)
    kPagesWritten,   // the B-tree pages are on the disk; maps and header are the last commit's
    kMapsWritten,    // the allocation maps, free maps and density list are the new commit's, the header not
    kHeaderWritten,  // the header names the new commit
};
using CommitStepHook = void (*)(CommitStep step);
// Sets the function every commit calls at each of its steps (null: none).
// For tests only: it is not safe to change while a writer commits.
void SetCommitStepHook(CommitStepHook hook);

class NdbWriter {
public:
    // Creates (or replaces) the file at path. Throws WriteError.
    explicit NdbWriter(const std::filesystem::path& path);
    ~NdbWriter();
    NdbWriter(const NdbWriter&) = delete;
    NdbWriter& operator=(const NdbWriter&) = delete;

    // Writes one block: data blocks are permute-encoded, internal ones are
    // stored as given. Returns its identifier. Throws WriteError.
    std::uint64_t WriteBlock(std::span<const std::uint8_t> data, bool internal);
    // The identifier the next block gets (identifiers only grow, so the
    // blocks written between two of these are those between the two values).
    std::uint64_t NextBid() const { return next_bid_; }
    // Gives up the blocks with identifiers in [from, to) (a node written
    // again no longer needs its old ones): they leave the block B-tree and
    // their space is marked free by the next commit.
    void DropBlocks(std::uint64_t from, std::uint64_t to);

    // Records a node for the node B-tree (replacing one with its NID).
    void AddNode(std::uint32_t nid, std::uint64_t bid_data, std::uint64_t bid_sub, std::uint32_t parent_nid);
    // Takes a node out of the node B-tree again (its blocks stay).
    void DropNode(std::uint32_t nid);

    // The next unused index of a node type (the header keeps one per type).
    void NoteNidIndex(std::uint32_t nid);

    // The bytes the file holds now plus what closing it would add: the
    // B-tree pages still to write and the rest of the current allocation-map
    // stretch.
    std::uint64_t Size() const;
    // B-tree pages the next commit writes (an estimate).
    std::size_t PendingPages() const { return bbt_.ChangedPages() + nbt_.ChangedPages(); }

    // Writes the blocks still buffered. Throws WriteError, as a failed
    // block write does.
    void FlushBlocks();
    // The same, and waits until the blocks are on the disk.
    void SyncBlocks();
    // Writes the blocks still buffered, then makes sure the file system has
    // room for bytes more after them and lets the file reach the end of the
    // map stretch they end in: a commit's own writes (its tables, B-tree
    // pages and maps, bytes in all) then do not find the disk full half way.
    // Throws WriteError as a write refused for want of room does
    // (RoomAfterRollBack and RollBackTo then apply); where the file system
    // cannot reserve room, the commit's writes find out as before.
    void ReserveRoom(std::uint64_t bytes);
    // Makes the file whole as it stands: writes the changed B-tree pages,
    // sets the file's length to the end of the current stretch, flushes the
    // blocks to the disk, then writes the allocation maps, the free maps,
    // the density list and the header, and flushes again. Throws WriteError;
    // the file is then as of the commit before (once cut back to it).
    void Commit();
    // The end of the file as of the last commit; 0 before the first one.
    std::uint64_t CommittedSize() const { return committed_eof_; }

    // Commits and closes the file. Throws WriteError (the file is closed).
    void Close();
    // Closes the file without a commit, cut back to the last commit (the
    // writer's way out after a failed write). False, with the reason, when
    // the cut failed.
    bool Abandon(std::string& error);

    bool IsClosed() const { return fd_ < 0; }
    // A write to the file failed: only a cut back to the last commit
    // leaves it whole (Abandon), or a roll back (RollBackTo).
    bool Broken() const { return broken_; }

    // The writing as it stands, to roll back to later (taken between
    // commits, outside any block or node being written).
    NdbMark Mark() const { return {end_, next_bid_, interval_}; }
    // After a write the file system refused for want of room (a full disk,
    // a quota or a file-size limit): whether going back to mark gives back
    // room for at least commit_bytes written by the next commit. Only a
    // mark since the last commit whose blocks all reached the file counts.
    bool RoomAfterRollBack(const NdbMark& mark, std::uint64_t commit_bytes) const;
    // Forgets every block written since mark (taken since the last commit)
    // and gives their room in the file back, so that a commit holds what
    // came before it; the writer is whole again. Nodes added since are the
    // caller's to drop (DropNode). Throws WriteError; the file is then as of
    // the last commit (Abandon).
    void RollBackTo(const NdbMark& mark);
    std::size_t BlockCount() const { return bbt_.Size(); }

private:
    // Reserves bytes (a multiple of 64) that do not cross a map page, and
    // marks them allocated; page-aligned when page is set.
    std::uint64_t Allocate(std::uint64_t size, bool page);
    // Moves the end of the file to offset, through any map pages on the way.
    void EnterInterval(std::uint64_t index);
    void FinishInterval();
    void MarkAllocated(std::uint64_t offset, std::uint64_t size);
    // The allocation-map bits of a stretch (read back when that map is on
    // the disk already; the next commit writes it).
    std::vector<std::uint8_t>& MapBitsOf(std::uint64_t index);
    // Marks the bytes used or free in their stretch's map.
    void MarkUnits(std::uint64_t offset, std::uint64_t size, bool used);
    void RecountStaleMaps();
    // Space an earlier commit gave up, taken for a block or a page.
    std::optional<std::uint64_t> ReuseSpace(std::uint64_t size, bool page);
    // Writes bytes at a new place: after the buffer, or in reused space.
    void Place(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void FlushReused();

    void Emit(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void Flush();
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void Sync();
    // Throws WriteError for a failed system call; the file is then broken.
    [[noreturn]] void Fail(const char* what);
    // The same for a write, noting whether it failed for want of room.
    [[noreturn]] void FailWrite();

    PageTreeRef WriteTreePage(bool blocks, std::uint8_t level, const std::vector<PageTreeEntry>& entries,
                              const std::vector<PageTreeRef>& children);
    // Reads back a B-tree page the last commit wrote (PageTree::PageReader).
    void ReadTreePage(bool blocks, const PageTreeRef& ref, std::uint8_t level, std::vector<PageTreeEntry>& entries,
                      std::vector<PageTreeRef>& children);
    void WriteFreeMaps(const std::vector<std::uint16_t>& longest);
    void WriteDensityList(const std::vector<std::uint32_t>& free_units);
    void WriteHeader(const PageTreeRef& nbt, const PageTreeRef& bbt, const std::vector<std::uint32_t>& free_units,
                     const std::vector<std::uint16_t>& longest);

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;   // bytes from buffer_start_ not yet written
    std::uint64_t buffer_start_ = 0;
    std::uint64_t end_ = 0;              // the next free byte
    std::uint64_t closed_size_ = 0;
    std::uint64_t committed_eof_ = 0;    // the end of file the header names
    bool changed_ = true;                // blocks or nodes since the last commit
    bool broken_ = false;                // a system call on the file failed
    int no_room_ = 0;                    // the errno of a write refused for want of room; 0: none

    std::uint64_t next_bid_ = 4;
    std::uint64_t next_page_bid_ = 1;
    std::uint32_t next_nid_index_[32] = {};

    // The allocation map of the stretch being filled.
    std::uint64_t interval_ = 0;
    std::vector<std::uint8_t> amap_;
    // Per finished map stretch: free 64-byte units and the longest free run.
    std::vector<std::uint32_t> free_units_;
    std::vector<std::uint16_t> longest_free_;
    // Allocation maps of finished stretches changed since the last commit
    // (the next one writes them), by stretch.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pending_maps_;
    // Space given up since the last commit: offset and size.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> given_up_;
    // Space given up by earlier commits, free for new blocks (by size) and
    // B-tree pages.
    std::multimap<std::uint64_t, std::uint64_t> free_extents_;
    std::vector<std::uint64_t> free_pages_;
    // Bytes for reused space not yet written, from reused_start_.
    std::vector<std::uint8_t> reused_;
    std::uint64_t reused_start_ = 0;
    // Finished stretches whose free counts changed.
    std::vector<std::uint64_t> stale_counts_;

    PageTree bbt_;
    PageTree nbt_;
};

// What TruncateToLastCommit found.
enum class CommitState {
    kWhole,      // the file ends where its header says
    kCutBack,    // bytes written after the last commit were cut off
    kNoCommit,   // no valid header: the file holds nothing a reader can use
    kFailed,     // the file could not be read, cut or mended, or its last commit's B-trees are damaged
};

// Makes a file this writer made whole as of its last commit, after its
// writer stopped at any moment (between commits or within one): cuts it
// back to the end its header names and makes its allocation maps, free maps
// and density list say what that commit's B-trees reach, which is all it
// trusts (a commit that stopped after rewriting the maps and before the
// header leaves maps that call the kept trees' pages free). The space the
// maps then call free is cleared, so that no scan of the file finds blocks
// written after the commit. Nothing the header reaches is changed, so a
// repair that stops part way can be made again. The header's checksums and
// the trees are checked first: error says why for kNoCommit and kFailed,
// when the file is left as it was. messages, when given, gets the normal
// messages the last commit holds.
CommitState TruncateToLastCommit(const std::filesystem::path& path, std::string& error,
                                 std::uint64_t* messages = nullptr);
// The same on a file open for reading and writing.
CommitState CutBackToLastCommit(int fd, const std::filesystem::path& path, std::string& error,
                                std::uint64_t* messages = nullptr);

// Where the map pages of stretch index lie: every stretch starts with its
// allocation map page, every eighth with a page map next, and the free maps
// and free page maps at their intervals after those.
struct MapPages {
    std::uint64_t amap = 0;
    std::uint64_t pmap = 0;   // 0: none in this stretch
    std::uint64_t fmap = 0;
    std::uint64_t fpmap = 0;
    std::uint64_t data_start = 0;  // the first byte after the map pages
};
MapPages MapPagesOfInterval(std::uint64_t index);

inline constexpr std::uint64_t kFirstAMapOffset = 0x4400;
inline constexpr std::uint64_t kAMapInterval = 496 * 8 * 64;  // 253,952 bytes
inline constexpr std::uint64_t kDensityListOffset = 0x4200;

}  // namespace pst::writer
