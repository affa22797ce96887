// The files one item's opening made in a work folder: the code that makes a
// file notes it as it makes it, and the next opening (or the end of the
// opener) deletes what was noted by name. Listing the folder instead cost
// several system calls an item even when it was empty, and took with it
// files the opening had not made (another opening's, a print job's, the
// engine program's inputs).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pst {

class MadeWorkFiles {
public:
    MadeWorkFiles() = default;
    // Deletes what is still noted.
    ~MadeWorkFiles();
    MadeWorkFiles(const MadeWorkFiles&) = delete;
    MadeWorkFiles& operator=(const MadeWorkFiles&) = delete;

    // Notes a file (or folder) just made. Noted before it is written, a file
    // that a failure leaves half written is deleted all the same.
    void Note(std::filesystem::path path);

    // Deletes every noted entry but those whose name is in keep (a folder
    // with everything in it, a link as a link, never followed; one already
    // gone is no failure) and forgets them all.
    void DeleteAll(std::span<const std::string> keep = {});

    // Forgets every noted entry and deletes none: they stay with their
    // folder, which goes as a whole later.
    void Forget() { paths_.clear(); }

    bool Empty() const { return paths_.empty(); }

private:
    std::vector<std::filesystem::path> paths_;
};

}  // namespace pst
