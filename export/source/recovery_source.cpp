/*
 * Forwards each of the window's calls to the one CPstRecovery session the object owns, and turns
 * the session's true or false into a SourceOutcome that carries its error text. Listing adds a
 * contact-card renderer, and saving chosen items turns handles into selected rows. Two free
 * functions check a source file and a snapshot before any session exists.
 */
#include "export/source/recovery_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "engine/ndb/source_header.h"
#include "engine/session/scan_passes.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/snapshot_file.h"
#include "export/opening/contact_text.h"
#include "platform/byte_source.h"

namespace pst {
namespace {

// The error text is read only on failure; a success carries an empty reason.
SourceOutcome OutcomeOf(bool ok, const CPstRecovery& session) {
    return {ok, ok ? std::string() : session.GetErrorText()};
}

}  // namespace

// The session is wired once, here, so every later scan writes to the same tree, lines and abort
// poll.
RecoverySource::RecoverySource(std::filesystem::path temp_root, ScanWiring wiring)
    : session_(std::make_unique<CPstRecovery>(std::move(temp_root))) {
    session_->Wire(std::move(wiring));
}

RecoverySource::~RecoverySource() = default;

SourceOutcome RecoverySource::Open(const std::filesystem::path& source) {
    return OutcomeOf(session_->OpenSourceFile(source), *session_);
}

// Without a folder tree there is nothing to scan into. The mode goes over by its number (0 quick,
// 1 advanced, 2 raw).
bool RecoverySource::Scan(ScanMode mode) {
    if (session_->FolderTree() == nullptr) return false;
    return RunScanPasses(*session_, *session_->FolderTree(), static_cast<RecoveryMode>(mode));
}

SourceOutcome RecoverySource::RestoreSnapshot(const std::filesystem::path& snapshot) {
    return OutcomeOf(session_->RestoreSnapshot(session_->FolderTree(), snapshot), *session_);
}

SourceOutcome RecoverySource::SaveSnapshot(const std::filesystem::path& snapshot) {
    return OutcomeOf(session_->SaveSnapshot(snapshot), *session_);
}

const std::filesystem::path& RecoverySource::SourcePath() const { return session_->source_path; }

TreeItem RecoverySource::RootItem() const { return session_->SourceRootItem(); }

bool RecoverySource::IsOpen() const { return session_->reader.source_file.IsOpen(); }

// A negative index means the item is not one of the session's folders.
bool RecoverySource::ShowsFolder(TreeItem item) const { return session_->FindTreeItemIndex(item) >= 0; }

// The views are copied so the contact renderer can be added; it holds the session by reference.
// The false and the null criteria make this a plain listing, not a search.
ListingCounts RecoverySource::ListFolder(TreeItem folder, const ListingViews& views, int folder_type) {
    ListingViews shown = views;
    CPstRecovery& session = *session_;
    shown.render_contact_text = [&session](const CPropertyBag& bag, std::uint64_t bid_sub) {
        return RenderContactText(SourceReader(session), bag, bid_sub, FieldTextStyle::kViewing);
    };
    return ProcessFolderItems(session, folder, shown, folder_type, false, nullptr);
}

// A search gets the views as given, with no contact renderer, and folder type 0.
ListingCounts RecoverySource::SearchFolder(TreeItem folder, const ListingViews& views, ListingCriteria& criteria) {
    return ProcessFolderItems(*session_, folder, views, 0, true, &criteria);
}

std::unique_ptr<ItemOpening> RecoverySource::NewOpening() {
    return std::make_unique<ItemOpening>(*session_);
}

// Compared by identity of the reading context, not by file: an opening that reads through another
// context over the same file, as a save's own does, is not counted.
bool RecoverySource::Reads(const ItemOpening& opening) const { return &opening.source.context == &session_->reader; }

std::filesystem::path RecoverySource::OpenItem(ItemOpening& opening, const ListedItemId& item) {
    return pst::OpenItem(opening, item.locator_);
}

bool RecoverySource::HasCheckedFolder() const { return pst::HasCheckedFolder(*session_); }

SaveReport RecoverySource::SaveCheckedFolders(const SaveRequest& request, const SaveServices& services) {
    return pst::SaveCheckedFolders(*session_, request, services);
}

SaveReport RecoverySource::SaveSelectedItems(const SaveRequest& request, std::span<const ChosenItem> items,
                                             const SaveServices& services) {
    // Each chosen item goes on as an existing one (status 0): the user chose
    // it, whatever its row said.
    std::vector<SelectedItem> rows;
    rows.reserve(items.size());
    // Each handle's locator is paired with the folder tree item the item was listed from.
    for (const ChosenItem& chosen : items) rows.push_back({chosen.folder, ItemRef{chosen.item.locator_, 0}});
    return pst::SaveSelectedItems(*session_, request, rows, services);
}

std::optional<std::string> SourceFileRefusal(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe or device, and O_NOCTTY keeps a terminal
    // from being taken; fstat then refuses anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
    struct stat info {};
    std::optional<std::string> refusal;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        refusal = "is not a file";
    } else {
        std::uint8_t head[kHeaderCheckSize] = {};
        const ssize_t got = ::pread(fd, head, sizeof head, 0);
        // A short or failed read passes fewer bytes, or none, so the header rule judges what the
        // file holds against its size; for a 10-byte file it gets 10 bytes and size 10.
        refusal = SourceHeaderRefusal(std::span<const std::uint8_t>(head, got > 0 ? static_cast<std::size_t>(got) : 0),
                                      static_cast<std::uint64_t>(info.st_size));
    }
    ::close(fd);
    return refusal;
}

// The checks run in order and the first failure returns its text; source and temp_root are filled
// only when all three pass.
SnapshotChoice ReadSnapshotChoice(const std::filesystem::path& snapshot) {
    const SnapshotHeaderCheck check = ReadSnapshotHeader(snapshot);
    SnapshotChoice choice;
    choice.ok = check.ok;
    choice.error_text = check.error_text;
    if (!check.ok) return choice;
    // The body is walked as well before the window lets go of what it shows:
    // a damaged snapshot is refused with the header's own message.
    {
        std::error_code open_error;
        std::unique_ptr<FileByteSource> file = FileByteSource::Open(snapshot, open_error);
        if (!file) {
            choice.ok = false;
            choice.error_text = "Unable to open file";
            return choice;
        }
        SnapshotReader in(*file);
        std::string body_error;
        // The body's own error text is dropped; the user sees kInvalidSnapshotFile.
        if (!CheckSnapshotBody(in, body_error)) {
            choice.ok = false;
            choice.error_text = kInvalidSnapshotFile;
            return choice;
        }
    }
    // The source must open as a file as well, or the sources shown would be
    // dropped for a snapshot that cannot be shown.
    {
        std::error_code open_error;
        // The opened source is discarded at once: only whether it opens matters.
        if (!FileByteSource::Open(check.header.source_path, open_error)) {
            choice.ok = false;
            choice.error_text = "Unable to open sorce file";
            return choice;
        }
    }
    choice.source = check.header.source_path;
    choice.temp_root = check.header.temp_root;
    return choice;
}

}  // namespace pst
