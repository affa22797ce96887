// Saving a large source to a new PST through the engine program, as the
// save does: a synthetic source of many small items (100,000 by default) is
// written first, then every item is opened, handed to pst-engine with its
// files and written into the new file. Reports items per second, MB per
// second of output, and the peak memory of the engine process and of this
// process (which opens the items).
//
//   bench_engine_save [ITEMS] [FOLDER]   (FOLDER: where the files go; a new
//                                          folder in the system temporary
//                                          folder by default)
//
// Measured as (after a RelWithDebInfo build; the copy gives the speed of
// writing the same bytes plainly):
//
//   d=$(mktemp -d) && build/bench/bench_engine_save 10000 $d &&
//       time cp $d/out/BENCH.PST $d/copy.pst
//
// The session's work folder lies in the system temporary folder ($TMPDIR),
// the item files in FOLDER/in: keep both on the same kind of disk as a real
// save. Where the time goes: `perf record -g` on both processes (perf
// follows pst-engine, the child), `--call-graph dwarf` for the libraries.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/engine_save_driver.h"
#include "support/synthetic_store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 100000;
    fs::path folder;
    if (argc > 2) {
        folder = fs::absolute(argv[2]);
    } else {
        std::string pattern = (fs::temp_directory_path() / "bench_engine_save.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        folder = pattern;
    }
    const fs::path source = folder / "source.pst";
    const fs::path output = folder / "out";
    fs::create_directories(output);
    fs::remove(output / "BENCH.PST");

    const auto write_start = Clock::now();
    try {
        pst::testing::WriteSyntheticStore(source, items);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("source: %d items, %.1f MB written in %.2f s\n", items,
                static_cast<double>(fs::file_size(source)) / (1 << 20), Seconds(write_start));

    pst::testing::EngineSaveRequest request;
    request.engine_program = PSTR_ENGINE_PROGRAM;
    request.source = source;
    request.output_folder = output;
    request.pst_name = "BENCH.PST";
    request.input_folder = folder / "in";
    const auto start = Clock::now();
    const pst::testing::EngineSaveOutcome outcome = pst::testing::SaveThroughEngine(request);
    const double seconds = Seconds(start);
    if (!outcome.error.empty() || outcome.pst_files.empty()) {
        std::fprintf(stderr, "the save failed: %s\n", outcome.error.c_str());
        return 1;
    }
    const double mb = static_cast<double>(fs::file_size(outcome.pst_files.front())) / (1 << 20);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("saved %zu of %zu items (%zu refused, %zu unopened) into %.1f MB in %.2f s\n", outcome.items_saved,
                outcome.items_listed, outcome.items_refused, outcome.items_unopened, mb, seconds);
    std::printf("items/s %.0f, MB/s %.1f\n", static_cast<double>(outcome.items_saved) / seconds, mb / seconds);
    std::printf("peak memory: pst-engine %.1f MB, opening side %.1f MB\n", children.ru_maxrss / 1024.0,
                self.ru_maxrss / 1024.0);
    std::printf("files: %s\n", folder.c_str());
    return 0;
}
