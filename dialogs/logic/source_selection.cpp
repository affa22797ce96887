/*
 * Checks behind the recovery source page: whether paths exist, are folders, can be opened, lie on
 * a network file system, or hold an Outlook data file. ValidateSourceSelection chains these in a
 * fixed order and returns the first message. CheckWorkFolderCanBeMade tests the temp folder by
 * really creating a work folder. AddSourceFiles merges chosen paths into the file list and sorts
 * out doubles and refused files.
 */
#include "dialogs/logic/source_selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/ascii_text.h"
#include "export/source/recovery_source.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

// F_OK tests existence only; an empty path counts as missing.
bool Accessible(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

bool IsDirectory(const std::string& path) {
    std::error_code error;
    // The error_code form turns failures into false instead of an exception.
    return std::filesystem::is_directory(path, error);
}

}  // namespace

// A file is a data file exactly when SourceFileRefusal gives no reason.
bool IsOutlookDataFile(const std::string& path) { return !SourceFileRefusal(path).has_value(); }

std::string NotOutlookDataFileMessage(const std::string& path) {
    const auto refusal = SourceFileRefusal(path);
    // The refusal's own reason is used when there is one, else the generic header text.
    return "\"" + path + "\" " +
           refusal.value_or("is not an Outlook data file (PST, OST or NST): it does not begin with the header of one") +
           ". Please choose another file.";
}

bool PathContainsTag(const std::string& path, const std::string& tag) {
    // An empty path counts as holding the tag, so an empty STM path passes its check; the match
    // ignores ASCII case, so "/a/x.stm" holds "STM".
    if (path.empty()) return true;
    return AsciiUppered(path).find(AsciiUppered(tag)) != std::string::npos;
}

std::optional<std::string> SourceOpenError(const std::string& path, const std::string& skip1,
                                           const std::string& skip2) {
    if (path.empty()) return std::nullopt;
    const std::string upper = AsciiUppered(path);
    // A path equal to either skip path, ignoring ASCII case, is not opened and reports no error.
    if (upper == AsciiUppered(skip1) || upper == AsciiUppered(skip2)) return std::nullopt;
    // The file is opened read-only just to test it and closed at once; O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

bool IsFileLocked(const std::string& path, const std::string& skip1, const std::string& skip2) {
    return SourceOpenError(path, skip1, skip2).has_value();
}

bool IsOnNetworkFileSystem(const std::string& path) {
    struct statfs info {};
    // A path whose statfs fails, a missing one for instance, counts as local.
    if (::statfs(path.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x564C0000UL:  // NCP
    case 0x73757245UL:  // Coda
    case 0x47504653UL:  // GPFS
    case 0x65735546UL:  // FUSE (sshfs and the like)
        return true;
    default:
        return false;
    }
}

std::string FindFirstStmFile(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A name must be longer than four bytes, so a bare ".stm" is skipped; the suffix test
        // ignores case, so ".STM" and ".stm" both fit.
        if (name.size() > 4 && AsciiUppered(name.substr(name.size() - 4)) == ".STM") names.push_back(name);
    }
    if (names.empty()) return {};
    // Sorting by bytes makes the pick fixed: "A.stm" comes before "b.stm".
    std::sort(names.begin(), names.end());
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + names.front();
}

std::string SourceFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // No slash or only a leading slash gives empty: "/a.pst" gives "" and "/home/a.pst" gives
    // "/home".
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

std::optional<std::string> ValidateSourceSelection(const SourceSelection& s) {
    // Snapshot mode needs no checks; Multiple mode needs only files and an existing temp folder.
    if (s.mode == SourceMode::Snapshot) return std::nullopt;
    if (s.mode == SourceMode::Multiple) {
        if (s.files.empty()) return "Please add file to recover.";
        if (!Accessible(s.temp_path)) return "Please provide a valid path for temporary folder...";
        if (!IsDirectory(s.temp_path)) return "Please provide a valid Temp path...";
        return std::nullopt;
    }
    // The log path is optional; the existence checks all run before any folder checks.
    if (!s.log_path.empty() && !Accessible(s.log_path)) return "Please provide a valid path for log files...";
    if (!Accessible(s.pst_path)) return "Please provide a valid path for PST file...";
    if (!Accessible(s.temp_path)) return "Please provide a valid path for temporary folder...";
    if (!PathContainsTag(s.stm_path, "STM")) return "Please provide a valid STM file path...";
    if (!IsDirectory(s.temp_path)) return "Please provide a valid Temp path...";
    if (!s.log_path.empty() && !IsDirectory(s.log_path)) return "Please provide a valid Log path...";
    // A file is never "shared" away here: the system's own reason is told.
    for (const std::string* path : {&s.pst_path, &s.stm_path}) {
        if (auto error = SourceOpenError(*path, s.skip_path1, s.skip_path2)) {
            return "Unable to open file " + *path + ": " + *error + ".";
        }
    }
    // Read, then judged by its content.
    if (!IsOutlookDataFile(s.pst_path)) return NotOutlookDataFileMessage(s.pst_path);
    return std::nullopt;
}

std::optional<std::string> CheckWorkFolderCanBeMade(const std::string& temp_path) {
    std::error_code error;
    // The folder is removed right away; only whether it could be made matters.
    auto folder = WorkFolder::Create(temp_path, error);
    if (!folder) return "Unable to create a work folder in " + temp_path + ". Please provide a valid Temp path...";
    folder->Remove();
    return std::nullopt;
}

AddFilesResult AddSourceFiles(const std::vector<std::string>& rows, const std::vector<std::string>& chosen,
                              const std::function<bool(const std::string&)>& is_data_file) {
    // The working list is the rows as they stand; the rebuild inserts each at
    // the top, so the list shows the working list reversed.
    std::vector<std::string> working = rows;
    AddFilesResult result;
    for (std::string path : chosen) {
        // Doubled slashes after the first two characters collapse into one.
        std::string collapsed = path.substr(0, std::min<std::size_t>(2, path.size()));
        for (std::size_t i = collapsed.size(); i < path.size(); ++i) {
            if (path[i] == '/' && !collapsed.empty() && collapsed.back() == '/' && collapsed.size() >= 2) continue;
            collapsed += path[i];
        }
        // Duplicates are compared exactly, case included, against the old rows and earlier
        // additions, so a file chosen twice reports its second copy.
        if (std::find(working.begin(), working.end(), collapsed) != working.end()) {
            result.duplicates.push_back(collapsed);
            continue;
        }
        // An empty predicate accepts every path.
        if (is_data_file && !is_data_file(collapsed)) {
            result.not_data_files.push_back(collapsed);
            continue;
        }
        working.push_back(collapsed);
    }
    // Rows [A] plus chosen [B, C] give the working list [A, B, C] and the result [C, B, A].
    for (const std::string& path : working) result.rows.insert(result.rows.begin(), path);
    return result;
}

}  // namespace pst
