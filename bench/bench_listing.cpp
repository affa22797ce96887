// Listing speed: every folder of every sample file listed after one
// quick-mode scan; reports items (rows and cards) per second. Beside them,
// synthetic stores of many folders, where the time spent finding each
// folder's items shows against the time per item.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/synthetic_store.h"

namespace {

// A scanned file and the tree items of its folders.
struct ScannedFile {
    explicit ScannedFile(const std::filesystem::path& source) : session(std::filesystem::path{}) {
        opened = session.OpenSourceFile(source);
        if (!opened) return;
        session.Wire({.folder_tree = &tree,
                      .progress = &progress,
                      .source_root_item = tree.InsertItem(pst::kTreeRoot, source.filename().string(), 9, 9, false)});
        pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
        std::vector<pst::TreeItem> stack{session.SourceRootItem()};
        while (!stack.empty()) {
            const pst::TreeItem parent = stack.back();
            stack.pop_back();
            for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem;
                 item = tree.GetNextSibling(item)) {
                folders.push_back(item);
                stack.push_back(item);
            }
        }
    }

    bool opened = false;
    pst::testing::RecordingFolderTree tree;
    pst::NullProgressSink progress;
    pst::CPstRecovery session;
    std::vector<pst::TreeItem> folders;
};

void ListEveryFolderOf(benchmark::State& state, const std::filesystem::path& source) {
    ScannedFile file(source);
    if (!file.opened) {
        state.SkipWithError("cannot open the sample file");
        return;
    }
    pst::testing::RecordingItemList list;
    pst::testing::RecordingContactCards card_sink;
    pst::ContactCardGrid cards(card_sink);
    pst::testing::RecordingPlanner planner;
    const pst::ListingViews views{&list, &cards, &planner, {}};
    std::int64_t items = 0;
    for (auto _ : state) {
        for (pst::TreeItem folder : file.folders) {
            pst::ProcessFolderItems(file.session, folder, views, file.tree.GetImage(folder), false, nullptr);
            items += static_cast<std::int64_t>(list.rows.size() + card_sink.placed.size());
        }
        planner.appointments.clear();
        planner.redraws.clear();
    }
    state.SetItemsProcessed(items);
    state.counters["folders"] = static_cast<double>(file.folders.size());
    // The memory of the session's index of each folder's existing messages.
    state.counters["index_bytes"] =
        static_cast<double>(file.session.folder_children.Get(file.session.reader)->MemoryBytes());
}

void ListEveryFolder(benchmark::State& state, const std::string& fixture) {
    ListEveryFolderOf(state, pst::testing::FixturePath(fixture));
}

// A store of range(0) mail folders with range(1) synthetic items spread
// over them in turn.
void ListManyFolders(benchmark::State& state) {
    const pst::testing::ScratchFolder scratch;
    const std::filesystem::path source = scratch.Path() / "many-folders.pst";
    pst::testing::WriteManyFolderStore(source, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ListEveryFolderOf(state, source);
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& fixture : pst::testing::AllFixtureNames()) {
        benchmark::RegisterBenchmark(("ListEveryFolder/" + fixture).c_str(), ListEveryFolder, fixture)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ListManyFolders", ListManyFolders)
        ->Args({3, 10000})
        ->Args({300, 10000})
        ->Args({3000, 30000})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
