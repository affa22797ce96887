#include "platform/replace_file.h"

#include <memory>
#include <system_error>

#include "platform/byte_sink.h"
#include "platform/guid.h"

namespace pst {

bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temp = target.parent_path() / (NewGuidText() + ".part");
    std::error_code error;
    {
        std::unique_ptr<FileSink> file = FileSink::Create(temp, error);
        if (!file) return false;
        try {
            file->Append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        } catch (const std::system_error&) {
            file.reset();
            std::filesystem::remove(temp, error);
            return false;
        }
    }
    std::filesystem::rename(temp, target, error);
    if (error) {
        std::filesystem::remove(temp, error);
        return false;
    }
    return true;
}

}  // namespace pst
