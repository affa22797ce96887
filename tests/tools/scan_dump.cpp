// A test tool: opens a personal-folder file, runs the quick-mode scan and
// prints the folder tree, one line per folder:
//   FOLDER<TAB>depth<TAB>path with levels joined by "/"<TAB>item count
// then lists every folder in the same order, one line per item:
//   ITEM<TAB>folder path<TAB>Existing or Lost/Deleted (" (damaged)" after it for an
//   item read only in part)<TAB>date text<TAB>sender text<TAB>subject
// and, for an item the listing could not read (a row that says so),
//   UNREADABLE<TAB>folder path<TAB>status<TAB>what was lost
// (tabs and line breaks inside a field printed as blanks).
//
// With --open DIR, every listed item is then opened in saving mode and its
// message file written into DIR as <n>.eml (n counting from 1 in listing
// order), one line per item:
//   OPEN<TAB>n<TAB>folder path<TAB>job type<TAB>subject<TAB>attachment count<TAB>html|text|rtf|none
// or, for an item that could not be opened,
//   OPENERROR<TAB>n<TAB>folder path<TAB>reason
//
// With --save TYPE DIR (TYPE one of eml, mbox, pst, msg, txt, rtf, doc, html,
// mhtml, pdf, dbx), every folder is then checked and the whole file saved to
// that target under DIR through SaveCheckedFolders, and the report printed:
//   SAVED<TAB>items saved<TAB>FAILED<TAB>items not saved
//   NOTTRIED<TAB>listed items a failure left untried<TAB>DROPPED<TAB>items left out
//   FOLDERSNOTMADE<TAB>folders whose output could not be made<TAB>SAVESNOTSTARTED<TAB>saves that could not start
//   HEADLINE<TAB>the first line the window shows about the save
//   MESSAGE<TAB>the report's message, when it has one
//   FAIL<TAB>folder path<TAB>subject<TAB>reason<TAB>item, folder (a folder
//   not made) or save (a save that could not start)
// one DROP<TAB>folder path<TAB>subject<TAB>reason line per item the save
// left out by its rules, and one
//   PART<TAB>folder path<TAB>subject<TAB>read in part: what was lost
// line per item saved with only what could be read of it (folder paths as
// the report has them: the levels below the top folder, each followed by
// '\').
// With --no-listing before --save, the items are not listed (the folder
// lines are printed): the save alone, as a save from the window, where a
// folder is listed only when it is shown.
// With --save imap HOST:PORT USER the same goes to an IMAP server (the
// password from $PSTR_IMAP_PASSWORD; --ca FILE trusts one more CA
// certificate, for test servers). The engine program is $PSTR_ENGINE_PROGRAM,
// else the one built beside the tests. A type whose target is not available
// exits with 3; a save that did not save every listed item it was to save
// (a failure of an item, a folder or the save, or a save that ended early)
// exits with 1.
// With PSTR_SCAN_DUMP_TIMES set in the environment, the phases' times go to
// stderr, one line each: TIME<TAB>milliseconds since main began<TAB>what
// (each step line of the scan, "scan passes done", "items listed"), for
// telling the scan, the rebuild and the listing apart in measurements.
// Contacts folders
// are listed as rows too, so that every item shows with its sender, date and
// subject. End-to-end tests compare the output with what independent readers
// list.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/opening/work_files.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "platform/work_folder.h"

namespace {

// The phase times of PSTR_SCAN_DUMP_TIMES: a progress sink that notes the
// time of each step line, and of the phases after the scan.
class PhaseClock final : public pst::ProgressSink {
public:
    PhaseClock() : start_(std::chrono::steady_clock::now()) {}
    void Mark(std::string_view what) {
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "TIME\t%.2f\t%.*s\n", ms, static_cast<int>(what.size()), what.data());
    }
    void SetStepLine(std::string_view text) override { if (!text.empty()) Mark(text); }
    void SetDetailLine(std::string_view) override {}
    void SetMessageLine(std::string_view) override {}
    void SetPercent(int) override {}
    void StepIt() override {}
    void OfferSkip(bool) override {}

private:
    std::chrono::steady_clock::time_point start_;
};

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

// An item to open after the listing: its folder (an index into the folder
// list) and where its data is.
struct ListedItem {
    std::size_t folder;
    pst::ItemLocator locator;
};

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// The item list of one folder's listing that prints each row as the listing
// adds it instead of keeping it (the listing clears the list only before its
// first row), so that listing a large folder keeps nothing per row but its
// locator, and that only when the items are opened afterwards.
class PrintingItemList final : public pst::ItemListSink {
public:
    PrintingItemList(const std::string& path, std::size_t folder, std::vector<ListedItem>* listed)
        : path_(path), folder_(folder), listed_(listed) {}

