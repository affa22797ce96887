#include "tools/pst_engine/engine_server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "export/opening/mail_message.h"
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

// The engine's threads for per-item files: three, or one per processor
// where there are fewer.
std::size_t ItemFileWriterThreads() {
    constexpr std::size_t kMostThreads = 3;
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostThreads);
}

// An item for a file of its own, checked (and read, when small), to be
// written.
struct ItemFileToWrite {
    std::int32_t type = 0;
    std::string target, name;  // the file's path as the program gave it; its name
    std::unique_ptr<DestinationFolder> folder;
    std::optional<ItemFiles> files;
    fs::path work_folder;  // where a large item's files are read, on its thread
    // A small MSG item's message, built when its command came: the thread
    // of the small items, which sets the pace of a save to MSG, then only
    // writes the file.
    std::optional<writer::OutMessage> message;
};

// Whether the item's message file is large enough to be read and written on
// a thread of the large items (a missing one is read, and refused, in turn);
// smaller ones are written one after another on the first thread (see
// item_file_writers.h).
bool IsLargeItemFile(const fs::path& work_folder) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(work_folder / kItemMessageFileName, error);
    return !error && size >= kLargeItemFileBytes;
}

bool WritesItemFileOfType(std::int32_t type) {
    using namespace engine_item_type;
    switch (type) {
        case kMsgOrStore:
        case kUnicodeMsg:
        case kEml:
        case kMhtml:
        case kText:
        case kHtml:
        case kRtf:
        case kDoc: return true;
        default: return false;
    }
}

// The item's document in the format of its type (not MSG).
std::string ItemFileDocument(std::int32_t type, ItemFiles& files) {
    using namespace engine_item_type;
    const auto message = [&files](AttachmentContents wanted = AttachmentContents::kAll) {
        return BuildItemMessage(files.mime_text, files.properties ? &*files.properties : nullptr,
                                files.job ? &*files.job : nullptr, wanted);
    };
    switch (type) {
        case kEml:
            // The item's MIME message is already the EML file.
            return std::move(files.mime_text);
        case kMhtml:
            // With its HTML body and related parts it is the MHTML file; the
            // fields of a contact, task, journal entry or calendar item are
            // put at the top of its body.
            return AddContentPolicyToMessage(AddItemFieldsToMessage(files.mime_text, ItemFieldLines(files.job)));
        case kText:
            return FormatItemText(message(AttachmentContents::kNone), ItemFieldLines(files.job));
        case kHtml: {
            // The attachments' bytes matter only to a page that shows
            // pictures by "cid:" links: the message is built again with
            // them only for such a page.
            writer::OutMessage built = message(AttachmentContents::kNone);
            if (ItemHtmlLinksContentIds(built)) built = message(AttachmentContents::kPicturesWithContentId);
            // Opened in a browser, the page runs none of its scripts and
            // loads nothing from elsewhere.
            return WithPageContentPolicy(FormatItemHtml(built, ItemFieldLines(files.job)));
        }
        default:  // RTF, DOC
            return FormatItemRtf(message(AttachmentContents::kNone), ItemFieldLines(files.job));
    }
}

// Builds and writes the item's file, whole and with no name yet (on one of
// the writing threads).
WrittenItemFile WriteItemFile(ItemFileToWrite& item) {
    using namespace engine_item_type;
    if (!item.files) {
        // A large item's files are read here, each opened for this read alone.
        EngineInputFolders inputs;
        std::string why;
        item.files = ReadItemFiles(inputs, item.work_folder, why);
        if (!item.files) return {std::move(item.folder), nullptr, std::move(why), {}};
    }
    WrittenItemFile written;
    const std::string lead = "The file " + item.target + " cannot be written: ";
    if (item.type == kMsgOrStore || item.type == kUnicodeMsg) {
        if (!item.message) {
            item.message = BuildItemMessage(item.files->mime_text,
                                            item.files->properties ? &*item.files->properties : nullptr,
                                            item.files->job ? &*item.files->job : nullptr);
        }
        const writer::MsgWriteResult result =
            writer::WriteUnnamedMsgFile(*item.message, *item.folder, item.name, written.file);
        if (!result.ok) written.error = lead + result.error;
        written.naming_failure = lead + "cannot write " + (item.folder->Path() / item.name).string() + ": ";
    } else {
        const std::string document = ItemFileDocument(item.type, *item.files);
        // The file has no name until it is whole, and never takes one that
        // is there already; a failed write leaves nothing.
        std::error_code error;
        written.file = item.folder->BeginFile(item.name, error);
        if (written.file && !written.file->Write(document, error)) written.file.reset();
        if (!written.file) written.error = lead + error.message();
        written.naming_failure = lead;
    }
    written.folder = std::move(item.folder);
    return written;
}

}  // namespace

