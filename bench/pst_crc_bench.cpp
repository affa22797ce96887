// The format's CRC-32 over block-sized inputs.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/ndb/pst_crc.h"
#include "engine/recovery/range_crc_window.h"

namespace pst {
namespace {

void BM_PstCrc32(benchmark::State& state) {
    const std::vector<std::uint8_t> data = bench::FillerBytes(static_cast<std::size_t>(state.range(0)), 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PstCrc32(0, data.data(), static_cast<std::uint32_t>(data.size())));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PstCrc32)->Arg(64)->Arg(496)->Arg(8192)->Arg(65536);

// The whole-file scan's CRC window: feeding it a 64 KiB chunk (the prefix at
// every 64-byte boundary), and one candidate block's CRC from it.
void BM_RangeCrcWindow_Feed(benchmark::State& state) {
    const std::vector<std::uint8_t> chunk = bench::FillerBytes(65536, 7);
    RangeCrcWindow window;
    window.Restart(0);
    for (auto _ : state) {
        window.Feed(chunk.data(), chunk.size());
        benchmark::DoNotOptimize(window.End());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_RangeCrcWindow_Feed);

// Candidate blocks of 1 to 8192 bytes ending anywhere in the last chunk fed.
void BM_RangeCrcWindow_RangeCrc(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = bench::FillerBytes(4 * 65536, 8);
    RangeCrcWindow window;
    window.Restart(0);
    window.Feed(bytes.data(), bytes.size());
    std::uint64_t i = 0;
    std::uint32_t sum = 0;
    for (auto _ : state) {
        const std::uint64_t length = 1 + (i * 104729) % 8192;
        const std::uint64_t end = bytes.size() - (i * 7919) % 65536;
        const std::uint64_t begin = (end - length) / 64 * 64;
        std::uint32_t crc = 0;
        window.RangeCrc(begin, end, bytes.data() + end / 64 * 64, crc);
        sum += crc;
        ++i;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RangeCrcWindow_RangeCrc);

}  // namespace
}  // namespace pst
