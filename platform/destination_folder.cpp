/*
 * Writes output files into a folder held open by descriptor, so every name is resolved inside that
 * folder and not through a link. DestinationFolder opens the root, makes or opens subfolders level
 * by level, and creates files under free numbered names such as "a (2).txt". BeginFile hands out a
 * DestinationFile that is written unseen, either as an unnamed O_TMPFILE later linked in through
 * /proc or under a hidden ".name.{guid}" name. Publish then gives it its final name without
 * replacing an existing file. A DestinationFile refers to its folder, so the folder must outlive
 * it; RemovePendingFiles clears hidden files a run left behind.
 */
#include "platform/destination_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/guid.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// Names tried after the first before a numbered name is given up.
constexpr int kMaxDestinationNames = 1000;
// IsPendingFileName checks hidden names against this length and against the dash positions of that
// form.
constexpr std::size_t kPendingGuidTextLength = 38;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

// Set through AllowUnnamedFiles; when false, BeginFile goes straight to hidden names.
std::atomic<bool> g_destination_unnamed_files{true};
// Whether this process has its descriptors in /proc (asked once, with the
// first unnamed file: an unnamed file is named by its /proc entry).
enum class ProcFdLinks { kUnknown, kYes, kNo };
std::atomic<ProcFdLinks> g_destination_proc_fd_links{ProcFdLinks::kUnknown};

// The answer is kept for the process; callers racing on the first call each ask, and the last
// store stays.
bool ProcFdLinksWork(int fd) {
    ProcFdLinks known = g_destination_proc_fd_links.load(std::memory_order_relaxed);
    if (known == ProcFdLinks::kUnknown) {
        known = ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0 ? ProcFdLinks::kYes
                                                                                    : ProcFdLinks::kNo;
        g_destination_proc_fd_links.store(known, std::memory_order_relaxed);
    }
    return known == ProcFdLinks::kYes;
}

// Must be called right after the failing call, before anything else can change errno.
std::error_code DestinationErrno() { return {errno, std::generic_category()}; }

