#include "writer/dbx_store.h"

#include <algorithm>
#include <optional>
#include <array>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <set>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "platform/ascii_text.h"
#include "platform/code_page.h"
#include "platform/filetime.h"
#include "platform/safe_file_name.h"
#include "writer/dbx_message_info.h"

namespace pst {
namespace {

bool IsUtf8WithHighBytes(std::string_view s) {
    bool high = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        high = high || n > 1;
        i += n;
    }
    return high;
}

constexpr int kMaxFileNameTries = 10000;
// Closing folders in the background, a folder file's written bytes are
// handed to the disk in steps of this size as the save goes on.
constexpr std::uint64_t kDbxWritebackStep = 1u << 20;
constexpr std::size_t kMaxFileStemBytes = 100;

// The files of folders made since the folder list was last written: they
// reach the disk, with their headers, before a new index of the list names
// them. Each file's writes are handed to the disk when it is added and
// waited for (fdatasync) in Await, so the disk takes them all together
// rather than one after another (best effort: a file that cannot be synced
// here fails its own index's writing later).
class DbxNewFolderFileSyncs {
public:
    DbxNewFolderFileSyncs() = default;
    DbxNewFolderFileSyncs(const DbxNewFolderFileSyncs&) = delete;
    DbxNewFolderFileSyncs& operator=(const DbxNewFolderFileSyncs&) = delete;
    ~DbxNewFolderFileSyncs() { Await(); }

    void Start(const std::vector<std::filesystem::path>& files) {
        for (const auto& path : files) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            fds_.push_back(fd);
        }
    }

    void Await() {
        for (const int fd : fds_) {
            (void)::fdatasync(fd);
            ::close(fd);
        }
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};

}  // namespace

