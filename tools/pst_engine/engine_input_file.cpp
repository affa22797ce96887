#include "tools/pst_engine/engine_input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/large_buffer.h"
#include "platform/positioned_io.h"

namespace pst::engine_process {
namespace {

// size zero bytes, to be read over; the pages of a large file's room are
// mapped at once rather than one fault each as they are zeroed.
std::string RoomForInput(std::size_t size) {
    std::string room;
    ReserveForFilling(room, size);
    room.resize(size);
    return room;
}

}  // namespace

std::optional<std::string> ReadEngineInputFile(const std::filesystem::path& path, std::uintmax_t limit) {
    // The program rewrites these files for every item, so each read would
    // otherwise stamp a new access time on them (an inode write each time).
    // Only the files' owner may ask for that; anyone else reads them plainly.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) <= limit) {
        std::string content = RoomForInput(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        bool failed = false;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR) continue;
            // A file cut shorter while it was read is refused as unreadable.
            if (got <= 0) {
                failed = true;
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        if (!failed) bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

namespace {

// As many folders as the program posts items to in turn.
constexpr std::size_t kKeptInputFolders = 4;

int OpenInputAt(int folder_fd, const char* name) {
    // Only the files' owner may leave the access time alone (see above).
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    return ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC);
}

}  // namespace

EngineInputFolders::~EngineInputFolders() {
    while (!folders_.empty()) Drop(folders_.size() - 1);
}

void EngineInputFolders::Drop(std::size_t index) {
    InputFolder& folder = folders_[index];
    for (const KeptInput& file : folder.files) {
        if (file.fd >= 0) ::close(file.fd);
    }
    if (folder.fd >= 0) ::close(folder.fd);
    folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(index));
}

EngineInputFolders::InputFolder* EngineInputFolders::FolderOf(const std::filesystem::path& path) {
    for (InputFolder& folder : folders_) {
        if (folder.path == path) return &folder;
    }
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (folders_.size() >= kKeptInputFolders) Drop(0);
    folders_.push_back({path, fd, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), {}});
    return &folders_.back();
}

std::optional<std::string> EngineInputFolders::Read(const std::filesystem::path& path, const std::string& name,
                                                    std::uintmax_t limit) {
    InputFolder* folder = FolderOf(path);
    if (folder == nullptr) return std::nullopt;
    struct stat named {};
    if (::fstatat(folder->fd, name.c_str(), &named, 0) != 0) {
        // Missing, or the folder held is no longer the one at the path (made
        // again under the same name): then it is looked up once more.
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || static_cast<std::uint64_t>(now.st_dev) != folder->device ||
            static_cast<std::uint64_t>(now.st_ino) != folder->inode) {
            Drop(static_cast<std::size_t>(folder - folders_.data()));
            folder = FolderOf(path);
            if (folder == nullptr || ::fstatat(folder->fd, name.c_str(), &named, 0) != 0) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // No FIFO or device is ever opened (an open could wait forever).
    if (!S_ISREG(named.st_mode) || static_cast<std::uintmax_t>(named.st_size) > limit) return std::nullopt;
    KeptInput* kept = nullptr;
    for (KeptInput& file : folder->files) {
        if (file.name == name) kept = &file;
    }
    if (kept == nullptr) {
        folder->files.push_back({name, -1, 0, 0});
        kept = &folder->files.back();
    }
    if (kept->fd >= 0 && (kept->device != static_cast<std::uint64_t>(named.st_dev) ||
                          kept->inode != static_cast<std::uint64_t>(named.st_ino))) {
        ::close(kept->fd);
        kept->fd = -1;
    }
    if (kept->fd < 0) {
        kept->fd = OpenInputAt(folder->fd, name.c_str());
        if (kept->fd < 0) return std::nullopt;
        // The file opened may differ from the one looked up a moment before.
        if (::fstat(kept->fd, &named) != 0 || !S_ISREG(named.st_mode) ||
            static_cast<std::uintmax_t>(named.st_size) > limit) {
            ::close(kept->fd);
            kept->fd = -1;
            return std::nullopt;
        }
        kept->device = static_cast<std::uint64_t>(named.st_dev);
        kept->inode = static_cast<std::uint64_t>(named.st_ino);
    }
    std::string content = RoomForInput(static_cast<std::size_t>(named.st_size));
    // A file cut shorter while it was read is refused as unreadable.
    if (!ReadAllAt(kept->fd, content.data(), content.size(), 0)) return std::nullopt;
    return content;
}

}  // namespace pst::engine_process
