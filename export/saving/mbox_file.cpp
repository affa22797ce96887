#include "export/saving/mbox_file.h"

#include "platform/destination_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace pst {
namespace {

// ">*From " at the start of a line.
bool NeedsQuoting(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == '>') ++i;
    return line.substr(i).starts_with("From ");
}

}  // namespace

void AppendMboxrdMessage(std::string_view message, std::string& out) {
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find('\n', start);
        std::string_view line =
            message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // CR LF ends a line as LF does; a CR elsewhere is part of the line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (NeedsQuoting(line)) out += '>';
        out.append(line);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

MboxFile::~MboxFile() { Close(); }

bool MboxFile::Open(const DestinationFolder& folder, const std::string& name, std::error_code& error) {
    Close();
    std::string used = name;
    const int fd = folder.CreateNewFile(used, error);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = folder.Path() / used;
    size_ = 0;
    error.clear();
    return true;
}

bool MboxFile::WriteAll(std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error.assign(errno, std::generic_category());
            return false;
        }
        size_ += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool MboxFile::AppendMessage(std::string_view message, std::error_code& error) {
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    std::string entry(kMboxSeparatorLine);
    entry.reserve(entry.size() + message.size() + message.size() / 32 + 2);
    AppendMboxrdMessage(message, entry);
    entry += '\n';
    const std::uint64_t before = size_;
    if (WriteAll(entry, error)) return true;
    // Leave no half entry behind: the next one would join it.
    if (::ftruncate(fd_, static_cast<off_t>(before)) == 0) {
        ::lseek(fd_, static_cast<off_t>(before), SEEK_SET);
        size_ = before;
    }
    return false;
}

bool MboxFile::AppendMessageFile(const std::filesystem::path& message_file, std::error_code& error) {
    std::ifstream in(message_file, std::ios::binary);
    if (!in) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    // Read in chunks; the entry is quoted as a whole, since a line may cross
    // a chunk boundary.
    std::string message;
    std::string chunk(kMboxCopyChunkBytes, '\0');
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        message.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        error = std::make_error_code(std::errc::io_error);
        return false;
    }
    return AppendMessage(message, error);
}

void MboxFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace pst
