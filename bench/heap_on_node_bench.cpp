// Property contexts: parsing a message's heap-on-node data (ParsePropertyContextData)
// and loading the rows of a folder listing, that is reading every message's
// property context from the file.
#include <benchmark/benchmark.h>

#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "bench_support.h"

namespace pst {
namespace {

// The node data of every message of the file, read and decoded once; each
// iteration parses them all. No subnode map is given, so values kept in
// subnodes are skipped and the parse touches no file.
void BM_ParseHeapOnNode_MessagePropertyContexts(benchmark::State& state, const char* fixture) {
    auto session = bench::OpenFixture(fixture);
    std::vector<std::vector<std::uint8_t>> nodes;
    std::int64_t bytes = 0;
    for (const NbtEntry& message : bench::MessageNodes(*session)) {
        std::vector<std::uint8_t> data;
        if (!ReadNode(session->reader, message.bid_data, data, nullptr).IsFound()) continue;
        bytes += static_cast<std::int64_t>(data.size());
        nodes.push_back(std::move(data));
    }
    const CSubnodeMap no_subnodes;
    std::size_t properties = 0;
    for (auto _ : state) {
        for (const auto& data : nodes) {
            CPropertyBag bag;
            (void)ParsePropertyContextData(session->reader, data, bag, no_subnodes, nullptr, kHeadersOnlyParse);
            benchmark::DoNotOptimize(bag);
        }
    }
    for (const auto& data : nodes) {
        CPropertyBag bag;
        (void)ParsePropertyContextData(session->reader, data, bag, no_subnodes, nullptr, kHeadersOnlyParse);
        properties += bag.GetString(kPropSubject).empty() ? 0 : 1;
    }
    state.counters["messages"] = static_cast<double>(nodes.size());
    state.counters["with_subject"] = static_cast<double>(properties);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nodes.size()));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK_CAPTURE(BM_ParseHeapOnNode_MessagePropertyContexts, unicode_enron, "unicode-enron.pst");
BENCHMARK_CAPTURE(BM_ParseHeapOnNode_MessagePropertyContexts, four_k_ost, "4k-outlookcom.ost");

// Row loading: for every message of the file, its subnode tree and its
// property context read from the file through the block B-tree, as a folder
// listing reads them (values in subnodes skipped except the transport
// headers). items/s are messages per second.
void BM_RowLoading(benchmark::State& state, const char* fixture) {
    auto session = bench::OpenFixture(fixture);
    const std::vector<NbtEntry> messages = bench::MessageNodes(*session);
    for (auto _ : state) {
        for (const NbtEntry& message : messages) {
            CSubnodeMap subnodes;
            (void)ReadSubnodeTree(session->reader, message.bid_sub, subnodes);
            std::vector<std::uint8_t> data;
            CDataBlockMap blocks;
            if (!ReadNode(session->reader, message.bid_data, data, &blocks).IsFound()) continue;
            CPropertyBag bag;
            (void)ParsePropertyContextData(session->reader, data, bag, subnodes, &blocks, kHeadersOnlyParse);
            benchmark::DoNotOptimize(bag);
        }
    }
    state.counters["messages"] = static_cast<double>(messages.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK_CAPTURE(BM_RowLoading, unicode_enron, "unicode-enron.pst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RowLoading, four_k_ost, "4k-outlookcom.ost")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RowLoading, ansi_small, "ansi-small.pst")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pst
