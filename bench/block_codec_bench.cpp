// Block decoding (permute and cyclic) and the inflation of 4K-layout blocks.
#include <benchmark/benchmark.h>

#include <string>
#include <zlib.h>

#include "bench_support.h"
#include "engine/ndb/block_codec.h"

namespace pst {
namespace {

void BM_DecodeBlock(benchmark::State& state, std::uint32_t method) {
    std::vector<std::uint8_t> block = bench::FillerBytes(static_cast<std::size_t>(state.range(0)), 2);
    for (auto _ : state) {
        DecodeBlock(block.data(), block.size(), 0x12345678u, method);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_DecodeBlock, permute, kCryptPermute)->Arg(512)->Arg(8192);
BENCHMARK_CAPTURE(BM_DecodeBlock, cyclic, kCryptCyclic)->Arg(512)->Arg(8192);

// Text-like data, so the compressed block looks like a real message body.
std::vector<std::uint8_t> TextLikeBytes(std::size_t size) {
    static const std::string kWords[] = {"meeting ", "gas ", "pipeline ", "capacity ", "Thanks, ",
                                         "Michelle\r\n", "the ", "of ", "contract ", "2001 "};
    std::vector<std::uint8_t> filler = bench::FillerBytes(size, 3);
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        const std::string& word = kWords[filler[i % filler.size()] % 10];
        text.insert(text.end(), word.begin(), word.end());
    }
    text.resize(size);
    return text;
}

// Inflates a block that holds state.range(0) bytes once inflated; bytes/s
// count the inflated bytes.
void BM_InflateBlock(benchmark::State& state) {
    const std::vector<std::uint8_t> plain = TextLikeBytes(static_cast<std::size_t>(state.range(0)));
    uLongf packed_size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(packed_size);
    for (auto _ : state) {
        std::vector<std::uint8_t> out = InflateBlock(packed);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ratio"] = static_cast<double>(plain.size()) / static_cast<double>(packed.size());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InflateBlock)->Arg(8192)->Arg(65536);

}  // namespace
}  // namespace pst