// A single name component: empty, ".", "..", a slash or a NUL would leave the folder or name
// nothing in it.
bool IsSafeDestinationLevel(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Opens the folder name in dir_fd, never through a link.
int OpenDestinationLevelAt(int dir_fd, const std::string& name) {
    return ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder at levels below dir_fd in one call (openat2): no level may be
// a link, and nothing may lead outside dir_fd. -1 with errno ENOSYS where the
// kernel lacks the call.
int OpenDestinationLevelsBeneath(int dir_fd, const std::vector<std::string>& levels) {
#ifdef SYS_openat2
    std::string relative;
    for (const std::string& level : levels) {
        if (!relative.empty()) relative += '/';
        relative += level;
    }
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // RESOLVE_BENEATH refuses ".." or absolute paths that would leave dir_fd, and a link at any
    // level fails the open.
    return static_cast<int>(::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The same, level by level, each opened without following a link.
int OpenDestinationLevelsOneByOne(int dir_fd, const std::vector<std::string>& levels) {
    // Works on a duplicate so the caller's descriptor is never closed; each level's descriptor is
    // closed once the next is open.
    int current = ::dup(dir_fd);
    for (const std::string& level : levels) {
        if (current < 0) break;
        const int next = OpenDestinationLevelAt(current, level);
        // errno is saved around close so the caller sees why the open failed.
        const int saved = errno;
        ::close(current);
        errno = saved;
        current = next;
    }
    return current;
}

// renameat2 with RENAME_NOREPLACE (glibc may lack the wrapper).
int RenameWithoutReplacing(int dir_fd, const char* from, const char* to) {
#ifdef SYS_renameat2
    // RENAME_NOREPLACE fails with EEXIST when the target exists, so Publish can go on to the next
    // numbered name.
    return static_cast<int>(::syscall(SYS_renameat2, dir_fd, from, dir_fd, to, RENAME_NOREPLACE));
#else
    errno = EINVAL;
    return -1;
#endif
}

bool WriteAllToDestination(int fd, std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes would loop for ever; it is reported as a full disk.
            error = written < 0 ? DestinationErrno() : std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void AllowUnnamedFiles(bool allow) { g_destination_unnamed_files = allow; }

// The number goes before the last dot: ("report.txt", 3) gives "report (3).txt", while ".bashrc"
// and "README" take it at the end, as in "README (2)"; n of 1 or less keeps the name.
std::string NumberedName(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    const std::size_t dot = name.rfind('.');
    const std::size_t ext_at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(name.substr(0, ext_at)) + " (" + std::to_string(n) + ")" + std::string(name.substr(ext_at));
}

bool IsPendingFileName(std::string_view entry, std::string_view final_name) {
    // The shape of BeginFile's hidden names: ".", the final name, "." and a braced GUID; for
    // "a.txt" that is 1 + 5 + 1 + 38 = 45 characters.
    if (entry.size() != 1 + final_name.size() + 1 + kPendingGuidTextLength) return false;
    if (entry[0] != '.' || entry.substr(1, final_name.size()) != final_name || entry[1 + final_name.size()] != '.') {
        return false;
    }
    const std::string_view guid = entry.substr(2 + final_name.size());
    if (guid.front() != '{' || guid.back() != '}') return false;
    for (std::size_t i = 1; i + 1 < guid.size(); ++i) {
        const char c = guid[i];
        // Indices count from the opening brace, so the dashes fall after groups of 8, 4, 4 and 4
        // hex digits.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// ---- DestinationFile ----

DestinationFile::DestinationFile(const DestinationFolder& folder, int fd, std::string name, std::string hidden_name)
    : folder_(folder), fd_(fd), name_(std::move(name)), hidden_name_(std::move(hidden_name)) {}

DestinationFile::~DestinationFile() {
    // A file never published leaves nothing behind: its descriptor closes and its hidden name
    // goes.
    if (!published_) Discard();
}

void DestinationFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An unnamed file has no hidden name and vanishes with its descriptor.
    if (!hidden_name_.empty()) ::unlinkat(folder_.Fd(), hidden_name_.c_str(), 0);
    hidden_name_.clear();
}

fs::path DestinationFile::Path() const { return folder_.Path() / name_; }

bool DestinationFile::Write(std::string_view bytes, std::error_code& error) {
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    return WriteAllToDestination(fd_, bytes, error);
}

bool DestinationFile::Publish(bool take_next_name, std::error_code& error) {
    error.clear();
    if (published_) return true;
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    const std::string wished = name_;
    // Without take_next_name only the wished name is tried, and an existing entry fails the
    // publish with EEXIST.
    const int tries = take_next_name ? kMaxDestinationNames : 1;
    bool linked = false;
    // Tries the name, then "name (2)", "name (3)" and so on; any error other than EEXIST stops at
    // once.
    for (int n = 1; n <= tries && !linked; ++n) {
        const std::string candidate = NumberedName(wished, n);
        int result = -1;
        if (hidden_name_.empty()) {
            // An unnamed file gets its name through its descriptor's entry
            // in /proc; linkat never replaces an entry.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            // AT_SYMLINK_FOLLOW makes linkat follow the /proc entry to the open file itself rather
            // than link the entry.
            result = ::linkat(AT_FDCWD, self.c_str(), folder_.Fd(), candidate.c_str(), AT_SYMLINK_FOLLOW);
        } else {
            result = RenameWithoutReplacing(folder_.Fd(), hidden_name_.c_str(), candidate.c_str());
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // No exchange-free rename here: a second link, then the
                // hidden name goes.
                result = ::linkat(folder_.Fd(), hidden_name_.c_str(), folder_.Fd(), candidate.c_str(), 0);
                if (result == 0) ::unlinkat(folder_.Fd(), hidden_name_.c_str(), 0);
            }
            // Once renamed, the hidden name no longer belongs to this file, so a later Discard
            // must not unlink it.
            if (result == 0) hidden_name_.clear();
        }
        if (result == 0) {
            name_ = candidate;
            linked = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!linked) {
        error = DestinationErrno();
        // A failed publish leaves no trace: the descriptor closes and any hidden file goes.
        Discard();
        return false;
    }
    // Set before the close, so the destructor does not Discard again whatever the close does.
    published_ = true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        // The bytes may not all have reached the disk: no half file stays.
        error = DestinationErrno();
        ::unlinkat(folder_.Fd(), name_.c_str(), 0);
        return false;
    }
    return true;
}

// ---- DestinationFolder ----

std::unique_ptr<DestinationFolder> DestinationFolder::Open(const fs::path& folder, std::error_code& error,
                                                           bool create) {
    error.clear();
    if (folder.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    // A folder that could not be made is told by why it could not (a
    // read-only file system, no permission, a full disk), not by its absence.
    std::error_code not_made;
    // Errors from create_directories are kept aside; an existing folder is not one.
    if (create) fs::create_directories(folder, not_made);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // The open's own error is reported unless the folder is missing and making it failed.
        error = errno == ENOENT && not_made ? not_made : DestinationErrno();
        return nullptr;
    }
    return std::unique_ptr<DestinationFolder>(new DestinationFolder(fd, folder));
}

DestinationFolder::~DestinationFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<DestinationFolder> DestinationFolder::OpenSubfolder(std::vector<std::string>& levels,
                                                                    std::error_code& error) const {
    error.clear();
    // Works on a duplicate so this folder's own descriptor stays open.
    int current = ::dup(fd_);
    if (current < 0) {
        error = DestinationErrno();
        return nullptr;
    }
    fs::path path = path_;
    for (std::string& level : levels) {
        if (!IsSafeDestinationLevel(level)) {
            ::close(current);
            error = std::make_error_code(std::errc::invalid_argument);
            return nullptr;
        }
        int next = -1;
        // A level taken by a file or a link is stepped past to the next numbered name; an existing
        // folder is entered as it is.
        for (int n = 1; n <= kMaxDestinationNames && next < 0; ++n) {
            const std::string candidate = NumberedName(level, n);
            // EEXIST is accepted: the name may be an existing folder, which the open below tells
            // apart from a file or link.
            if (::mkdirat(current, candidate.c_str(), kOutputFolderMode) != 0 && errno != EEXIST) {
                error = DestinationErrno();
                break;
            }
            next = OpenDestinationLevelAt(current, candidate);
            if (next >= 0) {
                // The name used is written back into levels, so the caller learns for example
                // "mail (2)".
                level = candidate;
            } else if (errno != ELOOP && errno != ENOTDIR) {
                // Not a link and not a file: something we cannot go past.
                error = DestinationErrno();
                break;
            }
        }
        ::close(current);
        if (next < 0) {
            // Every numbered name up to the limit was taken by a file or a link.
            if (!error) error = std::make_error_code(std::errc::file_exists);
            return nullptr;
        }
        current = next;
        path /= level;
    }
    return std::unique_ptr<DestinationFolder>(new DestinationFolder(current, path));
}

std::unique_ptr<DestinationFolder> DestinationFolder::OpenExistingBelow(const fs::path& folder,
                                                                        std::error_code& error) const {
    // Permission denied is what a folder outside this one, or an unsafe level, reports.
    error = std::make_error_code(std::errc::permission_denied);
    auto inner = folder.begin();
    // The folder must begin with every level of this folder's path, compared as text, not by
    // resolving links.
    for (const fs::path& level : path_) {
        if (level.empty()) continue;  // the empty level after a trailing '/'
        if (inner == folder.end() || *inner != level) return nullptr;
        ++inner;
    }
    std::vector<std::string> levels;
    fs::path path = path_;
    for (; inner != folder.end(); ++inner) {
        std::string level = inner->string();
        if (level.empty()) continue;
        if (!IsSafeDestinationLevel(level)) return nullptr;
        path /= level;
        levels.push_back(std::move(level));
    }
    int current = levels.empty() ? ::dup(fd_) : OpenDestinationLevelsBeneath(fd_, levels);
    // A kernel without openat2 gives ENOSYS; EPERM is taken the same way, and the levels are then
    // opened one at a time with O_NOFOLLOW.
    if (current < 0 && !levels.empty() && (errno == ENOSYS || errno == EPERM)) {
        current = OpenDestinationLevelsOneByOne(fd_, levels);
    }
    if (current < 0) {
        error = DestinationErrno();
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<DestinationFolder>(new DestinationFolder(current, path));
}

int DestinationFolder::CreateNewFile(std::string& name, std::error_code& error) const {
    error.clear();
    if (!IsSafeDestinationLevel(name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    for (int n = 1; n <= kMaxDestinationNames; ++n) {
        const std::string candidate = NumberedName(name, n);
        // O_EXCL fails with EEXIST when the name is taken, so the next numbered name is tried; the
        // name written back is the one created.
        const int fd = ::openat(fd_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                kOutputFileMode);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    error = DestinationErrno();
    return -1;
}

int DestinationFolder::OpenExistingFile(const std::string& name, std::error_code& error) const {
    error.clear();
    if (!IsSafeDestinationLevel(name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = DestinationErrno();
        return -1;
    }
    struct stat info {};
    // Only a regular file is accepted, not a device or pipe, which O_NOFOLLOW alone lets through.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    return fd;
}

std::unique_ptr<DestinationFile> DestinationFolder::BeginFile(const std::string& name, std::error_code& error) const {
    error.clear();
    if (!IsSafeDestinationLevel(name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    if (g_destination_unnamed_files) {
        // O_TMPFILE makes a file with no name in this folder; where the file system lacks it the
        // open fails and a hidden name is used.
        const int fd = ::openat(fd_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, kOutputFileMode);
        if (fd >= 0) {
            // Linking it by its /proc entry needs /proc.
            if (ProcFdLinksWork(fd)) {
                return std::unique_ptr<DestinationFile>(new DestinationFile(*this, fd, name, {}));
            }
            ::close(fd);
        }
    }
    // Up to eight fresh GUIDs are tried; only a name clash retries.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string hidden = "." + name + "." + NewGuidText();
        const int fd = ::openat(fd_, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                kOutputFileMode);
        if (fd >= 0) return std::unique_ptr<DestinationFile>(new DestinationFile(*this, fd, name, std::move(hidden)));
        if (errno != EEXIST) break;
    }
    error = DestinationErrno();
    return nullptr;
}

bool DestinationFolder::Exists(const std::string& name) const {
    struct stat info {};
    // Anything but a clear "no such entry" counts as taken, so a name that cannot be checked is
    // never chosen as free.
    return ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::optional<std::string> DestinationFolder::FreeName(const std::string& name) const {
    if (!IsSafeDestinationLevel(name)) return std::nullopt;
    for (int n = 1; n <= kMaxDestinationNames; ++n) {
        std::string candidate = NumberedName(name, n);
        if (!Exists(candidate)) return candidate;
    }
    return std::nullopt;
}

bool DestinationFolder::RemoveFile(const std::string& name) const {
    if (!IsSafeDestinationLevel(name)) return false;
    return ::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT;
}

int DestinationFolder::RemovePendingFiles(const std::string& final_name) const {
    // fdopendir takes over the descriptor, so a duplicate keeps fd_ open; the duplicate shares
    // fd_'s read position, hence the rewind.
    const int listing_fd = ::dup(fd_);
    if (listing_fd < 0) return 0;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return 0;
    }
    ::rewinddir(listing);
    // Names are gathered first and removed after the listing is closed, so unlinking does not
    // disturb readdir.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (IsPendingFileName(entry->d_name, final_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : names) {
        struct stat info {};
        // Only a regular file of this user.
        if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::getuid()) {
            continue;
        }
        // A failed unlink is skipped; the count says how many went.
        if (::unlinkat(fd_, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace pst
