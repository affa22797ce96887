// Saves a source file into new personal-folder files through the real engine
// program, the way the save does it: a quick scan, then per folder command
// 1125 with the folder's path below the top of the personal folders and its
// kind, and per listed item its opening in saving mode, its three files in
// an input folder and command 1126 with an empty target. With a split size,
// the engine is restarted with the same name whenever the size it reports
// reaches it, and the current folder is selected again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pst::testing {

struct EngineSaveRequest {
    std::filesystem::path engine_program;
    std::filesystem::path source;
    std::filesystem::path output_folder;
    std::string pst_name;
    std::uint64_t split_size = 0;  // 0: never split
    // Where the item files are put for the engine (made when missing).
    std::filesystem::path input_folder;
};

struct EngineSaveOutcome {
    bool started = false;
    std::size_t folders = 0;
    std::size_t items_listed = 0;
    std::size_t items_saved = 0;
    std::size_t items_refused = 0;     // the engine answered 0
    std::size_t items_unopened = 0;    // the opening made no message file
    std::size_t splits = 0;
    std::vector<std::string> pst_files;  // reply 4, in order
    std::vector<std::string> store_names;
    std::string error;
};

// The folder kind code of a container class (1 mail and anything unknown,
// 2 tasks, 3 contacts, 4 calendar, 5 notes, 6 journal).
std::int32_t FolderKindCode(const std::string& container_class);

EngineSaveOutcome SaveThroughEngine(const EngineSaveRequest& request);

}  // namespace pst::testing
