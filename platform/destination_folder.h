// A folder the program writes its output into, held open as a directory
// handle: every folder and file below it is made and opened relative to that
// handle (openat, mkdirat) with O_NOFOLLOW, so a link placed inside the
// destination (or a name swapped for one while the save runs) never takes a
// write outside it. Nothing that is there already is opened for writing,
// truncated or replaced: a name that is taken, by a file, a folder or a link,
// makes the next free name "stem (2).ext", "stem (3).ext", ...
//
// The destination folder itself is the user's choice and may be reached
// through a link; only what lies below it is confined.
//
// Output files get mode 0644 and folders 0755 (less what the umask takes).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pst {

inline constexpr unsigned kOutputFileMode = 0644;
inline constexpr unsigned kOutputFolderMode = 0755;

// "stem (n).ext" for n >= 2, the name itself for n <= 1; a leading dot is
// part of the stem.
std::string NumberedName(std::string_view name, int n);

// Whether entry is a file a write of `final_name` left behind under its
// hidden temporary name ("." + final name + "." + GUID text).
bool IsPendingFileName(std::string_view entry, std::string_view final_name);

// Whether BeginFile may make unnamed files where the file system has them
// (the default); without, it uses hidden temporary names.
void AllowUnnamedFiles(bool allow);

class DestinationFolder;

// A file being written into a destination folder. It has no name in the
// folder until Publish (an unnamed file where the file system allows it,
// else a hidden name "." + name + "." + GUID), so a write that fails or is
// killed never leaves a file that looks like output. Dropped unpublished,
// the file is removed.
class DestinationFile {
public:
    ~DestinationFile();
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;

    int Fd() const { return fd_; }
    // Writes all bytes; false with the error.
    bool Write(std::string_view bytes, std::error_code& error);
    // Gives the file its name, never replacing anything: with take_next_name
    // a taken name makes the next free one ("stem (2).ext"), else a taken name
    // is an error (file_exists). Closes the file first (a failed close is an
    // error and the file is removed). The name it got: Name().
    bool Publish(bool take_next_name, std::error_code& error);
    const std::string& Name() const { return name_; }
    std::filesystem::path Path() const;

private:
    friend class DestinationFolder;
    DestinationFile(const DestinationFolder& folder, int fd, std::string name, std::string hidden_name);
    void Discard();

    const DestinationFolder& folder_;
    int fd_;
    std::string name_;
    std::string hidden_name_;  // empty for an unnamed file
    bool published_ = false;
};

class DestinationFolder {
public:
    // Opens the folder (made level by level when missing and create is set).
    static std::unique_ptr<DestinationFolder> Open(const std::filesystem::path& folder, std::error_code& error,
                                                   bool create = true);
    ~DestinationFolder();
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    int Fd() const { return fd_; }

    // Opens the folder at the relative levels below this one, making the
    // levels that are missing. A level that is a link, a file or anything
    // but a real folder is never entered: the next free name beside it is
    // made instead, and levels is changed to the names used.
    std::unique_ptr<DestinationFolder> OpenSubfolder(std::vector<std::string>& levels, std::error_code& error) const;

    // Opens an existing folder given as an absolute path at or below this
    // folder (compared level by level, no "." or ".."), without following a
    // link below this folder. Null when it lies outside or cannot be opened.
    std::unique_ptr<DestinationFolder> OpenExistingBelow(const std::filesystem::path& folder,
                                                         std::error_code& error) const;

    // A new empty file opened for writing, created exclusively under name or
    // the next free numbered name; name is changed to the name used.
    int CreateNewFile(std::string& name, std::error_code& error) const;
    // Opens an existing regular file for reading and writing (never a link).
    int OpenExistingFile(const std::string& name, std::error_code& error) const;

    // Starts a file that gets name on Publish.
    std::unique_ptr<DestinationFile> BeginFile(const std::string& name, std::error_code& error) const;

    // Whether anything (a file, a folder, a link) has the name.
    bool Exists(const std::string& name) const;
    // name, or the first of "stem (2).ext", ... that nothing has now.
    std::optional<std::string> FreeName(const std::string& name) const;
    // Removes a file (a link as a link); false when it is still there.
    bool RemoveFile(const std::string& name) const;
    // Removes what an interrupted write of final_name left under its hidden
    // temporary name; the number removed.
    int RemovePendingFiles(const std::string& final_name) const;

private:
    DestinationFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

}  // namespace pst
