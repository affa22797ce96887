/*
 * Picks a free output folder under the destination by probing the file system with NameTaken.
 */
#include "app/logic/save_output_folder.h"

#include <string>
#include <system_error>

#include "platform/safe_file_name.h"

namespace pst {
namespace {

bool NameTaken(const std::filesystem::path& path) {
    std::error_code error;
    // A dangling symbolic link takes its name too.
    const auto status = std::filesystem::symlink_status(path, error);
    // Any error reading the status counts the name as free, just as not_found does.
    return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::filesystem::path OutputFolderFor(const std::filesystem::path& destination, const std::filesystem::path& source,
                                      bool single_store) {
    if (single_store) return destination;
    const std::string name = SafeFileName(source.filename().string());
    if (name.empty()) return {};
    if (!NameTaken(destination / name)) return destination / name;
    // Tries name(1) through name(9999). With name and name(1) both taken, name(2) is returned.
    for (int n = 1; n < kMaxOutputFolderCandidates; ++n) {
        const std::filesystem::path candidate = destination / (name + "(" + std::to_string(n) + ")");
        if (!NameTaken(candidate)) return candidate;
    }
    return {};
}

}  // namespace pst
