// The file finder of the drive search: walks a folder tree depth first and
// collects the entries whose names fit a mask ("*.pst", or several patterns
// such as "*.pst;*.ost;*.nst"), letter case ignored. Every sub-folder is searched before the folder's own entries.
//
// The walk never follows a symbolic link (a linked folder is not entered,
// so link loops cannot trap it), stays off the kernel's virtual file systems
// (/proc, /sys, /dev and /run), keeps paths whole however long they are,
// and stops at the next entry once asked to.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pst {

class PstFileFinder {
public:
    enum class Progress {
        Matched = 0,        // an entry fit the mask and was appended to the results
        EnteringFolder = 2, // the finder starts on the entries of CurrentFolder() itself
    };
    using Callback = std::function<void(const PstFileFinder&, Progress)>;

    void SetCallback(Callback callback) { callback_ = std::move(callback); }

    // Searches base (and, with recurse, every folder below it) for entries
    // fitting mask. Returns the number of results gathered since the last
    // RemoveAll. A folder whose name fits the mask is listed with a trailing
    // '/'. Folders that cannot be read are passed over.
    std::size_t FindFiles(const std::filesystem::path& base, const std::string& mask = "*.pst", bool recurse = true);

    void StopSearch() { stop_ = true; }
    void RemoveAll() { results_.clear(); }

    const std::vector<std::string>& Results() const { return results_; }
    const std::string& CurrentFolder() const { return current_folder_; }

    // The mask match: '*' any run, '?' one character, letter case ignored;
    // a mask of several patterns parted by ';' matches when one does.
    static bool MatchesMask(const std::string& name, const std::string& mask);
    // True for the folders the search never enters.
    static bool IsVirtualFileSystem(const std::filesystem::path& folder);

private:
    void Search(const std::filesystem::path& folder, const std::string& mask, bool recurse, int depth);
    void Report(Progress code) {
        if (callback_) callback_(*this, code);
    }

    Callback callback_;
    std::vector<std::string> results_;
    std::string current_folder_;
    bool stop_ = false;
};

}  // namespace pst