    std::size_t GetColumnCount() const override { return std::size(pst::kItemListColumns); }
    std::size_t GetRowCount() const override { return row_count_; }
    void RemoveAllRows() override { row_count_ = 0; }
    void AddRow(pst::ItemRow row, bool) override {
        namespace col = pst::item_list_column;
        ++row_count_;
        if (pst::IsUnreadableItemRow(row)) {
            const std::string what = Field(row, col::kSubject);
            std::printf("UNREADABLE\t%s\t%s\t%s\n", path_.c_str(), Field(row, col::kLostDeleted).c_str(),
                        what.substr(what.find(": ") + 2).c_str());
            return;
        }
        std::printf("ITEM\t%s\t%s\t%s\t%s\t%s\n", path_.c_str(), Field(row, col::kLostDeleted).c_str(),
                    Field(row, col::kDateTime).c_str(), Field(row, col::kFrom).c_str(),
                    Field(row, col::kSubject).c_str());
        if (listed_ != nullptr) listed_->push_back({folder_, pst::LocatorOfRow(row)});
    }

private:
    const std::string& path_;
    std::size_t folder_;
    std::vector<ListedItem>* listed_;
    std::size_t row_count_ = 0;
};

// Lists every folder; the items are kept in listed when it is given.
void PrintItems(pst::CPstRecovery& session, const FolderList& folders, std::vector<ListedItem>* listed) {
    for (std::size_t folder = 0; folder < folders.size(); ++folder) {
        PrintingItemList list(folders[folder].second, folder, listed);
        pst::ListingViews views;
        views.item_list = &list;
        pst::ProcessFolderItems(session, folders[folder].first, views, 0, false, nullptr);
    }
}

// Opens every listed item in saving mode and writes its message file.
int OpenItems(pst::CPstRecovery& session, const FolderList& folders, const std::vector<ListedItem>& listed,
              const std::filesystem::path& dir) {
    pst::ItemOpening opening(session);
    opening.exchange_folder = dir;
    int failures = 0;
    int n = 0;
    for (const ListedItem& entry : listed) {
        ++n;
        const std::string& folder = folders[entry.folder].second;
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
            std::printf("OPENERROR\t%d\t%s\t%s\n", n, folder.c_str(),
                        OneLine(opening.last_error.empty() ? error.message() : opening.last_error).c_str());
            ++failures;
            continue;
        }
        const pst::OpenedItem& item = opening.item;
        std::printf("OPEN\t%d\t%s\t%s\t%s\t%zu\t%s\n", n, folder.c_str(), item.job.type.c_str(),
                    OneLine(item.job.subject).c_str(), item.attachment_count, pst::BodyKindName(item.body_kind));
    }
    return failures;
}

void CheckAll(pst::FolderTreeModel& tree, pst::TreeItem parent) {
    for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem; item = tree.GetNextSibling(item)) {
        tree.SetCheck(item, true);
        CheckAll(tree, item);
    }
}

struct SaveArguments {
    pst::SaveOutputType type = pst::SaveOutputType::kEml;
    std::string destination;  // DIR, or HOST:PORT for IMAP
    std::string user;
    std::string ca_file;
};

