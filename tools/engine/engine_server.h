// The engine process's side of the protocol (export/engine_protocol.h):
// reads command frames, answers each with a result frame, and writes the
// items the program hands it.
//
// Paths come only from the program's records and stay inside the folders it
// named: a target must be an absolute path without "." or ".." levels whose
// folder exists and lies inside the output folder of the open command or the
// item's work folder (symbolic links resolved). Malformed frames, missing
// files, refused paths and write errors are answered as failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "export/engine_channel.h"
#include "export/engine_protocol.h"
#include "tools/engine/pst_output.h"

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
    // write; false when the program is gone.
    bool SendCommitNews();
    std::optional<std::filesystem::path> ConfinedTarget(const std::string& target,
                                                        const std::filesystem::path& work_folder) const;
    void Fail(const std::string& why) const;

    EngineChannel& channel_;
    std::filesystem::path output_folder_;
    PstOutput store_;
};

}  // namespace pst::engine_process
