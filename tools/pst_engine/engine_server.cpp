#include "tools/pst_engine/engine_server.h"

#include <algorithm>
#include <cstdio>

#include "export/opening/page_content_policy.h"
#include "tools/pst_engine/item_documents.h"
#include "tools/pst_engine/item_field_html.h"
#include "tools/pst_engine/out_message_from_files.h"
#include "writer/msg_writer.h"

namespace pst::engine_process {
namespace {

namespace fs = std::filesystem;

// An absolute path with no "." or ".." level.
bool IsPlainAbsolute(const fs::path& path) {
    if (!path.is_absolute()) return false;
    for (const fs::path& level : path) {
        if (level == "." || level == "..") return false;
    }
    return true;
}

}  // namespace

void EngineServer::Run() {
    // An item's answer waits for the next item's when the program has posted
    // that one already: each write wakes the program, which then takes two
    // answers at a time (waking it cost the engine about a sixth of its time
    // per item). Never more than two, and an answer with the news of a
    // commit goes out at once: the program learns of every commit as soon as
    // before, and an engine that ends holds back no item a commit holds.
    constexpr int kAnswersPerWrite = 2;
    int held_answers = 0;
    while (auto frame = channel_.Receive()) {
        const std::int32_t result = Handle(*frame);
        // The command's replies go out with its result, in one write.
        channel_.Hold(kEngineReplyResult, EncodeEngineResultReply({frame->code, result}));
        const bool hold = frame->code == kEngineCmdPutItem && !commit_news_held_ &&
                          ++held_answers < kAnswersPerWrite && channel_.TakeWaitingFrames();
        if (hold) continue;
        held_answers = 0;
        commit_news_held_ = false;
        if (!channel_.Flush()) break;
        if (frame->code == kEngineCmdClose) return;
    }
    // The program went away: what was written stays a readable file.
    CloseStore();
}

std::int32_t EngineServer::CloseStore() {
    std::string why;
    const bool closed = store_.Close(why);
    SendCommitNews();
    if (closed) return 1;
    Fail(why);
    return 0;
}

void EngineServer::SendCommitNews() {
    if (const auto news = store_.TakeCommitNews()) {
        commit_news_held_ = true;
        channel_.Hold(kEngineReplyStoreCommit, EncodeEngineStoreCommitReply(*news));
    }
}

void EngineServer::Fail(const std::string& why) const {
    std::fprintf(stderr, "pst-engine: %s\n", why.c_str());
    // The program shows the reason with the command's failure (its result follows).
    channel_.Hold(kEngineReplyFailure, EncodeEngineFailureReply(why));
}

std::int32_t EngineServer::Handle(const EngineFrame& frame) {
    if (frame.code == kEngineCmdClose) return CloseStore();
    if (frame.oversized) {
        Fail("a frame longer than any record was passed over");
        return 0;
    }
    switch (frame.code) {
        case kEngineCmdOpenStore:
            if (const auto record = DecodeEngineOpenRecord(frame.payload)) return OpenStore(*record);
            break;
        case kEngineCmdSelectFolder:
            if (const auto record = DecodeEngineFolderRecord(frame.payload)) return SelectFolder(*record);
            break;
        case kEngineCmdPutItem:
            if (const auto record = DecodeEngineItemRecord(frame.payload)) return PutItem(*record);
            break;
        default:
            Fail("unknown command " + std::to_string(frame.code));
            return 0;
    }
    Fail("command " + std::to_string(frame.code) + " with a record of the wrong size");
    return 0;
}

std::int32_t EngineServer::OpenStore(const EngineOpenRecord& record) {
    // A new open ends the file of the previous one (the program splits its
    // output this way); its failure is reported, the new open goes on.
    CloseStore();
    output_folder_.clear();
    output_root_.reset();
    if (!record.output_folder.empty()) {
        const fs::path folder(record.output_folder);
        std::error_code error;
        if (!IsPlainAbsolute(folder) || !fs::is_directory(folder, error)) {
            Fail("The output folder " + folder.string() + " is not a folder" +
                 (error ? ": " + error.message() : std::string()));
            return 0;
        }
        output_folder_ = folder;
        // Every per-item file is made relative to this one handle.
        output_root_ = DestinationFolder::Open(folder, error, false);
        if (!output_root_) {
            Fail("The output folder " + folder.string() + " cannot be opened: " + error.message());
            output_folder_.clear();
            return 0;
        }
    }
    if (!record.pst_file_name.empty()) {
        // A PST file name is a name in the output folder, never a path.
        const fs::path name(record.pst_file_name);
        if (output_folder_.empty() || name.has_parent_path() || name == "." || name == "..") {
            Fail("the PST file name is no file name in the output folder");
            return 0;
        }
        std::string why;
        if (!store_.Open(output_folder_, record.pst_file_name, why)) {
            SendCommitNews();
            Fail(why);
            return 0;
        }
        // The created file's path, or its name when the path does not fit the reply.
        auto reply = EncodeEngineStoreNameReply({store_.Path().string(), store_.StoreName()});
        if (!reply) reply = EncodeEngineStoreNameReply({store_.Path().filename().string(), store_.StoreName()});
        if (reply) channel_.Hold(kEngineReplyStoreName, *reply);
        // The new file's first commit: its fixed folders, no items yet.
        SendCommitNews();
    }
    return 1;
}

std::int32_t EngineServer::SelectFolder(const EngineFolderRecord& record) {
    std::string why;
    if (store_.SelectFolder(FolderLevelsOf(record.folder_path), FolderKindOfCode(record.folder_kind), why)) return 1;
    Fail(why);
    return 0;
}

std::int32_t EngineServer::PutItemIntoStore(const fs::path& work_folder) {
    std::string why;
    auto files = ReadItemFiles(inputs_, work_folder, why);
    if (!files) {
        Fail(why);
        return 0;
    }
    const writer::OutMessage message = BuildItemMessage(
        files->mime_text, files->properties ? &*files->properties : nullptr, files->job ? &*files->job : nullptr);
    const bool added = store_.AddMessage(message, why);
    if (!added) Fail(why);
    SendCommitNews();
    // The size after every item, also a failed one: the program splits by it.
    channel_.Hold(kEngineReplyStoreSize, EncodeEngineStoreSizeReply(store_.Size()));
    return added ? 1 : 0;
}

std::unique_ptr<DestinationFolder> EngineServer::TargetFolder(const std::string& target, const fs::path& work_folder,
                                                              std::string& name) const {
    const fs::path path(target);
    if (!IsPlainAbsolute(path) || !path.has_filename()) return nullptr;
    name = path.filename().string();
    std::error_code error;
    if (output_root_) {
        if (auto folder = output_root_->OpenExistingBelow(path.parent_path(), error)) return folder;
    }
    const auto work_root = DestinationFolder::Open(work_folder, error, false);
    return work_root ? work_root->OpenExistingBelow(path.parent_path(), error) : nullptr;
}

bool EngineServer::CheckWorkFolder(const fs::path& work_folder) {
    // As many as the program posts items to in turn (four for a PST file).
    constexpr std::size_t kRememberedWorkFolders = 4;
    if (std::find(checked_work_folders_.begin(), checked_work_folders_.end(), work_folder) !=
        checked_work_folders_.end()) {
        return true;
    }
    std::error_code error;
    if (!IsPlainAbsolute(work_folder) || !fs::is_directory(work_folder, error)) {
        checked_work_folders_.clear();
        Fail("The work folder " + work_folder.string() + " is not a folder" +
             (error ? ": " + error.message() : std::string()));
        return false;
    }
    if (checked_work_folders_.size() >= kRememberedWorkFolders) checked_work_folders_.erase(checked_work_folders_.begin());
    checked_work_folders_.push_back(work_folder);
    return true;
}

std::int32_t EngineServer::PutItem(const EngineItemRecord& record) {
    using namespace engine_item_type;
    const fs::path work_folder(record.work_folder);
    if (!CheckWorkFolder(work_folder)) return 0;
    if (record.target.empty()) {
        if (record.type != kMsgOrStore || !store_.IsOpen()) {
            Fail("an item without a target and no PST to put it in");
            return 0;
        }
        return PutItemIntoStore(work_folder);
    }
    std::string target_name;
    const auto target_folder = TargetFolder(record.target, work_folder, target_name);
    if (!target_folder) {
        Fail("The file " + record.target + " lies outside the output folder, or its folder is missing");
        return 0;
    }
    std::string why;
    auto files = ReadItemFiles(inputs_, work_folder, why);
    if (!files) {
        Fail(why);
        return 0;
    }
    const auto message = [&files](AttachmentContents wanted = AttachmentContents::kAll) {
        return BuildItemMessage(files->mime_text, files->properties ? &*files->properties : nullptr,
                                files->job ? &*files->job : nullptr, wanted);
    };
    std::string document;
    switch (record.type) {
        case kMsgOrStore:
        case kUnicodeMsg: {
            const writer::MsgWriteResult written = writer::WriteMsgFile(message(), *target_folder, target_name);
            if (!written.ok) Fail("The file " + record.target + " cannot be written: " + written.error);
            return written.ok ? 1 : 0;
        }
        case kEml:
            // The item's MIME message is already the EML file.
            document = std::move(files->mime_text);
            break;
        case kMhtml:
            // With its HTML body and related parts it is the MHTML file; the
            // fields of a contact, task, journal entry or calendar item are
            // put at the top of its body.
            document = AddContentPolicyToMessage(AddItemFieldsToMessage(files->mime_text, ItemFieldLines(files->job)));
            break;
        case kText:
            document = FormatItemText(message(AttachmentContents::kNone), ItemFieldLines(files->job));
            break;
        case kHtml: {
            // The attachments' bytes matter only to a page that shows
            // pictures by "cid:" links: the message is built again with
            // them only for such a page.
            writer::OutMessage built = message(AttachmentContents::kNone);
            if (ItemHtmlLinksContentIds(built)) built = message(AttachmentContents::kPicturesWithContentId);
            // Opened in a browser, the page runs none of its scripts and
            // loads nothing from elsewhere.
            document = WithPageContentPolicy(FormatItemHtml(built, ItemFieldLines(files->job)));
            break;
        }
        case kRtf:
        case kDoc:
            document = FormatItemRtf(message(AttachmentContents::kNone), ItemFieldLines(files->job));
            break;
        default:
            Fail("item type " + std::to_string(record.type) + " is not written by this engine");
            return 0;
    }
    // The file has no name until it is whole, and never takes one that is
    // there already; a failed write leaves nothing.
    std::error_code error;
    auto file = target_folder->BeginFile(target_name, error);
    if (file && file->Write(document, error) && file->Publish(false, error)) return 1;
    Fail("The file " + record.target + " cannot be written: " + error.message());
    return 0;
}

}  // namespace pst::engine_process
