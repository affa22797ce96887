// Saving speed: every folder of every sample file saved to EML files after
// one quick-mode scan (SaveCheckedFolders, as the save command runs it);
// reports items per second and MB of EML written per second. Beside them, a
// synthetic store of many folders saved to MBOX files, where the time a save
// spends finding each folder's items shows against the time per item.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/synthetic_store.h"

namespace {

void CheckAll(pst::FolderTreeModel& tree, pst::TreeItem parent) {
    for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem; item = tree.GetNextSibling(item)) {
        tree.SetCheck(item, true);
        CheckAll(tree, item);
    }
}

std::uint64_t BytesBelow(const std::filesystem::path& root) {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    }
    return bytes;
}

// Scans the source in the quick mode, checks every folder and saves the
// whole file to the output type once per run.
void SaveWholeFile(benchmark::State& state, const std::filesystem::path& source, pst::SaveOutputType type) {
    pst::testing::RecordingFolderTree tree;
    pst::CPstRecovery session{std::filesystem::path{}};
    if (!session.OpenSourceFile(source)) {
        state.SkipWithError("the source cannot be opened");
        return;
    }
    session.Wire({.folder_tree = &tree,
                  .source_root_item = tree.InsertItem(pst::kTreeRoot, source.filename().string(), 9, 9, false)});
    pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
    CheckAll(tree, session.SourceRootItem());
    const pst::testing::ScratchFolder scratch;
    pst::SaveRequest request;
    request.output_type = type;
    std::int64_t items = 0;
    std::uint64_t bytes = 0;
    int run = 0;
    for (auto _ : state) {
        request.destination = scratch.Path() / std::to_string(++run);
        const pst::SaveReport report = pst::SaveCheckedFolders(session, request, {});
        state.PauseTiming();
        items += static_cast<std::int64_t>(report.SavedCount());
        bytes += BytesBelow(request.destination);
        std::filesystem::remove_all(request.destination);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(items);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void SaveEveryItemToEml(benchmark::State& state, const std::string& fixture) {
    SaveWholeFile(state, pst::testing::FixturePath(fixture), pst::SaveOutputType::kEml);
}

// A store of range(0) mail folders with range(1) synthetic items spread
// over them in turn, saved to MBOX files.
void SaveManyFoldersToMbox(benchmark::State& state) {
    const pst::testing::ScratchFolder scratch;
    const std::filesystem::path source = scratch.Path() / "many-folders.pst";
    pst::testing::WriteManyFolderStore(source, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SaveWholeFile(state, source, pst::SaveOutputType::kMbox);
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& fixture : pst::testing::AllFixtureNames()) {
        const std::string name = "SaveEveryItemToEml/" + fixture;
        benchmark::RegisterBenchmark(name.c_str(), SaveEveryItemToEml, fixture)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("SaveManyFoldersToMbox", SaveManyFoldersToMbox)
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
