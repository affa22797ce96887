#include "platform/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/byte_sink.h"
#include "platform/guid.h"
#include "platform/positioned_io.h"

namespace pst {
namespace {

// The bytes in a new file beside the target; empty when it cannot be written.
std::filesystem::path WriteBeside(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temp = target.parent_path() / (NewGuidText() + ".part");
    std::error_code error;
    std::unique_ptr<FileSink> file = FileSink::Create(temp, error);
    if (!file) return {};
    try {
        file->Append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    } catch (const std::system_error&) {
        file.reset();
        std::filesystem::remove(temp, error);
        return {};
    }
    return temp;
}

bool RenameOnto(const std::filesystem::path& temp, const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::rename(temp, target, error);
    if (error) {
        std::filesystem::remove(temp, error);
        return false;
    }
    return true;
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temp = WriteBeside(target, bytes);
    return !temp.empty() && RenameOnto(temp, target);
}

bool ReplaceWorkFile(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temp = WriteBeside(target, bytes);
    if (temp.empty()) return false;
    std::error_code error;
    std::filesystem::remove(target, error);
    if (error) {
        std::filesystem::remove(temp, error);
        return false;
    }
    return RenameOnto(temp, target);
}

bool RewriteWorkFile(const std::filesystem::path& target, std::string_view bytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // No O_TRUNC: cutting a file to nothing and writing it again makes ext4
    // write it out when it is closed.
    bool ok = true;
    if (ok) ok = WriteAllAt(fd, bytes.data(), bytes.size(), 0);
    // Cut only what is left of longer old bytes: a truncation is journalled
    // even when nothing is cut.
    struct stat info {};
    if (ok && (::fstat(fd, &info) != 0 ||
               (info.st_size > static_cast<off_t>(bytes.size()) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0))) {
        ok = false;
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(target.c_str());
    return ok;
}

bool SwapFiles(const std::filesystem::path& first, const std::filesystem::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace pst
