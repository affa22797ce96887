// A work file that one writer rewrites for every item and keeps open in
// between: the engine's input files in a folder of the save's own.
//
// RewriteWorkFile opens the file, writes, asks its length and closes it
// again for every item (four system calls); a kept file is opened once and
// then takes one `pwrite` per item, and an `ftruncate` only when the bytes
// before were longer (its length is known, not asked). Only for a file in a
// private folder that nothing else renames, replaces or writes: the descriptor
// keeps writing the inode it opened, whatever the name comes to mean. A
// writer that moves other files onto the name first calls Forget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

namespace pst {

class KeptWorkFile {
public:
    KeptWorkFile() = default;
    explicit KeptWorkFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~KeptWorkFile();
    KeptWorkFile(const KeptWorkFile&) = delete;
    KeptWorkFile& operator=(const KeptWorkFile&) = delete;
    KeptWorkFile(KeptWorkFile&& other) noexcept;
    KeptWorkFile& operator=(KeptWorkFile&& other) noexcept;

    const std::filesystem::path& Path() const { return path_; }

    // Writes bytes over the file from its start and cuts it to their length
    // (a missing file is made, mode 0600; a link is never followed). False
    // when they cannot be written whole: the file is then deleted, so that
    // no torn file is read as a whole one.
    bool Rewrite(std::string_view bytes);

    // Deletes the file (there is none afterwards; one that was missing is
    // no failure).
    void Remove();

    // Closes the file without touching it: the next Rewrite opens the name
    // again (another file may have been moved onto it).
    void Forget();

private:
    std::filesystem::path path_;
    int fd_ = -1;
    // The file's length after the last write through fd_.
    std::uint64_t length_ = 0;
};

}  // namespace pst
