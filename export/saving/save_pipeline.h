// Saving the recovered items of one session: the folders checked in the
// folder tree (or the rows selected in the item list), item by item, to the
// target the user chose, with progress and Stop. Each item is opened into
// its message file (export/opening/item_opening.h) and handed to its route: EML
// files and MBOX files written here, the engine process (PST and the
// per-item files: MSG, TXT, RTF, DOC, HTML, MHTML), or an IMAP mailbox. For the targets that take
// the message as text (EML, MBOX, DBX) a few workers open and compose the
// next items meanwhile (export/saving/item_opening_pool.h); the items are
// still written, reported and shown in the walk's order.
//
// A save returns its report (export/saving/save_report.h): every item it reached
// is saved, dropped by the delete mode, the filters or as empty, or failed
// with its reason. Folder names from the file never leave the destination:
// each level is sanitised on its own and made unique within the save.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/items/item_ref.h"
#include "export/opening/item_opening.h"
#include "export/saving/save_report.h"
#include "export/saving/save_request.h"
#include "platform/abort_poll.h"
#include "platform/folder_tree_model.h"
#include "platform/progress_sink.h"
#include "platform/prompter.h"

namespace pst {

class CPstRecovery;
class ImapConnector;

// What a save reports to and asks of the window. Every member may be left
// empty: a save then runs without showing or asking anything.
struct SaveServices {
    // The processing dialog: "Saving Folder : <path>" on the step line, the
    // item's subject on the message line, "Saving %d of %d" and the bar.
    ProgressSink* progress = nullptr;
    // Polled before every folder and item; true stops the save after the
    // current item. Empty: the session's own poll (reader.abort_poll).
    AbortPollFn abort_poll;
    // Shows the messages of a save (a path too long, an engine that cannot
    // start or restart).
    Prompter* prompter = nullptr;
    // Asks for another output folder when a folder's path is too long;
    // empty when cancelled (the save then ends, and the report says why).
    std::function<std::filesystem::path()> browse_saving_location;
    // The save wizard's filters: a folder by its tree text, an item by its
    // header facts. Empty lets everything pass. The item filter may be
    // called from the threads that open items ahead (MBOX, EML, DBX): it
    // must only read what it was given.
    std::function<bool(const std::string& folder_text)> folder_filter;
    SaveFilter item_filter;
    // The engine program; empty for the one beside our own executable.
    std::filesystem::path engine_program;
    // PDF output's print helper and converter; empty for the ones beside
    // our own executable.
    std::filesystem::path print_helper;
    std::filesystem::path pdf_converter;
    // Asked while the save waits for a helper whose work is over (the engine
    // answered its close or its channel broke, the print helper and the
    // converter have every job answered) to end by itself: true (the user
    // closes the program) kills it. Empty, or false: the wait lasts until it
    // has ended, however long a busy machine takes.
    std::function<bool()> give_up_helper_waits;
    // IMAP saves: the connector to use (the program's TLS connector when
    // null).
    ImapConnector* imap_connector = nullptr;
};

// A folder tree item counts as checked when some folder at or below it is
// checked; the source file's own root item counts only through its folders.
bool HasCheckedItem(const CPstRecovery& session, TreeItem item);
// The session has a checked folder below its root item.
bool HasCheckedFolder(const CPstRecovery& session);

// Saves the checked folders of the session, in folder-table order, to the
// request's target. An output type whose target is not available answers
// one kTargetNotAvailable failure and saves nothing.
SaveReport SaveCheckedFolders(CPstRecovery& session, const SaveRequest& request, const SaveServices& services);

// One row selected in the item list: the tree item of its folder and the
// item's identifiers.
struct SelectedItem {
    TreeItem folder = kNoTreeItem;
    ItemRef item;
};

// Saves the selected rows: the rows of each folder (in order of the folder's
// first row) go to that folder's own destination (its sanitised path, its
// MBOX file), numbered from 1 per folder.
SaveReport SaveSelectedItems(CPstRecovery& session, const SaveRequest& request,
                             std::span<const SelectedItem> items, const SaveServices& services);

}  // namespace pst
