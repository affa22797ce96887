// The state of one save of one session (what the session keeps while it
// saves): the request and the window's services, the report, the item
// opening in saving mode, the output folder, the folder being saved with its
// running item number and total, and the size of the PST file the engine
// process last reported. The pipeline and the targets share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ndb/reading_context.h"
#include "export/engine_client/item_job.h"
#include "export/opening/item_opening.h"
#include "export/saving/save_naming.h"
#include "export/saving/save_pipeline.h"
#include "export/saving/save_report.h"
#include "export/saving/save_request.h"
#include "export/saving/save_target.h"
#include "platform/destination_folder.h"

namespace pst {

class SaveRun {
public:
    SaveRun(CPstRecovery& session, const SaveRequest& request, const SaveServices& services);

    CPstRecovery& session;
    const SaveRequest& request;
    const SaveServices& services;
    SaveReport report;
    // What the save's own openings read the source through: a context of its
    // own over the session's file, as the session reads it when the save
    // begins. The crypt method an opening learns stays here, and the save
    // hands it from item to item (OpenItemForSave); the session's reading
    // is left as it is.
    ReadingContext reading;
    // The item opening in saving mode, reading through reading (the
    // folder tables it lends from are the session's); its job is the
    // current item's.
    ItemOpening opening;
    // The flags the route is chosen by (engine, single store, split index, ...).
    SaveOptions options;
    std::int32_t item_format = item_output_format::kMsg;
    // Where the output goes (ends without a separator); a folder chosen
    // after a path was too long replaces it for the rest of the save.
    std::filesystem::path output_folder;
    SaveFolder current_folder;
    // The running number of the current folder's items (the last item's),
    // and the folder's item count as the folder table records it.
    std::uint32_t items_done = 0;
    std::uint32_t folder_item_total = 0;
    // The size of the PST file the engine process is writing, as it last said.
    std::uint64_t output_store_size = 0;
    FolderDirectoryNamer directory_namer;
    // The output folder held open, and the current folder's directory in it
    // (PrepareFolderDirectory): the file targets make their files only
    // through these, never following a link inside the destination.
    std::unique_ptr<DestinationFolder> destination;
    std::unique_ptr<DestinationFolder> folder_destination;

    // Polls the stop request (the services' poll, else the session's).
    bool AbortRequested();
    // Shows a message with an OK button when the window gave a prompter.
    void Notify(std::string_view text);
    // output folder + current folder's directory.
    std::filesystem::path CurrentDirectory() const { return output_folder / current_folder.directory; }
    const ItemJob& Job() const { return opening.item.job; }
    // What was lost of the current item (SavedItemLosses: what could not be
    // read, attached messages nested too deeply); empty for an item whole.
    std::string ItemReadInPart() const {
        return SavedItemLosses(opening.item.read_in_part, opening.item.read_damage, opening.embedded_left_out);
    }
};

}  // namespace pst
