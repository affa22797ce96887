/*
 * Turns each ReadDamage into one of two fixed English texts: ReadDamageText uses the file format's
 * terms, and ReadDamageUserText says what the damage cost the user. Each switch names every
 * enumerator and has no default, so a compiler can warn when one is added and left out. The texts
 * are string literals, so the returned pointers stay valid for the whole program and the caller
 * frees nothing.
 */
#include "engine/ndb/read_result.h"

namespace pst {

const char* ReadDamageText(ReadDamage damage) {
    switch (damage) {
        case ReadDamage::kNone: return "not damaged";
        case ReadDamage::kBlockTooLarge: return "a block is larger than any block may be";
        case ReadDamage::kBlockPastEnd: return "a block lies past the end of the file";
        case ReadDamage::kBlockRepeated: return "a block is named twice";
        case ReadDamage::kMissingBlock: return "a block is missing";
        case ReadDamage::kNotHeap: return "node data is not a heap";
        case ReadDamage::kDamagedPages: return "B-tree pages are damaged";
        case ReadDamage::kUnreadableValues: return "its values could not be read";
        case ReadDamage::kInvalidProperties: return "properties that were not valid were left out";
        case ReadDamage::kChecksumMismatch: return "a block's data does not match its checksum";
        case ReadDamage::kMissingRows: return "rows of a table could not be read";
        case ReadDamage::kHeaderFromFolderTable:
            return "its own properties could not be read; its header comes from its folder's table";
    }
    // Reached only when the value is not one of the enumerators, for example a stray byte cast to
    // ReadDamage.
    return "damaged";
}

const char* ReadDamageUserText(ReadDamage damage) {
    switch (damage) {
        case ReadDamage::kNone: return "not damaged";
        // kBlockTooLarge and kBlockRepeated fall through to one text: to the user, both mean part
        // of the item's data could not be read.
        case ReadDamage::kBlockTooLarge:
        case ReadDamage::kBlockRepeated: return "part of the item's data is damaged and could not be read";
        case ReadDamage::kBlockPastEnd: return "part of the item's data lies beyond the end of the file, which is cut short";
        case ReadDamage::kMissingBlock: return "part of the item's data is missing from the file";
        case ReadDamage::kNotHeap: return "the item's data is damaged";
        case ReadDamage::kDamagedPages: return "part of the item's data could not be found: the file's index is damaged";
        case ReadDamage::kUnreadableValues: return "the item's data is damaged; some of its fields could not be read";
        case ReadDamage::kInvalidProperties: return "some of the item's fields are damaged and were left out";
        case ReadDamage::kChecksumMismatch: return "part of the item's data was overwritten";
        case ReadDamage::kMissingRows: return "some of the item's recipients or attachments are lost";
        case ReadDamage::kHeaderFromFolderTable:
            return "the item's data is damaged; its header comes from its folder's table";
    }
    // The same fallback as ReadDamageText, for values outside the enum.
    return "the item is damaged";
}

}  // namespace pst
