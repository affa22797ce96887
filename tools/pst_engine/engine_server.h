// The engine process's side of the protocol (export/engine_client/engine_protocol.h):
// reads command frames, answers each with a result frame, and writes the
// items the program hands it.
//
// Paths come only from the program's records and stay inside the folders it
// named: a target must be an absolute path without "." or ".." levels whose
// folder exists at or below the output folder of the open command or the
// item's work folder, reached from that folder's handle without following a
// link. A target is a new file: one that is there already (or a link) is
// never replaced. Malformed frames, missing files, refused paths and write
// errors are answered as failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/engine_client/engine_channel.h"
#include "export/engine_client/engine_protocol.h"
#include "platform/destination_folder.h"
#include "tools/pst_engine/engine_input_file.h"
#include "tools/pst_engine/pst_output.h"

namespace pst::engine_process {

class EngineServer {
public:
    explicit EngineServer(EngineChannel& channel) : channel_(channel) {}
    // Serves commands until the channel closes or a close command came; the
    // open PST file is closed before the close command is answered (and
    // when the program went away, so that it is whole with every item).
    void Run();

private:
    // The result of one command: 0 failed, else 1.
    std::int32_t Handle(const EngineFrame& frame);
    std::int32_t OpenStore(const EngineOpenRecord& record);
    std::int32_t SelectFolder(const EngineFolderRecord& record);
    std::int32_t PutItem(const EngineItemRecord& record);
    std::int32_t PutItemIntoStore(const std::filesystem::path& work_folder);
    std::int32_t CloseStore();
    // Tells the program what the PST file holds after a commit or a failed
    // write (with the command's result).
    void SendCommitNews();
    // The folder of a target at or below the output folder or the item's
    // work folder, opened without following a link below them; name is set
    // to the target's file name. Null when the target lies elsewhere.
    std::unique_ptr<DestinationFolder> TargetFolder(const std::string& target,
                                                    const std::filesystem::path& work_folder, std::string& name) const;
    // Whether the work folder is a folder (asked again only when it changes).
    bool CheckWorkFolder(const std::filesystem::path& work_folder);
    void Fail(const std::string& why) const;

    EngineChannel& channel_;
    std::filesystem::path output_folder_;
    std::unique_ptr<DestinationFolder> output_root_;
    // The work folders last found to be folders: the program takes turns
    // between two (one per item it keeps with the engine).
    std::vector<std::filesystem::path> checked_work_folders_;
    PstOutput store_;
    // The item's input files, kept open from item to item.
    EngineInputFolders inputs_;
    // Whether a commit's news waits among the replies held back (see Run).
    bool commit_news_held_ = false;
};

}  // namespace pst::engine_process
