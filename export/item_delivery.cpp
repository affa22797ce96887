#include "export/item_delivery.h"

#include <system_error>

#include "export/save_run.h"

namespace pst {
namespace {

constexpr char kPathTooLongMessage[] =
    "The provided path is too long to create\nPlease provide different destination path\n";
// Tries of another name before a numbered file is given up.
constexpr int kMaxNumberedNameTries = 1000;

class UnavailableTarget final : public SaveTarget {
public:
    explicit UnavailableTarget(SaveOutputType type) : type_(type) {}

    bool Begin(SaveRun& run) override {
        std::string name = SaveOutputTypeName(type_);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string text = "Saving as " + name + " is not available in this version.";
        run.report.AddFailed({}, {}, SaveFailureReason::kTargetNotAvailable, text);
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
    switch (type) {
        case SaveOutputType::kEml: return MakeEmlFileTarget();
        case SaveOutputType::kMbox: return MakeMboxFileTarget();
        case SaveOutputType::kImap: return MakeImapSaveTarget();
        case SaveOutputType::kPst:
        case SaveOutputType::kMsg:
        case SaveOutputType::kTxt:
        case SaveOutputType::kRtf:
        case SaveOutputType::kDoc:
        case SaveOutputType::kHtml:
        case SaveOutputType::kMhtml: return MakeEngineSaveTarget(type);
        // Outlook Express stores (DBX): a SaveTarget of its own file; not in
        // this build yet.
        case SaveOutputType::kDbx: return MakeUnavailableTarget(type);
        // PDF: MakeEngineSaveTarget(type, a step that has the engine write an
        // MHTML file and prints it); not in this build yet.
        case SaveOutputType::kPdf: return MakeUnavailableTarget(type);
        case SaveOutputType::kPrint: break;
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
            report.AddFailed(folder, {}, SaveFailureReason::kPathTooLong, detail);
            return FolderStep::kSkipFolder;
        }
        run.Notify(kPathTooLongMessage + run.output_folder.string());
        const std::filesystem::path other = run.services.browse_saving_location();
        if (other.empty()) {
            report.AddFailed(folder, {}, SaveFailureReason::kPathTooLong, detail);
            report.SetMessage("The save was ended: the path is too long to create\n" + detail);
            return FolderStep::kEndSave;
        }
        run.output_folder = other;
        report.output_folders.push_back(other);
        chosen = true;
    }
    std::error_code error;
    std::filesystem::create_directories(run.CurrentDirectory(), error);
    if (error || !std::filesystem::is_directory(run.CurrentDirectory(), error)) {
        report.AddFailed(folder, {}, SaveFailureReason::kFolderNotCreated,
                         run.CurrentDirectory().string() + ": " + (error ? error.message() : "not a folder"));
        return FolderStep::kSkipFolder;
    }
    return FolderStep::kSaveItems;
}

std::filesystem::path NumberedFilePath(const SaveRun& run, const std::string& extension) {
    const std::filesystem::path directory = run.CurrentDirectory();
    const std::string number = std::to_string(run.items_done);
    std::filesystem::path path = directory / (number + extension);
    std::error_code error;
    for (int n = 2; n < kMaxNumberedNameTries && std::filesystem::symlink_status(path, error).type() !=
                                                     std::filesystem::file_type::not_found;
         ++n) {
        path = directory / (number + " (" + std::to_string(n) + ")" + extension);
    }
    return path;
}

}  // namespace pst
