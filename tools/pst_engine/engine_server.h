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
//
// An item for a file of its own is checked and its input files read when
// its command comes, then built and written on one of a few threads
// (tools/pst_engine/item_file_writers.h) while the next commands are read:
// the program keeps up to sixteen such items with the engine, each in a work
// folder of its own that it writes again only once the item's answer came.
// Answers still go out in command order: each file gets its name, and its
// answer, only after every item posted before it was answered, so a file
// with a name is always one the engine finished and the names are given in
// command order. Any other command is handled once every item before it has
// been answered.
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
#include "tools/pst_engine/item_file_writers.h"
#include "tools/pst_engine/pst_output.h"

namespace pst::engine_process {

class EngineServer {
public:
    explicit EngineServer(EngineChannel& channel);
    // Serves commands until the channel closes or a close command came; the
    // open PST file is closed before the close command is answered (and
    // when the program went away, so that it is whole with every item).
    // True when it ended on a close command it answered: every file it
    // wrote is then closed (and named), and nothing is left to do but end.
    bool Run();

private:
    // The result of one command: 0 failed, else 1.
    std::int32_t Handle(const EngineFrame& frame);
    std::int32_t OpenStore(const EngineOpenRecord& record);
    std::int32_t SelectFolder(const EngineFolderRecord& record);
    std::int32_t PutItem(const EngineItemRecord& record);
    std::int32_t PutItemIntoStore(const std::filesystem::path& work_folder);
    // Takes a command for an item's own file to the writing threads (a
    // refused one is answered in its turn all the same); false when the
    // frame is no such command.
    bool PostItemFile(const EngineFrame& frame);
    // Names the files written, in command order, and answers for them: the
    // ones written already, or with all every one posted. False when the
    // program can no longer be written to.
    bool AnswerItemFiles(bool all);
    // Waits until the program has sent a command or the oldest posted item
    // is written; true for a command.
    bool AwaitCommandOrItemFile();
    std::int32_t CloseStore();
    // Tells the program what the PST file holds after a commit or a failed
    // write (with the command's result).
    void SendCommitNews();
    // The folder of a target at or below the output folder or the item's
    // work folder, opened without following a link below them; name is set
    // to the target's file name. Null when the target lies elsewhere.
    std::unique_ptr<DestinationFolder> TargetFolder(const std::string& target,
                                                    const std::filesystem::path& work_folder, std::string& name) const;
    // Whether the work folder is a folder (asked again only when it changes);
    // why not when it is not.
    bool CheckWorkFolder(const std::filesystem::path& work_folder, std::string& why);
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
    // Whether a commit's news waits among the replies held back, and how
    // many answers are held (see Run).
    bool commit_news_held_ = false;
    int held_answers_ = 0;
    // The items posted for files of their own, until they are answered.
    ItemFileWriters file_writers_;
};

}  // namespace pst::engine_process