std::string DbxNameToUtf8(std::string_view stored) {
    if (IsUtf8WithHighBytes(stored)) return std::string(stored);
    return CodePageToUtf8(std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
}

std::string Utf8ToDbxName(std::string_view name) {
    auto ansi = Utf8ToCodePage(name);
    // A code-page name that would read back as UTF-8 is stored as UTF-8.
    if (ansi && !IsUtf8WithHighBytes(*ansi)) return *ansi;
    return std::string(name);
}

// ---- open message files, streams and folders ---------------------------------

struct DbxStore::OpenFile {
    OeFolderId id = 0;
    std::unique_ptr<dbx::DbxFile> file;
    int holders = 0;           // folder objects using it
    bool handed_over = false;  // posted to the closing thread
    // Closed in the background, the file's written bytes are handed to the
    // disk as the save goes on (DbxFile::StartWriteback), so its closing
    // waits for little: written_end is where the save has written to when it
    // last asked, writeback_done how far the closing thread has handed.
    std::uint64_t writeback_asked = 0;
    std::atomic<std::uint64_t> written_end{0};
    std::atomic<bool> writeback_posted{false};
    std::uint64_t writeback_done = 0;
    // DbxStore::AskWriteback, when folders are closed in the background.
    std::function<void(const std::shared_ptr<OpenFile>&)> ask_writeback;
    std::uint32_t committed = 0;    // messages added since the last flush
    std::int64_t unread_delta = 0;  // change of the unread count since then
    std::unordered_map<OeMessageId, std::uint32_t> infos;  // this session's messages
    bool stream_open = false;
    // The flags of the message committed last, as they are in the file, and
    // where its info holds them: a save marks each message unread right
    // after committing it, and takes them from here rather than reading its
    // info back from the file.
    struct CommittedFlags {
        std::uint32_t info_offset = 0;
        std::uint32_t flags = 0;
        std::size_t position = 0;  // of the flags' 3 bytes in the info
    };
    std::optional<CommittedFlags> last_flags;
    // Messages committed while their bytes may still wait in memory
    // (DbxFile::RoomToWait), oldest first, each with the change its marks
    // made to the unread count; and the committed messages a failed write
    // has lost since the folder was last asked (TakeMessagesLost), with why.
    struct Waiting {
        std::uint32_t info_offset = 0;
        OeMessageId id = 0;
        std::int64_t unread_delta = 0;
    };
    std::deque<Waiting> waiting;
    int lost = 0;
    std::string lost_reason;

    // Forgets the committed messages the file's last failed write lost:
    // they leave the counts, and count as lost.
    void ForgetLost(const std::string& why) {
        const std::vector<std::uint32_t> values = file->TakeLostValues();
        if (values.empty()) return;
        const std::uint32_t from = *std::min_element(values.begin(), values.end());
        while (!waiting.empty() && waiting.back().info_offset >= from) {
            const Waiting& gone = waiting.back();
            infos.erase(gone.id);
            unread_delta -= gone.unread_delta;
            if (committed > 0) --committed;
            ++lost;
            waiting.pop_back();
        }
        last_flags.reset();
        lost_reason = why;
    }
    // Those written since leave the messages that wait.
    void ForgetWritten() {
        while (!waiting.empty() && waiting.front().info_offset < file->WrittenSize()) waiting.pop_front();
    }
};

namespace {

class DbxMessageStream final : public OeMessageStream {
public:
    explicit DbxMessageStream(std::shared_ptr<DbxStore::OpenFile> file)
        : file_(std::move(file)), start_(file_->file->End()) {
        file_->stream_open = true;
    }
    ~DbxMessageStream() override {
        if (!committed_) file_->file->Rewind(start_);
        file_->stream_open = false;
    }

    bool Write(std::span<const std::uint8_t> bytes) override {
        if (failed_) return false;
        while (!bytes.empty()) {
            if (fill_ == block_.size() && !WriteBlock(false)) return false;
            if (fill_ == 0 && bytes.size() >= block_.size()) {
                // A whole block's data goes straight into the file's pending
                // bytes, pointing to a block after it until Finish learns it
                // was the last.
                const auto data = bytes.first(block_.size());
                if (header_.size() < dbx::kMaxHeaderCapture && !header_done_) CaptureHeader(data);
                if (!PutBlock(data, false)) return false;
                last_whole_block_ = open_block_;
                length_ += static_cast<std::uint32_t>(data.size());
                bytes = bytes.subspan(data.size());
                continue;
            }
            const std::size_t take = std::min(block_.size() - fill_, bytes.size());
            std::copy_n(bytes.begin(), take, block_.begin() + static_cast<std::ptrdiff_t>(fill_));
            if (header_.size() < dbx::kMaxHeaderCapture && !header_done_) CaptureHeader(bytes.first(take));
            fill_ += take;
            length_ += take;
            bytes = bytes.subspan(take);
        }
        // A long message's first megabytes go to the disk while the rest is
        // written (a message abandoned later is cut off the file as before).
        if (file_->ask_writeback && file_->file->WrittenSize() >= file_->writeback_asked + kDbxWritebackStep) {
            file_->ask_writeback(file_);
        }
        return true;
    }

    // The last block, then the message info; the info's offset.
    std::optional<std::uint32_t> Finish(std::uint32_t index, std::string& error) {
        if (failed_) {
            error = error_;
            return std::nullopt;
        }
        if (fill_ == 0 && last_whole_block_) {
            // The message ended with a whole block written at once: it is
            // the last, and points to none.
            const std::array<std::uint8_t, 4> none{};
            if (!file_->file->WriteAt(static_cast<std::uint32_t>(*last_whole_block_ + 12), none, error)) return std::nullopt;
        } else if (!WriteBlock(true)) {
            error = error_;
            return std::nullopt;
        }
        const auto fields = dbx::ParseMessageHeader(header_);
        const auto info = dbx::BuildMessageInfo(index, static_cast<std::uint32_t>(start_), length_, fields,
                                                CurrentFileTime(), true);
        const auto offset = static_cast<std::uint32_t>(file_->file->End());
        const std::vector<std::uint8_t> encoded = info.Encode(offset);
        file_->last_flags.reset();
        auto written = file_->file->Append(encoded, error);
        // The message's blocks and info reach the file in one write before
        // it counts as committed (the info stays in memory too, for the
        // unread mark that follows), unless the disk leaves room for them to
        // wait and go with the next messages' in one write.
        if (!written) return std::nullopt;
        if (!file_->file->RoomToWait() && !file_->file->SettleKeeping(offset, error)) return std::nullopt;
        committed_ = true;
        const auto flags = info.Int(dbx::kMsgFlags);
        const auto position = info.DirectValuePosition(dbx::kMsgFlags);
        if (flags && position) file_->last_flags = DbxStore::OpenFile::CommittedFlags{offset, *flags, *position};
        return offset;
    }

    const DbxStore::OpenFile* File() const { return file_.get(); }
    const std::string& LastError() const override { return error_; }

private:
    // The block of the data gathered: its header, the data and zeros to the
    // block's full size, put into the file's pending bytes in place.
    bool WriteBlock(bool last) {
        if (!PutBlock(std::span(block_).first(fill_), last)) return false;
        fill_ = 0;
        last_whole_block_.reset();
        return true;
    }

    bool PutBlock(std::span<const std::uint8_t> data, bool last) {
        std::array<std::uint8_t, dbx::kMessageBlockHeaderSize> head{};
        const auto offset = file_->file->End();
        dbx::PutU32(head, 0, static_cast<std::uint32_t>(offset));
        dbx::PutU32(head, 4, static_cast<std::uint32_t>(dbx::kMessageBlockData));
        dbx::PutU32(head, 8, static_cast<std::uint32_t>(data.size()));
        dbx::PutU32(head, 12, last ? 0 : static_cast<std::uint32_t>(offset + dbx::kMessageBlockSize));
        if (!file_->file->AppendBlock(head, data, dbx::kMessageBlockSize, error_)) {
            // The write may have taken committed messages with it.
            file_->ForgetLost(error_);
            failed_ = true;
            return false;
        }
        open_block_ = offset;
        return true;
    }

    // Keeps the message's header, up to and with the blank line that ends
    // it (or its first kMaxHeaderCapture bytes), for the message's record.
    void CaptureHeader(std::span<const std::uint8_t> bytes) {
        const std::size_t before = header_.size();
        const std::size_t take = std::min(bytes.size(), dbx::kMaxHeaderCapture - before);
        header_.append(reinterpret_cast<const char*>(bytes.data()), take);
        // A line feed that ends "\n\n" or "\r\n\r\n"; the search starts early
        // enough to see an end split over two writes.
        for (std::size_t at = before; at < header_.size(); ++at) {
            at = header_.find('\n', at);
            if (at == std::string::npos) break;
            if ((at >= 1 && header_[at - 1] == '\n') || (at >= 3 && header_.compare(at - 3, 3, "\r\n\r") == 0)) {
                header_.resize(at + 1);
                header_done_ = true;
                return;
            }
        }
        if (header_.size() >= dbx::kMaxHeaderCapture) header_done_ = true;
    }

    std::shared_ptr<DbxStore::OpenFile> file_;
    std::uint64_t start_;
    std::array<std::uint8_t, dbx::kMessageBlockData> block_{};
    std::size_t fill_ = 0;
    std::uint64_t open_block_ = 0;                   // the block put last
    std::optional<std::uint64_t> last_whole_block_;  // a whole block put straight from the data, when last
    std::uint32_t length_ = 0;
    std::string header_;
    bool header_done_ = false;
    bool failed_ = false;
    bool committed_ = false;
    std::string error_;
};

}  // namespace

class DbxStoreFolder final : public OeStoreFolder {
public:
    DbxStoreFolder(DbxStore& store, std::shared_ptr<DbxStore::OpenFile> file) : store_(store), file_(std::move(file)) {
        ++file_->holders;
    }
    ~DbxStoreFolder() override {
        // The last user of the file writes its index (unless the closing
        // thread does).
        if (--file_->holders == 0 && !file_->handed_over) store_.FlushOpenFile(*file_);
    }

    OeFolderId Id() const override { return file_->id; }
    const std::shared_ptr<DbxStore::OpenFile>& SharedFile() const { return file_; }

    std::unique_ptr<OeMessageStream> CreateStream() override {
        if (file_->stream_open) {
            error_ = "another message is being written into this folder";
            return nullptr;
        }
        return std::make_unique<DbxMessageStream>(file_);
    }

    std::optional<OeMessageId> CommitStream(OeMessageStream& stream) override {
        auto* ours = dynamic_cast<DbxMessageStream*>(&stream);
        if (!ours || ours->File() != file_.get()) {
            error_ = "the stream does not belong to this folder";
            return std::nullopt;
        }
        const std::uint32_t index = file_->file->LastIndex() + 1;
        auto offset = ours->Finish(index, error_);
        if (!offset) {
            file_->ForgetLost(error_);
            return std::nullopt;
        }
        file_->file->AddValue(*offset);
        file_->file->SetLastIndex(index);
        file_->infos[index] = *offset;
        ++file_->committed;
        file_->ForgetWritten();
        file_->waiting.push_back({*offset, index, 0});
        store_.AskWriteback(file_);
        return index;
    }

    bool MarkMessagesAsRead(std::span<const OeMessageId> messages, bool read) override {
        for (OeMessageId id : messages) {
            auto it = file_->infos.find(id);
            if (it == file_->infos.end()) {
                error_ = "no message " + std::to_string(id) + " was written into this folder";
                return false;
            }
            std::optional<std::uint32_t> flags;
            std::optional<std::size_t> position;
            const auto& last = file_->last_flags;
            if (last && last->info_offset == it->second) {
                flags = last->flags;
                position = last->position;
            } else if (const auto info = file_->file->ReadInfo(it->second)) {
                flags = info->Int(dbx::kMsgFlags);
                position = info->DirectValuePosition(dbx::kMsgFlags);
            }
            if (!flags || !position) {
                error_ = "the message's record cannot be read back";
                return false;
            }
            const bool was_read = (*flags & dbx::kMsgFlagRead) != 0;
            if (was_read == read) continue;
            const std::uint32_t now = read ? (*flags | dbx::kMsgFlagRead) : (*flags & ~dbx::kMsgFlagRead);
            const std::array<std::uint8_t, 3> bytes = {static_cast<std::uint8_t>(now),
                                                       static_cast<std::uint8_t>(now >> 8),
                                                       static_cast<std::uint8_t>(now >> 16)};
            if (!file_->file->WriteAt(static_cast<std::uint32_t>(it->second + *position), bytes, error_)) {
                file_->last_flags.reset();
                file_->ForgetLost(error_);
                return false;
            }
            // The kept flags change with the file (a direct value holds 3 bytes).
            if (file_->last_flags && file_->last_flags->info_offset == it->second) {
                file_->last_flags->flags = now & 0xFFFFFFu;
            }
            file_->unread_delta += read ? -1 : 1;
            for (auto waiting = file_->waiting.rbegin(); waiting != file_->waiting.rend(); ++waiting) {
                if (waiting->id != id) continue;
                waiting->unread_delta += read ? -1 : 1;
                break;
            }
        }
        return true;
    }

    const std::string& LastError() const override { return error_; }

    int TakeMessagesLost(std::string& reason) override {
        reason = file_->lost_reason;
        return std::exchange(file_->lost, 0);
    }

private:
    DbxStore& store_;
    std::shared_ptr<DbxStore::OpenFile> file_;
    std::string error_;
};

// ---- the store -----------------------------------------------------------

DbxStore::DbxStore(std::filesystem::path folder, DbxStoreMode mode) : folder_(std::move(folder)), mode_(mode) {}

DbxStore::~DbxStore() {
    // The closing thread ends first, after the folders posted to it.
    closer_.reset();
}

bool DbxStore::Fail(std::string text) {
    error_ = std::move(text);
    return false;
}

bool DbxStore::Initialize() {
    if (initialized_) return true;
    std::error_code ec;
    const auto list_path = folder_ / kDbxFolderListName;
    const bool is_folder = std::filesystem::is_directory(folder_, ec);
    const bool has_list = is_folder && std::filesystem::exists(std::filesystem::symlink_status(list_path, ec));
    if (mode_ == DbxStoreMode::ReadOnly) {
        if (!is_folder) return Fail("The store folder " + folder_.string() + " does not exist");
        if (has_list) {
            std::string why;
            folder_list_ = dbx::DbxFile::Open(list_path, dbx::FileKind::Folders, false, why);
            if (!folder_list_) return Fail("The folder list " + list_path.string() + " cannot be read: " + why);
            if (!LoadFolderList()) return false;
        }
        initialized_ = true;
        return true;
    }
    if (!is_folder && !std::filesystem::create_directories(folder_, ec))
        return Fail("The store folder " + folder_.string() + " cannot be created: " + ec.message());
    std::string why;
    if (has_list) {
        folder_list_ = dbx::DbxFile::Open(list_path, dbx::FileKind::Folders, true, why);
        if (!folder_list_) return Fail("The folder list " + list_path.string() + " cannot be opened: " + why);
        if (!LoadFolderList()) return false;
    } else {
        folder_list_ = dbx::DbxFile::Create(list_path, dbx::FileKind::Folders, {}, why);
        if (!folder_list_) return Fail("The folder list " + list_path.string() + " cannot be created: " + why);
        FolderRecord root;
        root.id = kOeRootFolder;
        root.name = kDbxRootFolderName;
        folders_[root.id] = root;
        order_.push_back(root.id);
        auto error = WriteFolderInfo(folders_[root.id]);
        if (error) return Fail(*error);
        if (background_) {
            // The new list is written here (a full disk fails the store's
            // opening as before) and reaches the disk on the closing thread
            // while the save starts, ahead of any folder's closing; a failure
            // there is met again by the next writing of the list.
            const auto index = folder_list_->WriteIndex(why);
            if (!index) return Fail("The folder list cannot be written: " + why);
            closer_ = std::make_unique<dbx::FolderCloser>();
            closer_->Post([this, index = *index] { (void)SettleFolderListIndex(index, {}); });
        } else if (auto flushed = FlushFolderList()) {
            return Fail(*flushed);
        }
    }
    initialized_ = true;
    return true;
}

bool DbxStore::LoadFolderList() {
    for (std::uint32_t offset : folder_list_->Values()) {
        auto info = folder_list_->ReadInfo(offset);
        auto id = info ? info->Int(dbx::kFolderId) : std::nullopt;
        if (!id) return Fail("The folder list is damaged: a folder record cannot be read");
        if (folders_.contains(*id)) continue;  // the first record of an id counts
        FolderRecord r;
        r.id = *id;
        r.parent = info->Int(dbx::kFolderParent).value_or(dbx::kNoParent);
        r.name = DbxNameToUtf8(info->String(dbx::kFolderName).value_or(""));
        r.file_name = info->String(dbx::kFolderFileName).value_or("");
        r.message_count = info->Int(dbx::kFolderMessageCount).value_or(0);
        r.unread_count = info->Int(dbx::kFolderUnreadCount).value_or(0);
        r.info_offset = offset;
        r.changes = info->Changes();
        folders_[r.id] = r;
        order_.push_back(r.id);
    }
    return true;
}

std::optional<std::string> DbxStore::WriteFolderInfo(FolderRecord& record) {
    dbx::IndexedInfo info;
    info.SetInt(dbx::kFolderId, record.id);
    info.SetInt(dbx::kFolderParent, record.parent);
    info.SetString(dbx::kFolderName, Utf8ToDbxName(record.name));
    if (!record.file_name.empty()) info.SetString(dbx::kFolderFileName, record.file_name);
    info.SetInt(dbx::kFolderFlags, 0);
    info.SetInt(dbx::kFolderMessageCount, record.message_count);
    info.SetInt(dbx::kFolderUnreadCount, record.unread_count);
    info.SetInt(dbx::kFolderSpecialType, 0);
    info.SetInt(dbx::kFolderSourceType, 3);
    info.SetChanges(static_cast<std::uint8_t>(record.info_offset ? record.changes + 1 : 0));
    const auto offset = static_cast<std::uint32_t>(folder_list_->End());
    std::string why;
    if (!folder_list_->Append(info.Encode(offset), why)) return "The folder list cannot be written: " + why;
    record.info_offset = offset;
    record.changes = info.Changes();
    SetFolderListValues();
    folder_list_->SetLastIndex(std::max(folder_list_->LastIndex(), record.id));
    return std::nullopt;
}

void DbxStore::SetFolderListValues() {
    // The list's index holds the newest record of every folder, by id.
    std::vector<std::uint32_t> values;
    for (const auto& [id, r] : folders_)
        if (r.info_offset) values.push_back(r.info_offset);
    folder_list_->SetValues(std::move(values));
}

std::optional<std::string> DbxStore::FlushFolderList() {
    std::string why;
    if (!folder_list_->Flush(why)) return "The folder list cannot be written: " + why;
    return std::nullopt;
}

std::optional<std::string> DbxStore::FlushFolderListInSteps() {
    std::vector<std::filesystem::path> new_files;
    std::string why;
    std::unique_lock lock(list_mutex_);
    if (!folder_list_->Dirty()) return std::nullopt;
    new_files.swap(new_files_);
    const auto index = folder_list_->WriteIndex(why);
    if (!index) return "The folder list cannot be written: " + why;
    lock.unlock();
    return SettleFolderListIndex(*index, new_files);
}

std::optional<std::string> DbxStore::SettleFolderListIndex(const dbx::DbxFile::IndexSwitch& index,
                                                           const std::vector<std::filesystem::path>& new_files) {
    std::string why;
    DbxNewFolderFileSyncs new_file_syncs;
    new_file_syncs.Start(new_files);
    folder_list_->StartWriteback(0, index.used_size);
    new_file_syncs.Await();
    bool done = folder_list_->SyncData(why);
    std::unique_lock lock(list_mutex_);
    if (!done) {
        // Cut back unless the save appended behind the index meanwhile.
        if (folder_list_->End() == index.used_size) folder_list_->Rewind(index.index_start);
        folder_list_->MarkDirty();
        return "The folder list cannot be written: " + why;
    }
    if (!folder_list_->SwitchIndex(index, why)) return "The folder list cannot be written: " + why;
    lock.unlock();
    done = folder_list_->SyncData(why);
    if (done) return std::nullopt;
    lock.lock();
    folder_list_->MarkDirty();
    return "The folder list cannot be written: " + why;
}

void DbxStore::PostFolderListFlush() {
    {
        std::lock_guard lock(list_mutex_);
        if (list_flush_posted_) return;
        list_flush_posted_ = true;
    }
    if (!closer_) closer_ = std::make_unique<dbx::FolderCloser>();
    // A failure here is met again by the next writing of the list, which
    // reports it (a folder's close, or Flush).
    closer_->Post([this] {
        {
            std::lock_guard lock(list_mutex_);
            list_flush_posted_ = false;
        }
        (void)FlushFolderListInSteps();
    });
}

std::optional<std::vector<OeFolderProps>> DbxStore::SubFolders(OeFolderId parent) {
    std::lock_guard lock(list_mutex_);
    if (!initialized_) {
        Fail("The store is not open");
        return std::nullopt;
    }
    std::vector<OeFolderProps> out;
    for (OeFolderId id : order_) {
        const FolderRecord& r = folders_.at(id);
        if (r.parent == parent && r.id != parent) out.push_back({r.id, r.name, r.message_count, r.unread_count});
    }
    return out;
}

std::optional<OeFolderProps> DbxStore::FolderProps(OeFolderId id) {
    std::lock_guard lock(list_mutex_);
    auto it = folders_.find(id);
    if (it == folders_.end()) {
        if (id == kOeRootFolder && initialized_) return OeFolderProps{id, kDbxRootFolderName, 0, 0};
        Fail("There is no folder " + std::to_string(id) + " in the store");
        return std::nullopt;
    }
    return OeFolderProps{id, it->second.name, it->second.message_count, it->second.unread_count};
}

std::optional<std::string> DbxStore::NewFileName(std::string_view folder_name) {
    std::set<std::string> taken = {AsciiLowered(kDbxFolderListName)};
    for (const auto& [id, r] : folders_)
        if (!r.file_name.empty()) taken.insert(AsciiLowered(r.file_name));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec))
        taken.insert(AsciiLowered(entry.path().filename().string()));
    std::string stem = SafeFileName(std::string(folder_name), kMaxFileStemBytes);
    if (stem.empty()) stem = "Folder";
    for (int i = 1; i <= kMaxFileNameTries; ++i) {
        std::string name = i == 1 ? stem + ".dbx" : stem + " (" + std::to_string(i) + ").dbx";
        if (!taken.contains(AsciiLowered(name))) return name;
    }
    return std::nullopt;
}

