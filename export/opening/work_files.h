// Small file helpers of item opening and saving: the exchange folder that
// holds the engine process's input files, deleting folders, a guard that
// deletes a temporary file, and a stored FILETIME as a local date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/ole_date_time.h"

namespace pst {

// The per-user folder that holds the files handed to the engine process
// (the job file and the engine property file): $XDG_RUNTIME_DIR/pst-recovery
// when the runtime folder exists, else pst-recovery-<uid> in the system
// temporary folder; made with mode 0700 when missing. A folder of that name
// that is a link, or is not owned by this user, is refused. Empty when no
// usable folder exists.
std::filesystem::path GetEngineExchangeFolder();

// Removes what runs of the program that were killed left behind
// (RemoveStaleWorkFiles): work folders and spill files in the system
// temporary folder, and PDF printers' folders (their pages, PDF files and
// logs) in the engine exchange folder. The number removed.
int RemoveStaleSessionFiles();

// Deletes a folder with everything in it, never following links; false for
// an empty path or when the folder is still there afterwards.
bool DeleteDirectoryTree(const std::filesystem::path& folder);

// Owns a file path: the file is deleted (errors ignored) when the guard goes.
class TempFileGuard {
public:
    TempFileGuard() = default;
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFileGuard();
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    void Assign(std::filesystem::path path) { path_ = std::move(path); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The FILETIME as a local date and time; invalid when it does not convert.
OleDateTime DateFromFileTime(std::uint64_t filetime);

}  // namespace pst
