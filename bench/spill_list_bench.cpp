// The disk-backed lists of the whole-file scan: appending, reading back in
// order and membership tests.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/recovery/spill_list.h"

namespace pst {
namespace {

constexpr std::uint64_t kRecords = 1 << 20;  // 8 MiB of 8-byte records, most of them spilled

std::unique_ptr<CSpillList> FilledList(std::uint64_t records) {
    auto list = std::make_unique<CSpillList>(8, "bench");
    for (std::uint64_t i = 0; i < records; ++i) list->AppendU64(i * 0x40 + 0x100);
    return list;
}

void BM_SpillList_Append(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<CSpillList>(8, "bench");
        state.ResumeTiming();
        for (std::uint64_t i = 0; i < kRecords; ++i) list->AppendU64(i);
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecords * 8));
}
BENCHMARK(BM_SpillList_Append)->Unit(benchmark::kMillisecond);

void BM_SpillList_Iterate(benchmark::State& state) {
    auto list = FilledList(kRecords);
    for (auto _ : state) {
        list->BeginRead();
        std::uint64_t value = 0, sum = 0;
        while (list->GetNext(&value)) sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecords * 8));
}
BENCHMARK(BM_SpillList_Iterate)->Unit(benchmark::kMillisecond);

// Membership of values in the list and not in it, alternately; the index is
// built by the first call, before the timing starts.
void BM_SpillList_Contains(benchmark::State& state) {
    auto list = FilledList(kRecords);
    std::uint64_t probe = 0x100;
    benchmark::DoNotOptimize(list->Contains(&probe));
    std::uint64_t i = 0;
    for (auto _ : state) {
        probe = (i % kRecords) * 0x40 + 0x100 + (i & 1);  // odd values are absent
        benchmark::DoNotOptimize(list->Contains(&probe));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpillList_Contains);

}  // namespace
}  // namespace pst
