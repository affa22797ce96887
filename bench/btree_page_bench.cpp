// The B-tree page check (CheckBTreePage): on a full node B-tree leaf page of
// each layout, on filler bytes the check refuses, and on every page of a
// sample file as the whole-file scan meets them.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/ndb/btree_page.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

std::vector<std::uint8_t> FullNbtLeafPage(PageRules rules) {
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    std::vector<std::uint8_t> entries;
    for (std::uint16_t i = 0; i < layout.nbt_leaf_max; ++i) {
        const auto entry = testing::NbtLeafEntry(rules, {0x24u + 32u * i, 0x100u + 4u * i, 0, 0x8022});
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    return testing::MakeBTreePage(rules, kPageTypeNbt, 0, layout.nbt_leaf_max, layout.nbt_leaf_max,
                                  layout.nbt_leaf_entry_size, entries);
}

void BM_CheckBTreePage_AcceptedLeaf(benchmark::State& state, PageRules rules) {
    const std::vector<std::uint8_t> page = FullNbtLeafPage(rules);
    BTreePageInfo info;
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.data());
        benchmark::DoNotOptimize(CheckBTreePage(page, rules, false, info));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK_CAPTURE(BM_CheckBTreePage_AcceptedLeaf, ansi, PageRules::Ansi);
BENCHMARK_CAPTURE(BM_CheckBTreePage_AcceptedLeaf, unicode, PageRules::Unicode);
BENCHMARK_CAPTURE(BM_CheckBTreePage_AcceptedLeaf, four_k, PageRules::FourK);

void BM_CheckBTreePage_RefusedFiller(benchmark::State& state) {
    const std::vector<std::uint8_t> page = bench::FillerBytes(512, 1);
    BTreePageInfo info;
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.data());
        benchmark::DoNotOptimize(CheckBTreePage(page, PageRules::Unicode, false, info));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 512);
}
BENCHMARK(BM_CheckBTreePage_RefusedFiller);

// Every page of the file, as node B-tree pages.
void BM_CheckBTreePage_EveryPageOfFixture(benchmark::State& state, const char* fixture, PageRules rules) {
    const std::vector<std::uint8_t>& file = bench::FixtureBytes(fixture);
    const std::size_t page_size = rules == PageRules::FourK ? 4096 : 512;
    const std::size_t pages = file.size() / page_size;
    BTreePageInfo info;
    for (auto _ : state) {
        std::size_t accepted = 0;
        for (std::size_t p = 0; p < pages; ++p) {
            accepted += CheckBTreePage({file.data() + p * page_size, page_size}, rules, false, info);
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pages));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pages * page_size));
}
BENCHMARK_CAPTURE(BM_CheckBTreePage_EveryPageOfFixture, unicode_enron, "unicode-enron.pst", PageRules::Unicode);
BENCHMARK_CAPTURE(BM_CheckBTreePage_EveryPageOfFixture, four_k_ost, "4k-outlookcom.ost", PageRules::FourK);

}  // namespace
}  // namespace pst