EngineServer::EngineServer(EngineChannel& channel)
    : channel_(channel), file_writers_(ItemFileWriterThreads()) {
    // The mail library's shared tables are made before any thread uses them.
    UseMailLibraryDefaults();
}

bool EngineServer::Run() {
    // An item's answer waits for the next item's when the program has posted
    // that one already: each write wakes the program, which then takes two
    // answers at a time (waking it cost the engine about a sixth of its time
    // per item). Never more than two, and an answer with the news of a
    // commit goes out at once: the program learns of every commit as soon as
    // before, and an engine that ends holds back no item a commit holds.
    // (Items for files of their own are answered as their files are
    // written, those written by then together.)
    constexpr int kAnswersPerWrite = 2;
    for (;;) {
        if (!file_writers_.Empty()) {
            if (!AnswerItemFiles(false)) break;
            if (!file_writers_.Empty() && !AwaitCommandOrItemFile()) continue;
        }
        auto frame = channel_.Receive();
        if (!frame) break;
        if (PostItemFile(*frame)) continue;
        // Every other command follows the items posted before it.
        if (!AnswerItemFiles(true)) break;
        const std::int32_t result = Handle(*frame);
        // The command's replies go out with its result, in one write.
        channel_.Hold(kEngineReplyResult, EncodeEngineResultReply({frame->code, result}));
        // An item that makes a commit due is answered before the commit, so
        // that an engine that dies during it has told of every item the
        // file can hold; the commit's news follows at once.
        if (frame->code == kEngineCmdPutItem && store_.CommitDue()) {
            held_answers_ = 0;
            commit_news_held_ = false;
            if (!channel_.Flush()) break;
            store_.CommitIfDue();
            SendCommitNews();
        }
        const bool hold = frame->code == kEngineCmdPutItem && !commit_news_held_ &&
                          ++held_answers_ < kAnswersPerWrite && channel_.TakeWaitingFrames();
        if (hold) continue;
        held_answers_ = 0;
        commit_news_held_ = false;
        if (!channel_.Flush()) break;
        if (frame->code == kEngineCmdClose) return true;
    }
    // The program went away: the files it asked for are still finished and
    // named, and what was written stays a readable file.
    AnswerItemFiles(true);
    CloseStore();
    return false;
}

bool EngineServer::AnswerItemFiles(bool all) {
    bool answered = false;
    while (!file_writers_.Empty() && (all || file_writers_.OldestDone())) {
        WrittenItemFile written = file_writers_.TakeOldest();
        std::int32_t result = 0;
        std::error_code error;
        if (written.file && written.file->Publish(false, error)) {
            result = 1;
        } else {
            Fail(written.file ? written.naming_failure + error.message() : written.error);
        }
        channel_.Hold(kEngineReplyResult, EncodeEngineResultReply({kEngineCmdPutItem, result}));
        answered = true;
    }
    if (!answered) return true;
    held_answers_ = 0;
    commit_news_held_ = false;
    return channel_.Flush();
}

bool EngineServer::AwaitCommandOrItemFile() {
    if (channel_.HasFrameWaiting() || channel_.TakeWaitingFrames()) return true;
    if (file_writers_.OldestDone()) return false;
    // Answers held back for the commands before go out before the wait.
    held_answers_ = 0;
    commit_news_held_ = false;
    if (!channel_.Flush()) return true;  // Receive then finds the program gone
    const int wake = file_writers_.WakeFd();
    if (wake < 0) {
        // No way to be woken by the threads: the oldest item is waited for.
        file_writers_.AwaitOldest();
        return false;
    }
    pollfd watched[2] = {{channel_.Fd(), POLLIN, 0}, {wake, POLLIN, 0}};
    file_writers_.WaitingForItems(true);
    bool command = false;
    for (;;) {
        // A finished item may have woken the descriptor before the oldest
        // was done: it is cleared, and the oldest asked about again.
        file_writers_.ClearWake();
        if (file_writers_.OldestDone()) break;
        const int ready = poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            file_writers_.AwaitOldest();
            break;
        }
        if (watched[0].revents != 0) {
            command = true;
            break;
        }
    }
    file_writers_.WaitingForItems(false);
    return command;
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
        if (!store_.Claim(output_folder_, record.pst_file_name, why)) {
            Fail(why);
            return 0;
        }
        // The claimed file's path (its name when the path does not fit the
        // reply) goes out before anything is written to it: a program whose
        // engine ends before the file's first commit is whole knows which
        // file to remove. (A program that went away meanwhile has the file
        // made and closed all the same.)
        auto reply = EncodeEngineStoreNameReply({store_.Path().string(), store_.StoreName()});
        if (!reply) reply = EncodeEngineStoreNameReply({store_.Path().filename().string(), store_.StoreName()});
        if (reply) {
            channel_.Hold(kEngineReplyStoreName, *reply);
            channel_.Flush();
        }
        const bool made = store_.Begin(why);
        // The new file's first commit (its fixed folders, no items yet), or
        // why it was removed.
        SendCommitNews();
        if (!made) {
            Fail(why);
            return 0;
        }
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