std::optional<OeFolderId> DbxStore::CreateFolder(OeFolderId parent, std::string_view name) {
    if (!initialized_ || mode_ == DbxStoreMode::ReadOnly) {
        Fail(initialized_ ? "The store is open for reading only" : "The store is not open");
        return std::nullopt;
    }
    std::unique_lock lock(list_mutex_);
    if (parent != kOeRootFolder && !folders_.contains(parent)) {
        Fail("There is no folder " + std::to_string(parent) + " in the store");
        return std::nullopt;
    }
    auto file_name = NewFileName(name);
    if (!file_name) {
        Fail("No free file name for the folder \"" + std::string(name) + "\"");
        return std::nullopt;
    }
    std::string why;
    const std::string stored_name = Utf8ToDbxName(name);
    auto file = dbx::DbxFile::Create(folder_ / *file_name, dbx::FileKind::Messages, stored_name, why);
    if (!file) {
        Fail("The folder \"" + std::string(name) + "\" cannot be created: " + why);
        return std::nullopt;
    }
    OeFolderId id = folder_list_->LastIndex();
    for (const auto& [existing, r] : folders_) id = std::max(id, existing);
    if (id >= dbx::kNoParent - 1) {
        Fail("The store holds too many folders");
        return std::nullopt;
    }
    ++id;
    FolderRecord record;
    record.id = id;
    record.parent = parent;
    record.name = std::string(name);
    record.file_name = *file_name;
    folders_[id] = record;
    order_.push_back(id);
    auto error = WriteFolderInfo(folders_[id]);
    // Made in the background, the list names the folder once its file is
    // on the disk; a failure then is met by a later writing of the list.
    if (!error && !background_) error = FlushFolderList();
    if (error) {
        folders_.erase(id);
        order_.pop_back();
        std::error_code ec;
        std::filesystem::remove(folder_ / *file_name, ec);
        Fail(std::move(*error));
        return std::nullopt;
    }
    if (background_) new_files_.push_back(folder_ / *file_name);
    lock.unlock();
    if (background_) PostFolderListFlush();
    return id;
}

