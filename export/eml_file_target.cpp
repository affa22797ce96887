// EML output: each item's message file copied to "<n>.eml" in its folder's
// directory, created exclusively ("<n> (2).eml" when the name is taken).
#include <fstream>

#include "export/item_delivery.h"
#include "export/save_run.h"
#include "platform/safe_file_name.h"

namespace pst {
namespace {

// Size of each read from the message file; only one chunk of the message is held in memory at a
// time.
constexpr std::size_t kCopyChunkBytes = 65536;

class EmlFileTarget final : public SaveTarget {
public:
    bool Begin(SaveRun&) override { return true; }
    FolderStep BeginFolder(SaveRun& run, const SaveFolder&) override { return PrepareFolderDirectory(run); }

    // The message file is opened before the output name is claimed, so an unreadable input leaves
    // nothing behind. The output name comes from run.items_done, and CreateUniqueFile claims it
    // exclusively in the folder's directory.
    ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) override {
        std::ifstream in(message_file, std::ios::binary);
        if (!in) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, "the message file cannot be read");
        std::error_code error;
        std::unique_ptr<FileSink> out =
            CreateUniqueFile(run.CurrentDirectory(), std::to_string(run.items_done) + ".eml", error);
        if (!out) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        const std::filesystem::path written = out->Path();
        try {
            std::vector<std::uint8_t> chunk(kCopyChunkBytes);
            // The loop runs until a read fails. The last, short read sets eof and fail, but gcount
            // still gives the bytes it did get, so they are appended before the loop ends.
            while (in) {
                in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
                const auto got = static_cast<std::size_t>(in.gcount());
                if (got != 0) out->Append({chunk.data(), got});
            }
            // End of file alone means a whole copy; only badbit marks a read error. It is raised
            // as a system_error so that it shares the cleanup below with a failing Append.
            if (in.bad()) throw std::system_error(std::make_error_code(std::errc::io_error));
        } catch (const std::system_error& failure) {
            // The sink is released before its file is removed. A failing removal is only noted in
            // error, and the copy failure is what the item reports.
            out.reset();
            std::filesystem::remove(written, error);
            return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, failure.code().message());
        }
        return ItemDelivery::Saved(written);
    }

    void End(SaveRun&) override {}
};

}  // namespace

std::unique_ptr<SaveTarget> MakeEmlFileTarget() { return std::make_unique<EmlFileTarget>(); }

}  // namespace pst