bool EngineServer::CheckWorkFolder(const fs::path& work_folder, std::string& why) {
    // As many as the program posts items to in turn (four at most).
    constexpr std::size_t kRememberedWorkFolders = 4;
    if (std::find(checked_work_folders_.begin(), checked_work_folders_.end(), work_folder) !=
        checked_work_folders_.end()) {
        return true;
    }
    std::error_code error;
    if (!IsPlainAbsolute(work_folder) || !fs::is_directory(work_folder, error)) {
        checked_work_folders_.clear();
        why = "The work folder " + work_folder.string() + " is not a folder" +
              (error ? ": " + error.message() : std::string());
        return false;
    }
    if (checked_work_folders_.size() >= kRememberedWorkFolders) checked_work_folders_.erase(checked_work_folders_.begin());
    checked_work_folders_.push_back(work_folder);
    return true;
}

std::int32_t EngineServer::PutItem(const EngineItemRecord& record) {
    // Only an item for the PST file comes here (PostItemFile takes the others).
    const fs::path work_folder(record.work_folder);
    std::string why;
    if (!CheckWorkFolder(work_folder, why)) {
        Fail(why);
        return 0;
    }
    if (record.type != engine_item_type::kMsgOrStore || !store_.IsOpen()) {
        Fail("an item without a target and no PST to put it in");
        return 0;
    }
    return PutItemIntoStore(work_folder);
}

bool EngineServer::PostItemFile(const EngineFrame& frame) {
    if (frame.code != kEngineCmdPutItem || frame.oversized) return false;
    auto record = DecodeEngineItemRecord(frame.payload);
    if (!record || record->target.empty()) return false;
    // Whatever is refused here is answered in its turn, after the items before.
    const auto refuse = [this](std::string why) {
        WrittenItemFile refused;
        refused.error = std::move(why);
        file_writers_.AddDone(std::move(refused));
        return true;
    };
    const fs::path work_folder(record->work_folder);
    std::string why;
    if (!CheckWorkFolder(work_folder, why)) return refuse(std::move(why));
    auto item = std::make_shared<ItemFileToWrite>();
    item->type = record->type;
    item->target = std::move(record->target);
    item->folder = TargetFolder(item->target, work_folder, item->name);
    if (!item->folder) {
        return refuse("The file " + item->target + " lies outside the output folder, or its folder is missing");
    }
    if (!WritesItemFileOfType(item->type)) {
        return refuse("item type " + std::to_string(item->type) + " is not written by this engine");
    }
    // The program writes the work folder's files again only once it has
    // the answer. A small item's files are read now (and a small MSG item's
    // message built, beside the thread writing the items before), a large
    // one's on its thread, which reading megabytes into fresh memory keeps
    // busy for milliseconds.
    const bool large = IsLargeItemFile(work_folder);
    if (large) {
        item->work_folder = work_folder;
    } else {
        item->files = ReadItemFiles(inputs_, work_folder, why);
        if (!item->files) return refuse(std::move(why));
        if (item->type == engine_item_type::kMsgOrStore || item->type == engine_item_type::kUnicodeMsg) {
            ItemFiles& files = *item->files;
            item->message = BuildItemMessage(files.mime_text, files.properties ? &*files.properties : nullptr,
                                             files.job ? &*files.job : nullptr);
        }
    }
    file_writers_.Add([item] { return WriteItemFile(*item); }, large);
    return true;
}

}  // namespace pst::engine_process