std::optional<std::filesystem::path> DbxStore::FolderFile(OeFolderId id) const {
    std::lock_guard lock(list_mutex_);
    auto it = folders_.find(id);
    if (it == folders_.end() || it->second.file_name.empty()) return std::nullopt;
    return folder_ / it->second.file_name;
}

std::unique_ptr<OeStoreFolder> DbxStore::OpenFolder(OeFolderId id) {
    if (!initialized_) {
        Fail("The store is not open");
        return nullptr;
    }
    if (auto it = open_files_.find(id); it != open_files_.end())
        if (auto shared = it->second.lock()) return std::make_unique<DbxStoreFolder>(*this, shared);
    // A folder let go and opened again: its file is closed first.
    if (closing_.contains(id)) {
        closer_->Wait();
        closing_.clear();
    }
    std::unique_lock lock(list_mutex_);
    auto record = folders_.find(id);
    if (record == folders_.end() || record->second.file_name.empty()) {
        Fail(id == kOeRootFolder ? "The store's root holds no messages"
                                 : "There is no folder " + std::to_string(id) + " in the store");
        return nullptr;
    }
    // The file name comes from the folder list: only a plain name inside
    // the store folder is followed.
    const std::string name = record->second.file_name;
    if (SafeFileName(name) != name) {
        Fail("The message file name of the folder \"" + record->second.name + "\" is not usable");
        return nullptr;
    }
    lock.unlock();
    std::string why;
    auto file = dbx::DbxFile::Open(folder_ / name, dbx::FileKind::Messages, mode_ == DbxStoreMode::ReadWrite, why);
    if (!file) {
        Fail("The message file " + name + " cannot be opened: " + why);
        return nullptr;
    }
    auto open = std::make_shared<OpenFile>();
    open->id = id;
    open->file = std::move(file);
    if (background_) open->ask_writeback = [this](const std::shared_ptr<OpenFile>& shared) { AskWriteback(shared); };
    open_files_[id] = open;
    return std::make_unique<DbxStoreFolder>(*this, open);
}

