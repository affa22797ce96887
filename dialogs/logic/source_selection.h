// The checks of the recovery wizard's source page, apart from its window:
// what the user chose, the validation of Next with its exact messages, and
// the rules for the list of several files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pst {

enum class SourceMode { Single, Multiple, Snapshot };

struct SourceSelection {
    SourceMode mode = SourceMode::Single;
    std::string log_path{};   // the folder of the source file
    std::string pst_path{};   // the source file
    std::string stm_path{};   // the first "*.stm" file beside it, or empty
    std::string temp_path{};  // the folder under which the scan keeps its work folder
    std::vector<std::string> files{};  // the multiple mode's list, in row order
    // Two paths the window has open itself (its last sources); the shared-file
    // check passes them over.
    std::string skip_path1{}, skip_path2{};
};

// The file pickers' filters: the three kinds of Outlook data file (PST, OST
// and NST, any letter case), then every file, since a copy may bear any
// name; and the drive search's mask. What a file is, its content decides.
inline constexpr const char* kOutlookDataFileFilter =
    "Outlook data files (*.pst;*.ost;*.nst)|*.pst;*.ost;*.nst|All files (*)|*";
inline constexpr const char* kOutlookDataFileMask = "*.pst;*.ost;*.nst";

// True when the file may be a PST, OST or NST file whatever its name: the
// scan's own refusal rule (SourceHeaderRefusal) finds no reason against it,
// so a file whose header is damaged is still taken.
bool IsOutlookDataFile(const std::string& path);
// What the wizard says of a chosen file that is not one, with the reason.
std::string NotOutlookDataFileMessage(const std::string& path);

// True when path is empty or its upper-cased text holds tag anywhere.
bool PathContainsTag(const std::string& path, const std::string& tag);

// True when the file cannot be opened for reading (in use without sharing,
// or unreadable). Empty paths and the two skip paths (compared upper-cased)
// answer false.
bool IsFileLocked(const std::string& path, const std::string& skip1, const std::string& skip2);
// The system's reason why path cannot be opened for reading ("Permission
// denied"), or nothing when it can, is empty or is one of the skip paths.
std::optional<std::string> SourceOpenError(const std::string& path, const std::string& skip1,
                                           const std::string& skip2);

// True when the file lies on a network file system (NFS, SMB/CIFS, ...).
bool IsOnNetworkFileSystem(const std::string& path);

// folder + the name of the first "*.stm" entry in it (letter case ignored,
// names in sorted order); empty when there is none.
std::string FindFirstStmFile(const std::string& folder);

// The folder part of a chosen path: the text before its last '/', when that
// is not the first character; empty otherwise.
std::string SourceFolderOf(const std::string& path);

// Checks Next on the source page. Returns the message to show, or nothing
// when the page may go on. Checks only: the work folder is made by the scan.
// The source is taken by its content (IsOutlookDataFile), not its name.
std::optional<std::string> ValidateSourceSelection(const SourceSelection& selection);

// Checks that a private work folder can be made under temp_path (made with
// mkdtemp, mode 0700, and removed again at once); the message to show when
// it cannot.
std::optional<std::string> CheckWorkFolderCanBeMade(const std::string& temp_path);

// The multiple mode's Add: merges chosen paths into the rows. Doubled
// slashes collapse; a path already listed (exact text) is reported and
// skipped; a file that is_data_file refuses is reported and skipped. rows
// is in display order; the rebuilt list shows the collected paths newest
// first.
struct AddFilesResult {
    std::vector<std::string> rows;            // the list after the Add, in display order
    std::vector<std::string> duplicates;      // "<path> already exist in the list" was shown for these
    std::vector<std::string> not_data_files;  // NotOutlookDataFileMessage was shown for these
};
AddFilesResult AddSourceFiles(const std::vector<std::string>& rows, const std::vector<std::string>& chosen,
                              const std::function<bool(const std::string&)>& is_data_file = IsOutlookDataFile);

}  // namespace pst
