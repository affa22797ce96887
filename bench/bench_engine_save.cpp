// Saving a large source to a new PST through the engine program, as the
// window's save does (SaveCheckedFolders with every folder checked): a
// synthetic source of many small items (100,000 by default) is written
// first, then scanned, and every item is opened, handed to pst-engine with
// its files and written into the new file. Reports items per second, MB per
// second of output, and the peak memory of the engine process and of this
// process (which opens the items), for this process also phase by phase
// (writing the source, the scan, the save). The engine's peak is its own
// VmHWM, read while it runs: the rusage of a spawned child also counts the
// memory of the parent it was spawned from.
//
//   bench_engine_save [ITEMS] [FOLDER]   (FOLDER: where the files go; a new
//                                          folder in the system temporary
//                                          folder by default)
//
// Measured as (after a RelWithDebInfo build; the copy gives the speed of
// writing the same bytes plainly):
//
//   d=$(mktemp -d) && build/bench/bench_engine_save 10000 $d &&
//       time cp $d/out/BENCH_SOURCE.PST $d/copy.pst
//
// The session's work folder lies in the system temporary folder ($TMPDIR),
// the output in FOLDER/out: keep both on the same kind of disk as a real
// save. Where the time goes: `perf record -g` on both processes (perf
// follows pst-engine, the child), `--call-graph dwarf` for the libraries;
// `strace -c -f` counts the system calls of both sides.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "support/synthetic_store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void CheckAll(pst::testing::RecordingFolderTree& tree, pst::TreeItem parent) {
    for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem; item = tree.GetNextSibling(item)) {
        tree.SetCheck(item, true);
        CheckAll(tree, item);
    }
}

// The pid of a running child of this process; 0 when there is none.
long FindChild() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The parent's pid is the second field after the command's closing parenthesis.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid == ::getpid()) return std::atol(pid.c_str());
    }
    return 0;
}

// A process's VmHWM in kB; -1 when it is gone.
long PeakKb(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// This process's VmHWM in kB since the last call (the first call: since it
// started), so that each phase's own peak shows: writing the source keeps
// more than a save does. The heap's free memory goes back to the system
// before the mark is reset, or the next phase's peak would count what the
// allocator kept of this one's.
long PhasePeakKb() {
    const long peak = PeakKb(::getpid());
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

// A work folder the bench made for itself (the source and the saved store,
// several hundred megabytes at 100,000 items) goes when the bench ends.
class MadeWorkFolder {
public:
    MadeWorkFolder() = default;
    ~MadeWorkFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    MadeWorkFolder(const MadeWorkFolder&) = delete;
    MadeWorkFolder& operator=(const MadeWorkFolder&) = delete;
    void RemoveAtEnd(fs::path path) { path_ = std::move(path); }

private:
    fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 100000;
    fs::path folder;
    MadeWorkFolder made_folder;
    if (argc > 2) {
        folder = fs::absolute(argv[2]);
    } else {
        std::string pattern = (fs::temp_directory_path() / "bench_engine_save.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        folder = pattern;
        made_folder.RemoveAtEnd(folder);
    }
    const fs::path source = folder / "source.pst";
    const fs::path output = folder / "out";
    fs::create_directories(output);
    fs::remove(output / "BENCH_SOURCE.PST");

    const auto write_start = Clock::now();
    try {
        pst::testing::WriteSyntheticStore(source, items);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("source: %d items, %.1f MB written in %.2f s\n", items,
                static_cast<double>(fs::file_size(source)) / (1 << 20), Seconds(write_start));
    const long write_peak_kb = PhasePeakKb();

    pst::CPstRecovery session{fs::path{}};
    if (!session.OpenSourceFile(source)) {
        std::fprintf(stderr, "%s\n", session.GetErrorText().c_str());
        return 1;
    }
    pst::testing::RecordingFolderTree tree;
    session.Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(pst::kTreeRoot, source.string(), 0, 0, false)});
    pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
    CheckAll(tree, session.SourceRootItem());
    const long scan_peak_kb = PhasePeakKb();

    pst::SaveRequest request;
    request.output_type = pst::SaveOutputType::kPst;
    request.destination = output;
    request.prefix = "BENCH_";
    pst::SaveServices services;
    services.engine_program = PSTR_ENGINE_PROGRAM;
    std::atomic<bool> saving{true};
    std::atomic<long> engine_peak_kb{0};
    std::thread sampler([&] {
        long engine = 0;
        while (saving) {
            const long peak = engine != 0 ? PeakKb(engine) : -1;
            if (peak < 0) engine = FindChild();
            engine_peak_kb = std::max(engine_peak_kb.load(), peak);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = Clock::now();
    const pst::SaveReport report = pst::SaveCheckedFolders(session, request, services);
    const double seconds = Seconds(start);
    const long save_peak_kb = PhasePeakKb();
    saving = false;
    sampler.join();
    if (report.stores.empty() || report.AnyFailed()) {
        std::fprintf(stderr, "the save failed: %zu failed, %zu stores\n", report.FailedCount(), report.stores.size());
        return 1;
    }
    const fs::path pst_file = report.stores.front().pst_file_name;
    const double mb = static_cast<double>(fs::file_size(pst_file)) / (1 << 20);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("saved %zu items (%zu dropped, %zu failed) into %.1f MB in %.2f s\n", report.SavedCount(),
                report.DroppedCount(), report.FailedCount(), mb, seconds);
    std::printf("items/s %.0f, MB/s %.1f\n", static_cast<double>(report.SavedCount()) / seconds, mb / seconds);
    std::printf("cpu: opening side %.2f s user + %.2f s system, pst-engine %.2f s + %.2f s\n",
                self.ru_utime.tv_sec + self.ru_utime.tv_usec / 1e6, self.ru_stime.tv_sec + self.ru_stime.tv_usec / 1e6,
                children.ru_utime.tv_sec + children.ru_utime.tv_usec / 1e6,
                children.ru_stime.tv_sec + children.ru_stime.tv_usec / 1e6);
    // The phases' peaks, as resetting the high-water mark resets ru_maxrss too.
    std::printf("peak memory: pst-engine %.1f MB, opening side %.1f MB\n", engine_peak_kb / 1024.0,
                std::max({write_peak_kb, scan_peak_kb, save_peak_kb}) / 1024.0);
    std::printf("opening side by phase: writing the source %.1f MB, scan %.1f MB, save %.1f MB\n",
                write_peak_kb / 1024.0, scan_peak_kb / 1024.0, save_peak_kb / 1024.0);
    // In a folder of the bench's own the file goes with it.
    if (argc > 2) std::printf("file: %s\n", pst_file.c_str());
    return 0;
}