// Checks every folder, saves the file and prints the report.
int SaveAll(pst::CPstRecovery& session, pst::FolderTreeModel& tree, const SaveArguments& arguments) {
    CheckAll(tree, session.SourceRootItem());
    pst::SaveRequest request;
    request.output_type = arguments.type;
    pst::SaveServices services;
    if (const char* engine = std::getenv("PSTR_ENGINE_PROGRAM"); engine != nullptr && *engine != '\0') {
        services.engine_program = engine;
    } else {
#ifdef PSTR_ENGINE_PROGRAM
        services.engine_program = PSTR_ENGINE_PROGRAM;
#endif
    }
    // PDF output's helpers: PSTR_PRINT_HELPER and PSTR_PDF_CONVERTER, else
    // the ones of this build.
    if (const char* helper = std::getenv("PSTR_PRINT_HELPER"); helper != nullptr && *helper != '\0') {
        services.print_helper = helper;
    } else {
#ifdef PSTR_PRINT_HELPER
        services.print_helper = PSTR_PRINT_HELPER;
#endif
    }
    if (const char* converter = std::getenv("PSTR_PDF_CONVERTER"); converter != nullptr && *converter != '\0') {
        services.pdf_converter = converter;
    } else {
#ifdef PSTR_PDF_CONVERTER
        services.pdf_converter = PSTR_PDF_CONVERTER;
#endif
    }
    if (arguments.type == pst::SaveOutputType::kImap) {
        const std::size_t colon = arguments.destination.rfind(':');
        pst::ImapServer& server = request.imap_login.server;
        server.host = arguments.destination.substr(0, colon);
        if (colon != std::string::npos) {
            server.port = static_cast<std::uint16_t>(std::atoi(arguments.destination.c_str() + colon + 1));
        }
        server.extra_ca_file = arguments.ca_file;
        request.imap_login.user = arguments.user;
        if (const char* password = std::getenv("PSTR_IMAP_PASSWORD")) request.imap_login.password = password;
    } else {
        request.destination = arguments.destination;
    }
    const pst::SaveReport report = pst::SaveCheckedFolders(session, request, services);
    std::printf("SAVED\t%zu\tFAILED\t%zu\n", report.SavedCount(), report.FailedCount());
    std::printf("NOTTRIED\t%zu\tDROPPED\t%zu\n", report.NotTriedCount(), report.DroppedCount());
    std::printf("FOLDERSNOTMADE\t%zu\tSAVESNOTSTARTED\t%zu\n", report.FailedFolderCount(), report.FailedSaveCount());
    std::printf("HEADLINE\t%s\n", OneLine(pst::SaveHeadline(report)).c_str());
    if (!report.Message().empty()) std::printf("MESSAGE\t%s\n", OneLine(report.Message()).c_str());
    bool unavailable = false;
    for (const pst::SaveReportRow& row : report.Rows()) {
        if (row.outcome == pst::SaveOutcome::kSaved && !row.read_in_part.empty()) {
            std::printf("PART\t%s\t%s\tread in part: %s\n", OneLine(row.folder).c_str(), OneLine(row.subject).c_str(),
                        OneLine(row.read_in_part).c_str());
        }
        if (row.outcome == pst::SaveOutcome::kDropped) {
            std::printf("DROP\t%s\t%s\t%s\n", OneLine(row.folder).c_str(), OneLine(row.subject).c_str(),
                        pst::SaveDropReasonText(row.drop_reason));
        }
        if (row.outcome != pst::SaveOutcome::kFailed) continue;
        unavailable = unavailable || row.failure_reason == pst::SaveFailureReason::kTargetNotAvailable;
        std::string reason = pst::SaveFailureReasonText(row.failure_reason);
        if (!row.detail.empty()) reason += ": " + row.detail;
        const char* kind = row.scope == pst::SaveRowScope::kFolder ? "folder"
                           : row.scope == pst::SaveRowScope::kSave ? "save"
                                                                   : "item";
        std::printf("FAIL\t%s\t%s\t%s\t%s\n", OneLine(row.folder).c_str(), OneLine(row.subject).c_str(),
                    OneLine(reason).c_str(), kind);
    }
    if (!report.Message().empty()) std::fprintf(stderr, "%s\n", report.Message().c_str());
    if (unavailable) return 3;
    // A save that ended early failed the run, with a row of a failure or
    // without one.
    return report.AllSaved() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path open_dir;
    std::optional<SaveArguments> save;
    bool list_items = true;
    if (argc >= 6 && std::string_view(argv[1]) == "--no-listing" && std::string_view(argv[2]) == "--save") {
        list_items = false;
        ++argv;
        --argc;
    }
    if (argc >= 4 && std::string_view(argv[1]) == "--open") {
        open_dir = argv[2];
        argv += 2;
        argc -= 2;
    } else if (argc >= 5 && std::string_view(argv[1]) == "--save") {
        const auto type = pst::SaveOutputTypeFromName(argv[2]);
        if (!type || *type == pst::SaveOutputType::kPrint) {
            std::fprintf(stderr, "scan_dump: unknown save type %s\n", argv[2]);
            return 2;
        }
        save.emplace();
        save->type = *type;
        save->destination = argv[3];
        argv += 3;
        argc -= 3;
        if (*type == pst::SaveOutputType::kImap) {
            save->user = argv[1];
            ++argv;
            --argc;
        }
        if (argc == 4 && std::string_view(argv[1]) == "--ca") {
            save->ca_file = argv[2];
            argv += 2;
            argc -= 2;
        }
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: scan_dump [--open DIR | [--no-listing] --save TYPE DIR | [--no-listing] --save imap HOST:PORT "
                     "USER [--ca FILE]] FILE\n");
        return 2;
    }
    // As the window does at start: what a killed run left in the temporary
    // and the exchange folder goes.
    pst::RemoveStaleSessionFiles();
    std::optional<PhaseClock> clock;
    if (std::getenv("PSTR_SCAN_DUMP_TIMES") != nullptr) clock.emplace();
    pst::CPstRecovery session({});
    if (!session.OpenSourceFile(argv[1])) {
        std::fprintf(stderr, "%s\n", session.GetErrorText().c_str());
        return 1;
    }
    pst::testing::RecordingFolderTree tree;
    session.Wire({.folder_tree = &tree,
                  .progress = clock ? &*clock : nullptr,
                  .source_root_item = tree.InsertItem(pst::kTreeRoot, argv[1], 0, 0, false)});
    pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
    if (clock) clock->Mark("scan passes done");
    FolderList folders;
    PrintFolders(session, tree, session.SourceRootItem(), 1, "", folders);
    std::vector<ListedItem> listed;
    if (list_items) {
        PrintItems(session, folders, open_dir.empty() ? nullptr : &listed);
        if (clock) clock->Mark("items listed");
    }
    if (!open_dir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(open_dir, error);
        return OpenItems(session, folders, listed, open_dir) == 0 ? 0 : 1;
    }
    if (save) return SaveAll(session, tree, *save);
    return 0;
}
