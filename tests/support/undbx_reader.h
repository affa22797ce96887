// Reads an Outlook Express store with the independent reader undbx: every
// message file of the store folder is extracted into a folder of the same
// name, one .eml file per message.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pst::testing {

struct UndbxResult {
    bool ran = false;  // undbx started and exited 0
    std::string log;   // its output, for failure messages
    // Folder (the message file's name without ".dbx") -> the extracted
    // messages' bytes, sorted.
    std::map<std::string, std::vector<std::string>> folders;
};

UndbxResult ExtractWithUndbx(const std::filesystem::path& store, const std::filesystem::path& out);

}  // namespace pst::testing
