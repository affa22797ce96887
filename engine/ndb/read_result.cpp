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
    return "damaged";
}

}  // namespace pst
