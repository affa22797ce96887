// The whole-file scan for lost and deleted items: the orphan block search of
// single pages (ScanBlockTrailers) and the whole scan of a sample file
// (ScanFile), whose bytes/s compare with the speed the file can be read at.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/ndb/page_layout.h"

namespace pst {
namespace {

// One page searched again and again: zeros (no trailer passes the size test)
// or filler bytes (many slots pass it and need their CRC checked).
void BM_ScanBlockTrailers_OnePage(benchmark::State& state, bool filler) {
    constexpr std::size_t kPage = 512;
    auto session = std::make_unique<CPstRecovery>(std::filesystem::path{});
    session->AttachSource(std::make_unique<MemoryByteSource>(bench::FillerBytes(1 << 20, 5)));
    session->SetAnsi(0);
    session->Set4K(false);
    CDeletedItemScanner& scanner = session->scanner;
    std::vector<std::uint8_t> page(kPage, 0);
    if (filler) page = bench::FillerBytes(kPage, 6);
    scanner.current_page_offset = 512 * 1024;
    for (auto _ : state) {
        scanner.ScanBlockTrailers(page.data(), kPage);
    }
    state.counters["found"] = static_cast<double>(scanner.found_blocks.GetCount());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPage));
}
BENCHMARK_CAPTURE(BM_ScanBlockTrailers_OnePage, zeros, false);
BENCHMARK_CAPTURE(BM_ScanBlockTrailers_OnePage, filler, true);

// Every page of a sample file fed to the orphan block search on its own, as
// a caller outside the whole-file scan does.
void BM_ScanBlockTrailers_EveryPageOfFixture(benchmark::State& state, const char* fixture) {
    const std::vector<std::uint8_t>& file = bench::FixtureBytes(fixture);
    for (auto _ : state) {
        state.PauseTiming();
        auto session = bench::OpenFixture(fixture);
        const std::size_t page_size = PageReadSize(session->reader.is_4k);
        state.ResumeTiming();
        for (std::size_t at = 0; at + page_size <= file.size(); at += page_size) {
            session->scanner.current_page_offset = at;
            session->scanner.ScanBlockTrailers(file.data() + at, page_size);
        }
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK_CAPTURE(BM_ScanBlockTrailers_EveryPageOfFixture, unicode_enron, "unicode-enron.pst")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanBlockTrailers_EveryPageOfFixture, four_k_ost, "4k-outlookcom.ost")
    ->Unit(benchmark::kMillisecond);

// The whole-file scan of a sample file read from the file system (warm
// cache): pages classified, node B-tree leaves taken, orphan blocks found.
void BM_ScanFile(benchmark::State& state, const char* fixture) {
    std::int64_t size = 0;
    std::uint64_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = bench::OpenFixture(fixture);
        size = static_cast<std::int64_t>(session->reader.source_file.Size());
        state.ResumeTiming();
        session->scanner.ScanFile();
        state.PauseTiming();
        found = session->scanner.found_blocks.GetCount();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["blocks_found"] = static_cast<double>(found);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK_CAPTURE(BM_ScanFile, ansi_small, "ansi-small.pst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, unicode_dist_list, "unicode-dist-list.pst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, unicode_enron, "unicode-enron.pst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, four_k_ost, "4k-outlookcom.ost")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pst
