// Messages found by their own property-context block: a data block the
// whole-file scan found by its trailer whose data is a heap-on-node property
// context holding a message. Such a message is listed even when nothing else
// leads to it (its node entry, its folder's tables or the block B-tree page
// that maps it were hit), as a lost or deleted item of the folder whose
// contents table still names it, else of the orphan folder.
//
// The scan notes the candidates (a cheap test of the block's first bytes);
// the rebuild reads each candidate that no found node already names and
// appends the messages among them to the scanner's found messages, where the
// listing, the save and the snapshot take them like every other found message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pst {

class CDeletedItemScanner;
class CPropertyBag;
class FolderTable;
class ReadingContext;
struct SubnodePairingCounts;

// The flag of a found node: 1 for every node the scan found, with these bits
// beside it for a message found by its own block. A message whose subnode
// tree was not found lacks its recipients, attachments or large values: it
// is listed as damaged.
inline constexpr std::uint8_t kFoundNodeFlag = 0x01;
inline constexpr std::uint8_t kFoundByOwnBlock = 0x02;
inline constexpr std::uint8_t kFoundWithoutSubnodes = 0x04;
// A message read from a copy of its block whose data no longer has the CRC
// its trailer stores: what validated of it is listed, as damaged.
inline constexpr std::uint8_t kFoundBlockDamaged = 0x08;
inline constexpr std::uint8_t kFoundMessageFlagBits = kFoundByOwnBlock | kFoundWithoutSubnodes | kFoundBlockDamaged;
// The flag bits that list a found message as damaged.
inline constexpr std::uint8_t kFoundDamagedBits = kFoundWithoutSubnodes | kFoundBlockDamaged;

// True when the first bytes of a block's data, as stored, begin a property
// context's heap: plain, decoded by either of the format's encodings (the
// cyclic one keyed by key, the low half of the block's BID), or inflated.
bool StartsAsPropertyContext(std::span<const std::uint8_t> head, std::uint32_t key);
// The same for a table context's heap.
bool StartsAsTableContext(std::span<const std::uint8_t> head, std::uint32_t key);

// True when the first bytes of a block's data, as stored or inflated, begin
// a subnode block (SLBLOCK or SIBLOCK) with entries.
bool StartsAsSubnodeBlock(std::span<const std::uint8_t> head);

// True when the properties are a message's that a listing shows: a message
// class of the IPM or REPORT kinds with a subject, a sender or a date; not a
// folder's hidden (associated) message, an attachment or an exception kept
// inside a recurring appointment.
bool HoldsMessage(const CPropertyBag& bag);

// What ties a message's property context to its row in a contents table:
// the subject and the delivery and submit times as stored. Empty when the
// properties hold none of them (such a message cannot be told apart).
std::string ContentsRowKey(const CPropertyBag& bag);

// Reads the candidate blocks the scans noted that no found message node
// names, and appends each that holds a message to the scanner's found
// messages: its parent is the folder of the table whose contents table
// names it, else the orphan folder (NID 1); its subnode tree the found one
// that agrees with it alone (found_message_subnodes.h), else none. The flag
// is kFoundNodeFlag | kFoundByOwnBlock, with kFoundWithoutSubnodes when the
// message needs a tree and got none, and kFoundBlockDamaged when the copy
// read has lost its CRC. pairing takes what the search for those messages'
// subnode trees did, when there was one. Returns how many went to the
// orphan folder.
std::uint64_t ReadMessagesFromFoundBlocks(ReadingContext& reader, CDeletedItemScanner& scanner,
                                          const FolderTable& folders, SubnodePairingCounts& pairing);

}  // namespace pst
