// A test tool: opens a personal-folder file, runs the quick-mode scan and
// prints the folder tree, one line per folder:
//   FOLDER<TAB>depth<TAB>path with levels joined by "/"<TAB>item count
// then lists every folder in the same order, one line per item:
//   ITEM<TAB>folder path<TAB>Existing or Lost/Deleted<TAB>date text<TAB>sender text<TAB>subject
// (tabs and line breaks inside a field printed as blanks).
//
// With --open DIR, every listed item is then opened in saving mode and its
// message file written into DIR as <n>.eml (n counting from 1 in listing
// order), one line per item:
//   OPEN<TAB>n<TAB>folder path<TAB>job type<TAB>subject<TAB>attachment count<TAB>html|text|rtf|none
// or, for an item that could not be opened,
//   OPENERROR<TAB>n<TAB>folder path<TAB>reason
// Contacts folders
// are listed as rows too, so that every item shows with its sender, date and
// subject. End-to-end tests compare the output with what independent readers
// list.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pst_recovery.h"
#include "engine/scan_passes.h"
#include "export/folder_listing.h"
#include "export/item_opening.h"
#include "fakes/recording_fakes.h"

namespace {

using FolderList = std::vector<std::pair<pst::TreeItem, std::string>>;

void PrintFolders(const pst::CPstRecovery& session, const pst::testing::RecordingFolderTree& tree,
                  pst::TreeItem parent, int depth, const std::string& path, FolderList& folders) {
    for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem; item = tree.GetNextSibling(item)) {
        const std::string text = tree.GetText(item);
        const std::string full = path.empty() ? text : path + "/" + text;
        std::printf("FOLDER\t%d\t%s\t%d\n", depth, full.c_str(), session.GetFolderFlagByTreeItem(item));
        folders.emplace_back(item, full);
        PrintFolders(session, tree, item, depth + 1, full, folders);
    }
}

std::string Field(const pst::ItemRow& row, std::size_t column) {
    const pst::ItemCell* cell = row.Cell(column);
    std::string text = cell != nullptr ? cell->text : std::string();
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

struct ListedItem {
    std::string folder;
    pst::ItemLocator locator;
};

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

void PrintItems(pst::CPstRecovery& session, const FolderList& folders, std::vector<ListedItem>& listed) {
    namespace col = pst::item_list_column;
    pst::testing::RecordingItemList list;
    pst::ListingViews views;
    views.item_list = &list;
    for (const auto& [item, path] : folders) {
        pst::ProcessFolderItems(session, item, views, 0, false, nullptr);
        for (const pst::ItemRow& row : list.rows) {
            std::printf("ITEM\t%s\t%s\t%s\t%s\t%s\n", path.c_str(), Field(row, col::kLostDeleted).c_str(),
                        Field(row, col::kDateTime).c_str(), Field(row, col::kFrom).c_str(),
                        Field(row, col::kSubject).c_str());
            auto id = [&](std::size_t column) {
                const pst::ItemCell* cell = row.Cell(column);
                return cell != nullptr ? cell->hidden_id : 0;
            };
            listed.push_back({path, {id(col::kNid), id(col::kBidData), id(col::kBidSub)}});
        }
    }
}

// Opens every listed item in saving mode and writes its message file.
int OpenItems(pst::CPstRecovery& session, const std::vector<ListedItem>& listed, const std::filesystem::path& dir) {
    pst::ItemOpening opening(session);
    opening.exchange_folder = dir;
    int failures = 0;
    int n = 0;
    for (const ListedItem& entry : listed) {
        ++n;
        std::filesystem::path message;
        try {
            message = pst::OpenItem(opening, entry.locator);
        } catch (const std::exception& failure) {
            opening.last_error = failure.what();
        }
        std::error_code error;
        if (message.empty() ||
            !std::filesystem::copy_file(message, dir / (std::to_string(n) + ".eml"),
                                        std::filesystem::copy_options::overwrite_existing, error)) {
            std::printf("OPENERROR\t%d\t%s\t%s\n", n, entry.folder.c_str(),
                        OneLine(opening.last_error.empty() ? error.message() : opening.last_error).c_str());
            ++failures;
            continue;
        }
        const pst::OpenedItem& item = opening.item;
        std::printf("OPEN\t%d\t%s\t%s\t%s\t%zu\t%s\n", n, entry.folder.c_str(), item.job.type.c_str(),
                    OneLine(item.job.subject).c_str(), item.attachment_count, pst::BodyKindName(item.body_kind));
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path open_dir;
    if (argc == 4 && std::string_view(argv[1]) == "--open") {
        open_dir = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_dump [--open DIR] FILE\n");
        return 2;
    }
    pst::CPstRecovery session({});
    if (!session.OpenSourceFile(argv[1])) {
        std::fprintf(stderr, "%s\n", session.GetErrorText().c_str());
        return 1;
    }
    pst::testing::RecordingFolderTree tree;
    session.folder_tree = &tree;
    session.source_root_item = tree.InsertItem(pst::kTreeRoot, argv[1], 0, 0, false);
    pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
    FolderList folders;
    PrintFolders(session, tree, session.source_root_item, 1, "", folders);
    std::vector<ListedItem> listed;
    PrintItems(session, folders, listed);
    if (!open_dir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(open_dir, error);
        return OpenItems(session, listed, open_dir) == 0 ? 0 : 1;
    }
    return 0;
}