bool DbxStore::FlushOpenFile(OpenFile& file) {
    if (auto error = WriteOpenFile(file)) {
        flush_failed_ = true;
        return Fail(std::move(*error));
    }
    return true;
}

std::optional<std::string> DbxStore::WriteOpenFile(OpenFile& file) {
    if (!file.file->Dirty() && file.committed == 0 && file.unread_delta == 0) return std::nullopt;
    // The file's messages and new index reach the disk first, then the
    // folder list takes the folder and its counts, and only then does the
    // file's header point to the new index: messages the folder list cannot
    // take stay outside the store, as those of an index that cannot be
    // written do, and are reported lost.
    std::string why;
    std::optional<dbx::DbxFile::IndexSwitch> index;
    bool written = true;
    if (file.file->Dirty()) {
        index = file.file->WriteIndex(why);
        written = index && file.file->SyncData(why);
        if (index && !written) {
            file.file->Rewind(index->index_start);
            file.file->MarkDirty();
        }
    } else {
        written = file.file->Settle(why);
    }
    std::unique_lock lock(list_mutex_);
    FolderRecord& record = folders_[file.id];
    const std::string failed_index = "The index of folder \"" + record.name + "\" cannot be written: ";
    if (!written) return failed_index + why;
    const FolderRecord before = record;
    record.message_count += file.committed;
    const std::int64_t unread = std::int64_t{record.unread_count} + file.unread_delta;
    record.unread_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(unread, 0, record.message_count));
    auto error = WriteFolderInfo(record);
    if (!error) error = FlushFolderList();
    if (error) {
        // The list on the disk still has the folder's counts of before.
        folders_[file.id] = before;
        SetFolderListValues();
        if (index) file.file->MarkDirty();
        return error;
    }
    file.committed = 0;
    file.unread_delta = 0;
    lock.unlock();
    if (index && !(file.file->SwitchIndex(*index, why) && file.file->SyncData(why))) {
        file.file->MarkDirty();
        return failed_index + why;
    }
    return std::nullopt;
}

