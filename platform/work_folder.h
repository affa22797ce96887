// The private folder in which one recovery session keeps its temporary files.
//
// Its name carries the id of the process that made it, so that a later run
// can tell the folders of a process that was killed (RemoveStaleWorkFiles).
//
// The folder is made with mkdtemp (mode 0700), so no other user can place
// files or links in it, and it is deleted only by the object that made it.
// Deletion never follows a symbolic link: a link found inside is removed as a
// link, and a folder whose path has been replaced by a link (or by any other
// folder) since it was made is left alone.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace pst {

// The system temporary folder: $TMPDIR when it names a folder, else /tmp.
std::filesystem::path SystemTempFolder();

// Creates every missing level of a folder path; levels that exist are passed
// over. Returns true when the folder exists afterwards.
bool CreateDirectoryPath(const std::filesystem::path& folder);

// Deletes a folder and everything below it without following symbolic links.
// The folder itself must be a real folder (not a link). Returns true when it
// is gone afterwards.
bool RemoveTreeNoFollow(const std::filesystem::path& folder);

// The prefix of the names of the program's own temporary entries, which
// carry the id of the process that made them: "pstrecovery-<pid>-...".
std::string WorkEntryPrefix();

// Removes from folder the work folders and spill files that processes of
// this program left behind when they ended without cleaning up: entries
// named "pstrecovery-<pid>-..." (a folder, or a file ending ".spill"),
// owned by this user, whose process is gone. Folders are removed without
// following links; a link, an entry of another user, another name, or one
// whose process still runs is left alone. The number removed.
int RemoveStaleWorkFiles(const std::filesystem::path& folder);

class WorkFolder {
public:
    // Makes a fresh private folder below parent (the system temporary folder
    // when parent is empty); parent is created level by level when missing.
    // Path() is absolute, with no "." or ".." level and no link on the way.
    static std::unique_ptr<WorkFolder> Create(const std::filesystem::path& parent,
                                              std::error_code& error);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // Deletes the folder with its contents when it is still the folder this
    // object made (same device and inode, not a link). Returns true when it
    // was deleted; later calls do nothing.
    bool Remove();

private:
    WorkFolder(std::filesystem::path path, unsigned long long device, unsigned long long inode)
        : path_(std::move(path)), device_(device), inode_(inode) {}

    std::filesystem::path path_;
    unsigned long long device_;
    unsigned long long inode_;
    bool removed_ = false;
};

}  // namespace pst
