// Reading blocks and data trees: one block by its BID, the data blocks of a
// data tree, and the first block of a node turned into the node's data.
//
// Each tells found, absent and damaged apart (engine/ndb/read_result.h): a BID
// the block B-tree does not hold is absent; a block it gives with an
// impossible size or place is damaged, as is a tree some of whose blocks
// cannot be read (the blocks that can are still appended).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/tree_block_set.h"
#include "platform/byte_sink.h"

namespace pst {

// Reads the block of a BID as stored: found through the block B-tree (or
// the found blocks), at most 64 KiB, starting below the end of the file.
// Absent when the BID is not found; damaged (bytes untouched) when the
// block is larger than 64 KiB or starts past the end of the file.
ReadStatus ReadBlock(ReadingContext& context, std::uint64_t bid, std::vector<std::uint8_t>& bytes);

// Checks the bytes of the block of a BID, read at offset, against the CRC
// its trailer stores, when the trailer names the block (its size and BID)
// and stores a CRC other than 0 (some writers leave 0). When noise has changed
// them, the bytes of another copy of the block that the whole-file scan
// found, whose CRC holds, take their place; without one, damaged
// (kChecksumMismatch), bytes untouched. Absent, bytes cleared, when they are
// no longer the block's at all: an intact block of another BID was written
// over them after the block was freed (its old trailer left behind,
// LaterBlockWrittenOver).
ReadStatus CheckBlockCrc(ReadingContext& context, std::uint64_t bid, std::uint64_t offset,
                         std::vector<std::uint8_t>& bytes);

// Reads size bytes at offset as the block of the BID, with the trailer after
// them in the same read, and checks them as CheckBlockCrc does. bytes holds
// the block's bytes (zero-filled past the end of the file) after it.
ReadStatus ReadBlockAtWithCrc(ReadingContext& context, std::uint64_t bid, std::uint64_t offset, std::uint64_t size,
                              std::vector<std::uint8_t>& bytes);

// Reads a block as ReadBlock does and checks its data as CheckBlockCrc
// does: damaged (kChecksumMismatch) with the bytes as read when noise has
// changed it and no intact copy was found; absent when a later block took
// its place. The data and the trailer after it come in one read.
ReadStatus ReadCheckedBlock(ReadingContext& context, std::uint64_t bid, std::vector<std::uint8_t>& bytes);

// ReadTreeBlock with ReadCheckedBlock's check.
ReadStatus ReadCheckedTreeBlock(ReadingContext& context, std::uint64_t bid, TreeBlockSet& taken,
                                std::vector<std::uint8_t>& bytes);

// Reads a block of a tree as ReadBlock does, unless the tree has taken its
// bytes before (the same block under any BID, or a block overlapping it):
// damaged (kBlockRepeated) then, bytes untouched.
ReadStatus ReadTreeBlock(ReadingContext& context, std::uint64_t bid, TreeBlockSet& taken, std::vector<std::uint8_t>& bytes);

// Appends one data block, decoded with the context's crypt method or,
// without one, inflated when zlib-compressed. ReadCheckedBlock's outcome;
// a block whose CRC fails appends nothing.
ReadStatus ReadDataBlock(ReadingContext& context, std::uint64_t bid, ByteSink& out);

// Appends the data of the data tree (XBLOCK/XXBLOCK) rooted at the BID, or
// of the single block when it is no tree. Each physical block is read at
// most once per tree: a block the tree names again (a loop, or a damaged tree
// that lists one block twice or under other BIDs) adds nothing, and a zlib
// block inflates to no more than one block of the layout holds, so the
// output cannot grow beyond what the file's blocks hold. Absent when the
// root block is not found; damaged when a block the tree names cannot be
// read or appended (the others are appended). Blocks are checked as
// ReadCheckedBlock checks them: the data ends before the first whose CRC
// fails (damaged, kChecksumMismatch). The walk ends early, found, once the
// sink is full (ByteSink::Full).
ReadStatus ReadXBlockTree(ReadingContext& context, std::uint64_t bid, ByteSink& out);

// Turns a node's first block, as read, into the node's data: inflates it,
// or detects the file's real encoding from the heap signature and decodes
// it (changing the context's crypt method), or joins the data blocks of a
// multi-block node, recording where each starts in map (a block the tree
// names more than once is joined once). Damaged when the data is neither a
// heap nor a data tree (data untouched), or when blocks of the tree cannot be
// read (the others are joined).
ReadStatus ReadNodeData(ReadingContext& context, std::vector<std::uint8_t>& data, std::uint64_t bid, CDataBlockMap* map);

}  // namespace pst
