// Opening speed: every listed item of every sample file opened after one
// quick-mode scan, in viewing mode (property grid, value files, message
// file, preview) and in saving mode (message file, job, engine property
// file); reports items per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

namespace {

namespace col = pst::item_list_column;

// A scanned file and the items its folders list.
struct ListedFile {
    // Opens the fixture with an empty work-folder path and runs a quick-mode scan. If opening
    // fails, it returns with opened false and items empty, which OpenEveryItem reports as a skip.
    explicit ListedFile(const std::string& fixture) : session(std::filesystem::path{}) {
        opened = session.OpenSourceFile(pst::testing::FixturePath(fixture));
        if (!opened) return;
        session.Wire({.folder_tree = &tree,
                      .progress = &progress,
                      .source_root_item = tree.InsertItem(pst::kTreeRoot, fixture, 9, 9, false)});
        pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
        pst::testing::RecordingItemList list;
        pst::ListingViews views;
        views.item_list = &list;
        // Walks the scanned folder tree depth first from the source root. The root is the file's
        // own node, so it is skipped below; every other node's rows become locators.
        std::vector<pst::TreeItem> stack{session.SourceRootItem()};
        while (!stack.empty()) {
            const pst::TreeItem parent = stack.back();
            stack.pop_back();
            for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem;
                 item = tree.GetNextSibling(item)) {
                stack.push_back(item);
            }
            if (parent == session.SourceRootItem()) continue;
            // Listing goes into the recording item list. Only the locators taken from its rows are
            // kept, so opening later needs no listing views.
            pst::ProcessFolderItems(session, parent, views, 0, false, nullptr);
            for (const pst::ItemRow& row : list.rows) {
                items.push_back(pst::LocatorOfRow(row));
            }
        }
    }

    bool opened = false;
    pst::testing::RecordingFolderTree tree;
    pst::NullProgressSink progress;
    pst::CPstRecovery session;
    std::vector<pst::ItemLocator> items;
};

// Scanning and listing happen once, before the timed loop, so only OpenItem is timed.
void OpenEveryItem(benchmark::State& state, const std::string& fixture, bool viewing) {
    ListedFile file(fixture);
    if (!file.opened || file.items.empty()) {
        state.SkipWithError("no items in the sample file");
        return;
    }
    pst::testing::RecordingPropertyGrid grid;
    pst::testing::RecordingPreview preview;
    pst::ItemOpening opening(file.session);
    opening.property_grid = &grid;
    opening.preview = &preview;
    // The exchange folder sits beside the session's work folder. It is created before the runs and
    // removed after them.
    opening.exchange_folder = file.session.GetWorkFolder().parent_path() / "bench-exchange";
    std::filesystem::create_directories(opening.exchange_folder);
    opening.viewing = viewing;
    // Counts openings over all iterations, so items per second is correct. For example, 3
    // iterations over 50 items gives 150.
    std::int64_t opened = 0;
    for (auto _ : state) {
        for (const pst::ItemLocator& item : file.items) {
            benchmark::DoNotOptimize(pst::OpenItem(opening, item));
            ++opened;
        }
    }
    std::filesystem::remove_all(opening.exchange_folder);
    state.SetItemsProcessed(opened);
    // Items opened per pass, which stays the same however many iterations run.
    state.counters["items"] = static_cast<double>(file.items.size());
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& fixture : pst::testing::AllFixtureNames()) {
        // Each fixture gets two benchmarks, one for viewing mode and one for saving mode, named by
        // mode and fixture.
        for (const bool viewing : {true, false}) {
            const std::string name = std::string(viewing ? "OpenEveryItemViewing/" : "OpenEveryItemSaving/") + fixture;
            benchmark::RegisterBenchmark(name.c_str(), OpenEveryItem, fixture, viewing)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    // Any command-line argument the library does not recognise ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