std::vector<std::optional<std::string>> DbxStore::CloseInBackground(const std::vector<OpenFile*>& files) {
    // WriteOpenFile's order for every file let go since the last closing,
    // the waits for the disk shared: the files' messages and new indexes
    // reach the disk with the folder list's new index (holding the folders
    // and their counts), then the files' headers are switched after the
    // list's and all reach the disk together. On a failure the list on the
    // disk still has a folder's counts of before, and the file's header
    // still points to its index of before.
    struct Member {
        OpenFile* file = nullptr;
        std::optional<dbx::DbxFile::IndexSwitch> index;
        FolderRecord before;
        std::string failed_index;  // a failure's text, before its cause
        bool listed = false;       // its counts are in the list's new index
        std::optional<std::string> failure;
    };
    std::vector<Member> members;
    for (OpenFile* file : files) {
        Member m;
        m.file = file;
        members.push_back(std::move(m));
    }
    auto outcomes = [&] {
        std::vector<std::optional<std::string>> out;
        for (Member& m : members) out.push_back(std::move(m.failure));
        return out;
    };
    std::string why;
    for (Member& m : members) {
        OpenFile& file = *m.file;
        dbx::DbxFile& messages = *file.file;
        if (!messages.Dirty() && file.committed == 0 && file.unread_delta == 0) continue;
        bool written = true;
        if (messages.Dirty()) {
            m.index = messages.WriteIndex(why);
            written = m.index.has_value();
        } else {
            written = messages.Settle(why);
        }
        std::lock_guard lock(list_mutex_);
        m.failed_index = "The index of folder \"" + folders_[file.id].name + "\" cannot be written: ";
        if (!written) {
            m.failure = m.failed_index + why;
            continue;
        }
        m.before = folders_[file.id];
        m.listed = true;
    }
    if (std::none_of(members.begin(), members.end(), [](const Member& m) { return m.listed; })) return outcomes();

    std::unique_lock lock(list_mutex_);
    // Every folder still in the list's new index gets its record of before
    // back and fails for this reason.
    auto fail_listed = [&](const std::string& error) {
        for (Member& m : members) {
            if (!m.listed) continue;
            folders_[m.file->id] = m.before;
            m.listed = false;
            m.failure = error;
        }
        SetFolderListValues();
    };
    for (Member& m : members) {
        if (!m.listed) continue;
        FolderRecord& record = folders_[m.file->id];
        record.message_count += m.file->committed;
        const std::int64_t unread = std::int64_t{record.unread_count} + m.file->unread_delta;
        record.unread_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(unread, 0, record.message_count));
        if (auto error = WriteFolderInfo(record)) {
            fail_listed(*error);
            return outcomes();
        }
    }
    std::vector<std::filesystem::path> new_files;
    new_files.swap(new_files_);
    auto list_index = folder_list_->WriteIndex(why);
    if (!list_index) {
        new_files_.insert(new_files_.end(), new_files.begin(), new_files.end());
        fail_listed("The folder list cannot be written: " + why);
        return outcomes();
    }
    lock.unlock();
    // The files' writes are handed to the disk before any is waited for, so
    // one journal commit can take them.
    for (Member& m : members)
        if (m.listed && m.index) m.file->file->StartWriteback(m.file->writeback_done, m.file->file->WrittenSize());
    folder_list_->StartWriteback(0, list_index->used_size);
    DbxNewFolderFileSyncs new_file_syncs;
    new_file_syncs.Start(new_files);
    new_file_syncs.Await();
    bool file_failed = false;
    for (Member& m : members) {
        if (m.listed && m.index && !m.file->file->SyncData(why)) {
            m.failure = m.failed_index + why;
            file_failed = true;
        }
    }
    lock.lock();
    auto cut_list_back = [&] {
        // Unless the save appended behind the index meanwhile.
        if (folder_list_->End() == list_index->used_size) folder_list_->Rewind(list_index->index_start);
    };
    if (file_failed) {
        // A folder whose file did not reach the disk leaves the list's new
        // index: the list is indexed again without its counts.
        for (Member& m : members) {
            if (!m.listed || !m.failure) continue;
            folders_[m.file->id] = m.before;
            m.listed = false;
        }
        SetFolderListValues();
        cut_list_back();
        list_index = folder_list_->WriteIndex(why);
        if (!list_index) {
            folder_list_->MarkDirty();
            fail_listed("The folder list cannot be written: " + why);
            return outcomes();
        }
        lock.unlock();
        folder_list_->StartWriteback(0, list_index->used_size);
        lock.lock();
    }
    lock.unlock();
    std::string list_why;
    const bool list_synced = folder_list_->SyncData(list_why);
    lock.lock();
    if (!list_synced) {
        cut_list_back();
        folder_list_->MarkDirty();
        fail_listed("The folder list cannot be written: " + list_why);
        return outcomes();
    }
    if (!folder_list_->SwitchIndex(*list_index, why)) {
        fail_listed("The folder list cannot be written: " + why);
        return outcomes();
    }
    lock.unlock();
    for (Member& m : members) {
        if (!m.listed) continue;
        m.file->committed = 0;
        m.file->unread_delta = 0;
        if (m.index && !m.file->file->SwitchIndex(*m.index, why)) m.failure = m.failed_index + why;
    }
    const bool list_done = folder_list_->SyncData(list_why);
    for (Member& m : members) {
        if (m.listed && m.index && !m.failure && !m.file->file->SyncData(why)) m.failure = m.failed_index + why;
    }
    if (list_done) return outcomes();
    lock.lock();
    folder_list_->MarkDirty();
    for (Member& m : members)
        if (m.listed && !m.failure) m.failure = "The folder list cannot be written: " + list_why;
    return outcomes();
}

