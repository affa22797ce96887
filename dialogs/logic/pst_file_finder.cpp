/*
 * Walks a folder tree collecting entries whose names fit a wildcard mask. FindFiles clears the
 * stop flag and calls Search. Each Search lists its folder once and sorts the listing by path. It
 * then recurses into real sub-folders, reports EnteringFolder, and appends each match to results_
 * with a Matched report. Results pile up across FindFiles calls until RemoveAll. The stop flag,
 * set by StopSearch (from the callback, for one), is checked before every entry, so a stop ends
 * all pending levels.
 */
#include "dialogs/logic/pst_file_finder.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace pst {
namespace {

// Deep enough for any real folder tree; a deeper one is not walked further.
constexpr int kMaxDepth = 256;

std::string WithTrailingSlash(std::string path) {
    // An empty path becomes "/".
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

bool PstFileFinder::MatchesMask(const std::string& name, const std::string& mask) {
    // Splitting at the first ';' and recursing on the rest handles any number of patterns:
    // "*.pst;*.ost" tries "*.pst", then "*.ost". An empty side matches only an empty name.
    if (const std::size_t split = mask.find(';'); split != std::string::npos) {
        return MatchesMask(name, mask.substr(0, split)) || MatchesMask(name, mask.substr(split + 1));
    }
    // Iterative wildcard match with one backtracking point per '*'.
    std::size_t n = 0, m = 0, star = std::string::npos, resume = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && same(mask[m], name[n])))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            // Trace of "a.pst" against "*.pst": the '*' sets star to 0 and resume to 0; '.' then
            // fails against 'a', so matching restarts at mask index 1 with n at 1, and ".pst" then
            // fits to the end.
            star = m++;
            resume = n;
        } else if (star != std::string::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

bool PstFileFinder::IsVirtualFileSystem(const std::filesystem::path& folder) {
    static const char* const kSkipped[] = {"/proc", "/sys", "/dev", "/run"};
    // After normalising, "/proc/../home" becomes "/home" and is walked, while "/proc/1" is
    // skipped; testing prefix plus "/" keeps "/process" from counting as "/proc".
    const std::string text = folder.lexically_normal().string();
    for (const char* skipped : kSkipped) {
        const std::string prefix = skipped;
        if (text == prefix || text == prefix + "/" || text.rfind(prefix + "/", 0) == 0) return true;
    }
    return false;
}

std::size_t PstFileFinder::FindFiles(const std::filesystem::path& base, const std::string& mask, bool recurse) {
    stop_ = false;
    Search(base, mask, recurse, 0);
    return results_.size();
}

void PstFileFinder::Search(const std::filesystem::path& folder, const std::string& mask, bool recurse, int depth) {
    namespace fs = std::filesystem;
    // Depth counts from base at 0, so a folder more than 256 levels below base is left unread.
    if (stop_ || depth > kMaxDepth || IsVirtualFileSystem(folder)) return;

    // One listing serves both rounds: sub-folders first, then the matches.
    struct Entry {
        fs::path path;
        bool is_folder;  // a real folder, not a link to one
    };
    std::vector<Entry> entries;
    std::error_code error;
    // A listing error ends the loop and keeps the entries read so far; a folder whose permission
    // is denied gives an empty listing instead of an error.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code status_error;
        // symlink_status describes the link itself, so a link to a folder is not a directory here
        // and is never entered; an entry whose status cannot be read is dropped.
        const fs::file_status status = it->symlink_status(status_error);
        if (status_error) continue;
        entries.push_back({it->path(), fs::is_directory(status)});
    }
    // Sorting fixes the order of recursion and of results whatever order the directory lists them
    // in.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    if (recurse) {
        for (const Entry& entry : entries) {
            if (stop_) return;
            if (entry.is_folder) Search(entry.path, mask, recurse, depth + 1);
        }
    }
    if (stop_) return;
    // EnteringFolder comes after the sub-folders are done, so CurrentFolder goes back up to the
    // parent once its children are finished.
    current_folder_ = WithTrailingSlash(folder.string());
    Report(Progress::EnteringFolder);
    for (const Entry& entry : entries) {
        if (stop_) return;
        if (!MatchesMask(entry.path.filename().string(), mask)) continue;
        // Only a real folder gets the trailing '/'; a matching link to a folder is listed without
        // it.
        results_.push_back(entry.is_folder ? WithTrailingSlash(entry.path.string()) : entry.path.string());
        Report(Progress::Matched);
    }
}

}  // namespace pst
