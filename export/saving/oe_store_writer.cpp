/*
 * Splits the save's backslash-separated folder paths into levels and writes messages into an
 * Outlook Express store, one current folder at a time. CreateOeFolderPath lets the previous folder
 * go, then finds or creates each level and opens the last one; OePutMessage streams pieces into it
 * through PutMessagePieces. Letting a folder go files a Release record under a ticket. The store's
 * outcome for that ticket, given at once or later through CollectReleases, may move the folder's
 * messages from saved to failed. The report's counts are final only after Close.
 */
#include "export/saving/oe_store_writer.h"

#include <algorithm>
#include <array>

namespace pst {

// Counts backslashes until the end or a backslash at position 0: "Inbox\Sub\" gives 2 (at 5 and
// 9), and text after the last backslash is no level.
int CountPathLevels(std::string_view path) {
    int count = 0;
    std::size_t pos = path.find('\\');
    while (pos != std::string_view::npos && pos > 0) {
        ++count;
        pos = path.find('\\', pos + 1);
    }
    return count;
}

namespace {

// Where level i begins: after the i-th backslash (the first searched from
// position 1); npos when the path has fewer backslashes.
std::size_t LevelStart(std::string_view path, int level) {
    std::size_t start = 0;
    for (int k = 0; k < level; ++k) {
        // The first backslash is sought from 1, so one at position 0 is skipped: level 1 of
        // "Inbox\Sub\" starts at 6.
        const std::size_t pos = path.find('\\', k == 0 ? 1 : start);
        if (pos == std::string_view::npos) return std::string_view::npos;
        start = pos + 1;
    }
    return start;
}

std::size_t LevelEnd(std::string_view path, std::size_t start) {
    // Level 1 of "Inbox\Sub\" runs from 6 to the backslash at 9, giving "Sub".
    const std::size_t end = path.find('\\', start == 0 ? 1 : start);
    return end == std::string_view::npos ? path.size() : end;
}

}  // namespace

std::string GetPathLevel(std::string_view path, int level) {
    if (level < 0) return {};
    const std::size_t start = LevelStart(path, level);
    // Level 2 of "Inbox\Sub\" starts at 10, the path's size, and gives an empty name.
    if (start == std::string_view::npos || start > path.size()) return {};
    return std::string(path.substr(start, LevelEnd(path, start) - start));
}

std::string GetPathPrefix(std::string_view path, int level) {
    if (level < 0) return {};
    const std::size_t start = LevelStart(path, level);
    // Unlike GetPathLevel, a level past the last backslash gives the whole path back; level 1 of
    // "Inbox\Sub\" gives "Inbox\Sub".
    if (start == std::string_view::npos || start > path.size()) return std::string(path);
    return std::string(path.substr(0, LevelEnd(path, start)));
}

OeStoreWriter::OeStoreWriter(OeStore& store) : store_(store) {}

OeStoreWriter::~OeStoreWriter() {
    // Close clears open_, so a Close the caller already made is not repeated here.
    if (open_) Close();
}

void OeStoreWriter::Fail(std::string what, std::string reason) {
    report_.failures.push_back({current_path_, std::move(what), std::move(reason), 0, current_label_});
}

bool OeStoreWriter::CreateOeStore() {
    if (open_) return true;
    if (!store_.Initialize()) {
        report_.message = "The Outlook Express store cannot be opened: " + store_.LastError();
        Fail("open store", store_.LastError());
        return false;
    }
    open_ = true;
    report_.store_open = true;
    return true;
}

bool OeStoreWriter::ReleaseCurrent() {
    if (!current_) return CollectReleases(false);
    // The folder's index is written as it is let go (by the store in the
    // background, or at once); messages it does not reach are lost, so they
    // are counted as failed.
    releases_.push_back({++next_ticket_, current_path_, current_label_, pending_});
    pending_ = 0;
    bool ok = true;
    if (auto outcome = store_.ReleaseFolder(std::move(current_), next_ticket_)) {
        ok = outcome->ok;
        CountRelease(*outcome);
    }
    current_.reset();
    // CollectReleases is evaluated first, so earlier folders' outcomes are taken even when this
    // release failed.
    return CollectReleases(false) && ok;
}

bool OeStoreWriter::CollectReleases(bool wait) {
    if (releases_.empty()) return true;
    bool ok = true;
    for (const OeFolderRelease& outcome : store_.TakeFolderReleases(wait)) {
        // Every outcome is counted even after one has failed; ok only records whether any did.
        ok = ok && outcome.ok;
        CountRelease(outcome);
    }
    return ok;
}

void OeStoreWriter::CountRelease(const OeFolderRelease& outcome) {
    const auto it = std::find_if(releases_.begin(), releases_.end(),
                                 [&](const Release& r) { return r.ticket == outcome.ticket; });
    // An outcome whose ticket has no record is ignored.
    if (it == releases_.end()) return;
    if (!outcome.ok) {
        report_.failures.push_back({it->path, "write index", outcome.error, it->messages, it->label});
        // A folder released with 5 messages whose index fails moves those 5 from saved to failed.
        report_.messages_saved -= it->messages;
        report_.messages_failed += it->messages;
    }
    releases_.erase(it);
}

bool OeStoreWriter::CreateOeFolderPath(std::string_view folder_path, OeFolderId parent) {
    std::vector<std::string> levels;
    const int count = CountPathLevels(folder_path);
    for (int i = 0; i < count; ++i) levels.push_back(GetPathLevel(folder_path, i));
    return CreateOeFolderPath(levels, parent);
}

bool OeStoreWriter::CreateOeFolderPath(const std::vector<std::string>& levels, OeFolderId parent, std::string label) {
    // The previous folder is let go first, so its index is written even if this chain fails. After
    // any failure below, there is no current folder, and PutMessagePieces fails each message with
    // folder_failure_.
    ReleaseCurrent();
    current_path_.clear();
    for (const auto& level : levels) current_path_ += level + "\\";
    current_label_ = label.empty() ? current_path_ : std::move(label);
    folder_failure_.clear();
    if (!open_) {
        folder_failure_ = "the store is not open";
        return false;
    }
    OeFolderId id = parent;
    for (const auto& level : levels) {
        // Existing folders are reused by exact name, and each level found or made becomes the
        // parent of the next. With no levels, the parent itself is opened.
        const OeFolderId found = FindOeSubFolder(level, id);
        if (found != 0) {
            id = found;
            continue;
        }
        auto created = CreateOeSubFolder(level, id);
        if (!created) {
            folder_failure_ = "the folder \"" + level + "\" could not be created: " + store_.LastError();
            return false;
        }
        id = *created;
    }
    return OpenOeFolder(id);
}

OeFolderId OeStoreWriter::FindOeSubFolder(std::string_view name, OeFolderId parent) {
    auto children = store_.SubFolders(parent);
    // A parent that cannot be listed also gives 0, so CreateOeFolderPath goes on to create the
    // level.
    if (!children) return 0;
    for (const auto& child : *children)
        if (child.name == name) return child.id;
    return 0;
}

std::optional<OeFolderId> OeStoreWriter::CreateOeSubFolder(std::string_view name, OeFolderId parent) {
    auto id = store_.CreateFolder(parent, name);
    if (!id) {
        ++report_.folders_failed;
        Fail("create folder", store_.LastError());
        return std::nullopt;
    }
    ++report_.folders_created;
    return id;
}

bool OeStoreWriter::OpenOeFolder(OeFolderId id) {
    ReleaseCurrent();
    current_ = store_.OpenFolder(id);
    if (!current_) {
        folder_failure_ = "the folder could not be opened: " + store_.LastError();
        Fail("open folder", store_.LastError());
        return false;
    }
    return true;
}

bool OeStoreWriter::OePutMessage(const std::filesystem::path& message_file) {
    std::error_code error;
    auto source = FileByteSource::Open(message_file, error);
    if (!source) {
        // Counted here directly, since no stream was started.
        ++report_.messages_failed;
        Fail("save message", "the message file " + message_file.string() + " cannot be opened: " + error.message());
        return false;
    }
    return OePutMessage(*source);
}

bool OeStoreWriter::OePutMessage(ByteSource& message) {
    const std::uint64_t size = message.Size();
    // One buffer is reused for every piece. A 1300-byte message goes as 512, 512 and 276 bytes, a
    // short read fails it, and an empty one writes nothing and is committed empty.
    std::array<std::uint8_t, kOeMessagePieceSize> piece{};
    return PutMessagePieces([&](OeMessageStream& stream) -> std::optional<std::string> {
        // Whole pieces first, then the rest; each piece read at its offset.
        for (std::uint64_t offset = 0; offset < size; offset += kOeMessagePieceSize) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kOeMessagePieceSize, size - offset));
            const auto buffer = std::span(piece).first(want);
            if (message.ReadAt(offset, buffer) != want) return "the message file cannot be read";
            // A failed piece ends the message: nothing of it is committed.
            if (!stream.Write(buffer)) return stream.LastError();
        }
        return std::nullopt;
    });
}

