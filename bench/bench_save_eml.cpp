// Saving speed: every folder of every sample file saved to EML files after
// one quick-mode scan (SaveCheckedFolders, as the save command runs it);
// reports items per second and MB of EML written per second.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/session/pst_recovery.h"
#include "engine/recovery/scan_passes.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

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

void SaveEveryItemToEml(benchmark::State& state, const std::string& fixture) {
    pst::testing::RecordingFolderTree tree;
    pst::CPstRecovery session{std::filesystem::path{}};
    if (!session.OpenSourceFile(pst::testing::FixturePath(fixture))) {
        state.SkipWithError("the sample file cannot be opened");
        return;
    }
    session.folder_tree = &tree;
    session.source_root_item = tree.InsertItem(pst::kTreeRoot, fixture, 9, 9, false);
    pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
    CheckAll(tree, session.source_root_item);
    const pst::testing::ScratchFolder scratch;
    pst::SaveRequest request;
    request.output_type = pst::SaveOutputType::kEml;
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

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& fixture : pst::testing::AllFixtureNames()) {
        const std::string name = "SaveEveryItemToEml/" + fixture;
        benchmark::RegisterBenchmark(name.c_str(), SaveEveryItemToEml, fixture)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
