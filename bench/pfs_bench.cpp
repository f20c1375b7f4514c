// Throughput of the archive filters (every byte of a movie pack and of the
// patch archive passes through one) and of the LZMA unpacking at start.
#include <benchmark/benchmark.h>

#include <random>

#include "util/pfs.h"
#include "util/vfs/memory_stream.h"

namespace {

using namespace quorvex;

constexpr size_t kSize = 64 * 1024 * 1024;

template <typename Filter>
void readThrough(benchmark::State& state) {
    auto source = std::make_shared<MemoryStream>(std::vector<uint8_t>(kSize, 0x5A));
    Filter filter(source);
    std::vector<uint8_t> block(kCopyBlockSize);
    for (auto _ : state) {
        filter.setPosition(0);
        while (size_t n = filter.read(block.data(), block.size())) benchmark::DoNotOptimize(block[n - 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_MovieDeCrypt(benchmark::State& state) { readThrough<MovieDeCrypt>(state); }
void BM_PfsDecode(benchmark::State& state) { readThrough<PFS_Decode>(state); }

void BM_LzmaDecompress(benchmark::State& state) {
    // Text-like content, as translation files are.
    std::mt19937 generator(1);
    std::vector<uint8_t> plain(16 * 1024 * 1024);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>('a' + generator() % 20);
    std::vector<uint8_t> packed = lzmaCompress(plain);
    for (auto _ : state) benchmark::DoNotOptimize(lzmaDecompress(packed).data());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

BENCHMARK(BM_MovieDeCrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PfsDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaDecompress)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