bool OeStoreWriter::OePutMessage(std::span<const std::uint8_t> message) {
    return PutMessagePieces([&](OeMessageStream& stream) -> std::optional<std::string> {
        for (std::size_t offset = 0; offset < message.size(); offset += kOeMessagePieceSize) {
            // Pieces are subspans of the caller's bytes, split the same way as above.
            if (!stream.Write(message.subspan(offset, std::min(kOeMessagePieceSize, message.size() - offset)))) {
                return stream.LastError();
            }
        }
        return std::nullopt;
    });
}

bool OeStoreWriter::PutMessagePieces(const std::function<std::optional<std::string>(OeMessageStream&)>& write) {
    auto failed = [&](std::string reason) {
        // A failure first takes the messages the store lost, so earlier losses are reported along
        // with this one.
        CountLostMessages();
        ++report_.messages_failed;
        Fail("save message", std::move(reason));
        return false;
    };
    if (!current_) return failed(folder_failure_.empty() ? "no store folder is open" : folder_failure_);
    auto stream = current_->CreateStream();
    if (!stream) return failed(current_->LastError());
    if (auto failure = write(*stream)) {
        // The stream goes first: it takes back what it wrote.
        stream.reset();
        return failed(std::move(*failure));
    }
    auto id = current_->CommitStream(*stream);
    if (!id) return failed(current_->LastError());
    ++report_.messages_saved;
    // The message now counts toward the folder's next Release record.
    ++pending_;
    const std::array<OeMessageId, 1> ids = {*id};
    // false marks the message unread. A failure here is only recorded, and the message stays
    // counted as saved.
    if (!current_->MarkMessagesAsRead(ids, false)) Fail("mark unread", current_->LastError());
    // Even a successful commit may report earlier messages lost by the store.
    CountLostMessages();
    return true;
}

void OeStoreWriter::CountLostMessages() {
    if (!current_) return;
    std::string reason;
    const int lost = current_->TakeMessagesLost(reason);
    if (lost <= 0) return;
    report_.messages_saved -= lost;
    report_.messages_failed += lost;
    // Clamped: pending 2 with 3 lost gives 0, not -1.
    pending_ = std::max(pending_ - lost, 0);
    report_.failures.push_back({current_path_, "write messages", std::move(reason), lost, current_label_});
}

bool OeStoreWriter::Close() {
    bool ok = ReleaseCurrent();
    // Waits for every outstanding folder outcome. Each step runs even after an earlier one failed.
    ok = CollectReleases(true) && ok;
    if (open_ && !store_.Flush()) {
        Fail("write index", store_.LastError());
        ok = false;
    }
    open_ = false;
    return ok;
}

}  // namespace pst
