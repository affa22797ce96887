/*
 * Checks where a snapshot is saved and builds its full path. Each failed check returns an empty
 * path with the message to show. Success returns the path with an empty message.
 */
#include "dialogs/logic/snapshot_target.h"

#include "platform/utf16.h"

namespace pst {

SnapshotTarget CheckSnapshotTarget(std::string_view folder, std::string_view name) {
    namespace fs = std::filesystem;
    if (folder.empty()) return {{}, kSnapshotSelectPath};
    std::error_code error;
    if (!fs::is_directory(fs::path(std::string(folder)), error)) return {{}, kSnapshotInvalidPath};
    if (name.empty()) return {{}, kSnapshotProvideName};

    std::string text(folder);
    // The folder is known non-empty here; a slash is added only when missing, so "/tmp" and "a"
    // give "/tmp/a.zvlsnp".
    if (text.back() != '/') text.push_back('/');
    text.append(name).append(".zvlsnp");
    const fs::path path(text);
    // A dangling link counts as taken too: nothing is written through it.
    if (fs::exists(fs::symlink_status(path, error))) return {{}, kSnapshotNameExists};
    // A limit of 256 allows at most 255 UTF-16 units.
    if (Utf8ToUtf16(text).size() >= kSnapshotPathLimit) return {{}, kSnapshotNameTooLong};
    return {path, {}};
}

}  // namespace pst
