// The per-item save commands ("Save as MSG", "Save as EML", ...) of the item
// list's right-click menu and tool row and of the find dialog's results, with
// the per-item format code each stands for.
#pragma once

namespace pst {

struct ItemSaveCommand {
    int command;
    const char* label;
    const char* icon;
    int format;
};
extern const ItemSaveCommand kItemSaveCommands[7];

}  // namespace pst