bool DbxStore::Flush() {
    if (!initialized_) return Fail("The store is not open");
    if (closer_) {
        closer_->Wait();
        closing_.clear();
    }
    bool ok = !flush_failed_;
    for (auto& [id, weak] : open_files_)
        if (auto shared = weak.lock()) ok = FlushOpenFile(*shared) && ok;
    if (mode_ == DbxStoreMode::ReadWrite && folder_list_) {
        std::unique_lock lock(list_mutex_);
        if (folder_list_->Dirty())
            if (auto error = FlushFolderList()) {
                lock.unlock();
                ok = Fail(std::move(*error));
            }
    }
    flush_failed_ = false;
    return ok;
}

std::optional<OeFolderRelease> DbxStore::ReleaseFolder(std::unique_ptr<OeStoreFolder> folder, std::uint64_t ticket) {
    auto* ours = dynamic_cast<DbxStoreFolder*>(folder.get());
    if (!background_ || !ours || !initialized_) return OeStore::ReleaseFolder(std::move(folder), ticket);
    std::shared_ptr<OpenFile> file = ours->SharedFile();
    // Still open through another folder object: its last user writes it.
    if (file->holders > 1) return OeFolderRelease{ticket, true, {}};
    // Nothing written into it (a folder on the way to the one that takes the
    // items): closing it waits for nothing, so it is not queued behind the
    // folders that do.
    if (!file->file->Dirty() && file->committed == 0 && file->unread_delta == 0) {
        folder.reset();
        open_files_.erase(file->id);
        return OeFolderRelease{ticket, true, {}};
    }
    file->handed_over = true;
    folder.reset();
    open_files_.erase(file->id);
    closing_.insert(file->id);
    {
        std::lock_guard lock(released_mutex_);
        waiting_closings_.push_back({std::move(file), ticket});
    }
    if (!closer_) closer_ = std::make_unique<dbx::FolderCloser>();
    // The first of these jobs to run closes every folder let go by then
    // together; the others find nothing left.
    closer_->Post([this] {
        std::vector<std::pair<std::shared_ptr<OpenFile>, std::uint64_t>> closing;
        {
            std::lock_guard lock(released_mutex_);
            closing.swap(waiting_closings_);
        }
        if (closing.empty()) return;
        std::vector<OpenFile*> files;
        for (const auto& [file, ticket] : closing) files.push_back(file.get());
        auto failures = CloseInBackground(files);
        std::vector<OeFolderRelease> outcomes;
        for (std::size_t i = 0; i < closing.size(); ++i) {
            outcomes.push_back({closing[i].second, !failures[i], failures[i].value_or(std::string())});
        }
        closing.clear();  // closes the files
        std::lock_guard lock(released_mutex_);
        released_.insert(released_.end(), outcomes.begin(), outcomes.end());
    });
    return std::nullopt;
}

void DbxStore::AskWriteback(const std::shared_ptr<OpenFile>& file) {
    if (!background_) return;
    const std::uint64_t written = file->file->WrittenSize();
    if (written < file->writeback_asked + kDbxWritebackStep) return;
    file->writeback_asked = written;
    file->written_end.store(written);
    if (file->writeback_posted.exchange(true)) return;  // the job waiting takes the new end
    if (!closer_) closer_ = std::make_unique<dbx::FolderCloser>();
    closer_->Post([file] {
        file->writeback_posted.store(false);
        // The page the file's end is in is left for later: the next message
        // makes it dirty again.
        const std::uint64_t end = file->written_end.load() & ~std::uint64_t{4095};
        file->file->StartWriteback(file->writeback_done, end);
        file->writeback_done = std::max(file->writeback_done, end);
    });
}

std::vector<OeFolderRelease> DbxStore::TakeFolderReleases(bool wait) {
    if (wait && closer_) {
        closer_->Wait();
        closing_.clear();
    }
    std::lock_guard lock(released_mutex_);
    return std::exchange(released_, {});
}

}  // namespace pst
