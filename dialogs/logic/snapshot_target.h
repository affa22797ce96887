// The "Save Snapshot" dialog's check of where a snapshot goes: a folder that
// exists and a name, which together make "<folder>/<name>.zvlsnp" (the
// extension is always added, so "test.zvlsnp" gives "test.zvlsnp.zvlsnp").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pst {

inline constexpr const char* kSnapshotSelectPath = "Please select path";
inline constexpr const char* kSnapshotInvalidPath = "Invalid path";
inline constexpr const char* kSnapshotProvideName = "Please provide file name";
inline constexpr const char* kSnapshotNameExists =
    "please provide diffrent file name, as the provided file name already exist";
inline constexpr const char* kSnapshotNameTooLong =
    "please provide diffrent file name, as the provided file name is to long";
// The snapshot commands' other messages.
inline constexpr const char* kSnapshotNothingToSave =
    "Error while saving snapshot.\nIt can happen due to one of the following reasons:\n\nNo file(s) added.\n"
    "File(s) added but folders not expanded.\nFile(s) are highly corrupted.";
inline constexpr const char* kSaveSnapshotAtClose = "Do you want to save recovery snapshot?";
inline constexpr const char* kSnapshotNotSaved = "The snapshot could not be saved.";
// The longest snapshot path, in UTF-16 units, is one less.
inline constexpr std::size_t kSnapshotPathLimit = 256;

struct SnapshotTarget {
    std::filesystem::path path;  // set when message is empty
    std::string message;         // why the dialog stays open
};

// The checks in order: folder given, folder exists, name given, no file of
// the path exists, the path shorter than kSnapshotPathLimit units.
SnapshotTarget CheckSnapshotTarget(std::string_view folder, std::string_view name);

}  // namespace pst
