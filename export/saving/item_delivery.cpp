#include "export/saving/item_delivery.h"

#include <system_error>

#include "export/saving/pdf_save_step.h"
#include "export/saving/save_run.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

constexpr char kPathTooLongMessage[] =
    "The provided path is too long to create\nPlease provide different destination path\n";

class UnavailableTarget final : public SaveTarget {
public:
    explicit UnavailableTarget(SaveOutputType type) : type_(type) {}

    bool Begin(SaveRun& run) override {
        const std::string name = AsciiUppered(SaveOutputTypeName(type_));
        const std::string text = "Saving as " + name + " is not available in this version.";
        run.report.AddSaveFailed({}, SaveFailureReason::kTargetNotAvailable, text);
        run.report.SetMessage(text);
        return false;
    }
    FolderStep BeginFolder(SaveRun&, const SaveFolder&) override { return FolderStep::kEndSave; }
    ItemDelivery DeliverItem(SaveRun&, const std::filesystem::path&) override {
        return ItemDelivery::Failed(SaveFailureReason::kTargetNotAvailable);
    }
    void End(SaveRun&) override {}

private:
    SaveOutputType type_;
};

std::size_t FolderPathUnits(const SaveRun& run) {
    // The directory with its closing separator, as the limit counts it.
    return Utf16Length(run.CurrentDirectory().string()) + 1;
}

}  // namespace

std::unique_ptr<SaveTarget> MakeSaveTarget(SaveOutputType type) {
    switch (SaveRouteOf(type).target) {
        case SaveTargetKind::kEmlFiles: return MakeEmlFileTarget();
        case SaveTargetKind::kMboxFiles: return MakeMboxFileTarget();
        case SaveTargetKind::kImapServer: return MakeImapSaveTarget();
        case SaveTargetKind::kEngine: return MakeEngineSaveTarget(type);
        case SaveTargetKind::kDbxStores: return MakeDbxSaveTarget();
        // PDF: the engine writes an MHTML file, which is printed and converted.
        case SaveTargetKind::kEnginePdf: return MakeEngineSaveTarget(type, MakePdfItemStep());
        case SaveTargetKind::kUnavailable: break;
    }
    return MakeUnavailableTarget(type);
}

std::unique_ptr<SaveTarget> MakeUnavailableTarget(SaveOutputType type) { return std::make_unique<UnavailableTarget>(type); }

FolderStep PrepareFolderDirectory(SaveRun& run) {
    SaveReport& report = run.report;
    const std::string& folder = run.current_folder.display_path;
    bool chosen = false;
    // A new location must be shorter than the limit; the first test lets
    // the limit itself pass.
    while (chosen ? FolderPathUnits(run) >= kMaxFolderPathUnits : FolderPathUnits(run) > kMaxFolderPathUnits) {
        const std::string detail = run.CurrentDirectory().string();
        if (!run.services.browse_saving_location) {
            // Nobody to ask: this folder is refused, the others go on.
            report.AddFolderFailed(folder, SaveFailureReason::kPathTooLong, detail);
            return FolderStep::kSkipFolder;
        }
        run.Notify(kPathTooLongMessage + run.output_folder.string());
        const std::filesystem::path other = run.services.browse_saving_location();
        if (other.empty()) {
            report.AddFolderFailed(folder, SaveFailureReason::kPathTooLong, detail);
            report.SetMessage("The save was ended: the path is too long to create\n" + detail);
            return FolderStep::kEndSave;
        }
        run.output_folder = other;
        report.output_folders.push_back(other);
        chosen = true;
    }
    // The folder's directory is made and opened level by level below the
    // output folder, never through a link: a level that is a link (or a
    // file) is passed over for the next free name beside it.
    run.folder_destination.reset();
    std::error_code error;
    if (!run.destination || run.destination->Path() != run.output_folder) {
        run.destination = DestinationFolder::Open(run.output_folder, error);
    }
    if (!run.destination) {
        report.AddFolderFailed(folder, SaveFailureReason::kFolderNotCreated,
                               run.output_folder.string() + ": " + error.message());
        return FolderStep::kSkipFolder;
    }
    std::vector<std::string> levels;
    for (const auto& level : run.current_folder.directory) levels.push_back(level.string());
    run.folder_destination = run.destination->OpenSubfolder(levels, error);
    if (!run.folder_destination) {
        report.AddFolderFailed(folder, SaveFailureReason::kFolderNotCreated,
                               run.CurrentDirectory().string() + ": " + error.message());
        return FolderStep::kSkipFolder;
    }
    run.current_folder.directory.clear();
    for (const std::string& level : levels) run.current_folder.directory /= level;
    return FolderStep::kSaveItems;
}

std::filesystem::path NumberedFilePath(const SaveRun& run, const std::string& extension) {
    const std::string name = std::to_string(run.items_done) + extension;
    if (!run.folder_destination) return {};
    const std::optional<std::string> free = run.folder_destination->FreeName(name);
    return free ? run.folder_destination->Path() / *free : std::filesystem::path();
}

}  // namespace pst
