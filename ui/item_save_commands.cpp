/*
 * Defines the table of seven per-item save commands, each pairing a command id with its menu
 * label, icon name and format code.
 */
#include "ui/item_save_commands.h"

#include "ui/command_ids.h"

namespace pst {

const ItemSaveCommand kItemSaveCommands[7] = {
    {kCmdItemSaveMsg, "Save as MSG", "task-msg", 3},      {kCmdItemSaveEml, "Save as EML", "task-eml", 1024},
    {kCmdItemSaveTxt, "Save as TXT", "task-txt", 0},      {kCmdItemSaveRtf, "Save as RTF", "task-rtf", 1},
    {kCmdItemSavePdf, "Save as PDF", "task-pdf", 2001},   {kCmdItemSaveHtml, "Save as HTML", "task-html", 5},
    {kCmdItemSaveMhtml, "Save as MHTML", "task-mhtml", 10},
};

}  // namespace pst
