#include "platform/replace_file.h"

#include <memory>
#include <system_error>

#include "platform/byte_sink.h"
#include "platform/guid.h"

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

}  // namespace pst
