// Every row a quick-mode scan lists: the scan runs into a recording folder
// tree, then every folder below the source's root item is listed as the
// window lists it (contacts folders as rows too). Also each listed item as
// the damaged-copy tests compare it with the intact file's: its folder,
// subject, item and plain-text body.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "export/listing/item_rows.h"
#include "support/source_item_reader.h"
#include "fakes/recording_fakes.h"
#include "platform/utf16.h"
#include "support/fixtures.h"

namespace pst::testing {

// Scans session (its source attached) in quick mode into tree, under a root
// item named root_text, and hands each row of each folder to on_row with the
// folder's path: the names of the folders from below the root, joined by '/'.
inline void ScanAndListEveryRow(CPstRecovery& session, RecordingFolderTree& tree, const std::string& root_text,
                                const std::function<void(const std::string& path, const ItemRow& row)>& on_row) {
    session.Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, root_text, 9, 9, false)});
    RunScanPasses(session, tree, RecoveryMode::Quick);
    RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    std::vector<std::pair<TreeItem, std::string>> pending{{session.SourceRootItem(), ""}};
    while (!pending.empty()) {
        const auto [parent, path] = pending.back();
        pending.pop_back();
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            pending.emplace_back(item, path.empty() ? tree.GetText(item) : path + "/" + tree.GetText(item));
        }
        if (parent == session.SourceRootItem()) continue;
        ProcessFolderItems(session, parent, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) on_row(path, row);
    }
}

// The path of every folder below the source's root item in tree, with or
// without rows (two folders of one name give the same path twice).
inline std::vector<std::string> EveryFolderPath(CPstRecovery& session, RecordingFolderTree& tree) {
    std::vector<std::string> folders;
    std::vector<std::pair<TreeItem, std::string>> pending{{session.SourceRootItem(), ""}};
    while (!pending.empty()) {
        const auto [parent, path] = pending.back();
        pending.pop_back();
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            const std::string child = path.empty() ? tree.GetText(item) : path + "/" + tree.GetText(item);
            folders.push_back(child);
            pending.emplace_back(item, child);
        }
    }
    return folders;
}

struct ListedMessageRow {
    std::string folder;
    std::string subject;
    ItemRef item;  // damaged when the row says its item was read in part
    bool unreadable = false;  // a row that names no header of its item (IsUnreadableItemRow)
    bool header_lost = false;  // of those, one whose item was read in part (IsHeaderLostItemRow)
};

inline std::vector<ListedMessageRow> ListEveryItem(CPstRecovery& session) {
    namespace col = item_list_column;
    RecordingFolderTree tree;
    std::vector<ListedMessageRow> items;
    ScanAndListEveryRow(session, tree, "source", [&](const std::string& path, const ItemRow& row) {
        ItemRef item{LocatorOfRow(row), 0};
        item.damaged = row.cells[col::kLostDeleted].text.ends_with("(damaged)");
        items.push_back({path, row.cells[col::kSubject].text, item, IsUnreadableItemRow(row), IsHeaderLostItemRow(row)});
    });
    return items;
}

// The item's plain-text body as the item reader gives it, in UTF-8.
inline std::string PlainBodyOf(CPstRecovery& session, const ItemRef& item) {
    SourcePropertyNames names;
    SourceItem source;
    if (!ReadSourceItem(SourceReader(session), names, item, source)) return {};
    for (const auto& property : source.message.properties) {
        if (property.id != 0x1000) continue;
        const std::vector<std::uint8_t>& bytes =
            property.value.file.empty() ? property.value.bytes : ReadAllBytes(property.value.file);
        if (property.type == 0x001F) return Utf16LeToUtf8(bytes);
        return std::string(bytes.begin(), bytes.end());
    }
    return {};
}

// True when reading the item's property context with its values (large
// values and subnodes included) meets damage: what it gives is a part.
inline bool ItemReadsInPart(CPstRecovery& session, const ItemRef& item) {
    CSubnodeMap subnodes;
    ReadStatus status = ReadStatus::Found();
    if (!item.bid_sub.IsNone()) status.AddPart(ReadSubnodeTree(session.reader, item.bid_sub.value, subnodes));
    CPropertyBag bag;
    CDataBlockMap blocks;
    status.AddPart(ReadPropertyContext(session.reader, item.bid_data.value, bag, subnodes, blocks));
    return status.IsDamaged();
}

// The folders a rebuild shows messages in when their own folder, or its
// name, is lost: the orphan folder and the neutral names of the folders
// below it, or of a found folder whose name no block gives.
inline bool InNeutralFolder(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    const std::string_view last = std::string_view(folder).substr(slash == std::string::npos ? 0 : slash + 1);
    return folder.starts_with("Orphan Folder(s)") || last.starts_with("Orphan Folder_");
}

// A folder path of a damaged copy names the intact file's folder: the same
// names below the top, whose own name may be lost (the rebuild then shows
// the standard top folder's name).
inline bool SameFolderAs(const std::string& copy, const std::string& intact) {
    if (copy == intact) return true;
    static constexpr std::string_view kStandardTop = "Top Of Personal Folder";
    const std::size_t intact_slash = intact.find('/');
    return copy.starts_with(kStandardTop) && intact_slash != std::string::npos &&
           copy.substr(kStandardTop.size()) == intact.substr(intact_slash);
}

struct IntactListedMessage {
    std::uint64_t nid = 0;
    std::string folder;
    std::string subject;
    std::string body;
};

// A sample file as the damaged-copy tests compare with it: its bytes, how it
// stores text, and each listed message once, by its data block.
struct IntactListing {
    std::vector<std::uint8_t> bytes;
    bool ansi = false;
    bool four_k = false;
    std::uint32_t crypt_method = 0;
    std::uint64_t nbt_root = 0;
    std::map<std::uint64_t, IntactListedMessage> by_block;
};

inline IntactListing ReadIntactListing(const std::filesystem::path& path) {
    IntactListing intact;
    intact.bytes = ReadAllBytes(path);
    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(intact.bytes));
    for (const ListedMessageRow& row : ListEveryItem(session)) {
        if (intact.by_block.count(row.item.bid_data.value) != 0) continue;
        intact.by_block[row.item.bid_data.value] = {row.item.nid.value, row.folder, row.subject,
                                                    PlainBodyOf(session, row.item)};
    }
    intact.ansi = session.reader.IsAnsi();
    intact.four_k = session.reader.is_4k;
    intact.nbt_root = session.reader.nbt_root;
    intact.crypt_method = session.GetCryptMethod();
    return intact;
}

// The intact file's messages by subject, each counted once: older copies of
// a message that the scan lists beside it (the same node) count once.
inline std::map<std::string, std::size_t> CountIntactSubjects(const IntactListing& intact) {
    std::map<std::string, std::size_t> subjects;
    std::set<std::pair<std::uint64_t, std::string>> counted;
    for (const auto& [bid, message] : intact.by_block) {
        if (message.subject.empty()) continue;
        if (message.nid != 0 && !counted.insert({message.nid, message.subject}).second) continue;
        ++subjects[message.subject];
    }
    return subjects;
}

}  // namespace pst::testing
