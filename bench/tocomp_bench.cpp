// Throughput of the game's compression, both types, on the kinds of data
// the game's files hold: script text, binary tables and long runs. Bytes
// processed are the uncompressed bytes in both directions.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "util/tocomp.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSize = 1 << 20;

// Stores the low size bytes of value, lowest first whatever the host's byte order: 0x1234 with
// size 2 gives 34 12.
void storeField(uint8_t* record, int at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes scriptText() {
    static const char* const lines[] = {
        "<SPEECH*>Lady Ilse, the gate to Orrathel is sealed.<PAGE>",
        "We must find another way before nightfall.\\n",
        "<0B:03> Press to continue.",
        "Hmm... The old sword hums when you hold it near the altar.<PAGE>",
        "Yes\\nNo",
        "You obtained <05:#F12> Gald.",
    };
    // The seed is fixed here and in the other generators, so each run measures the same bytes.
    std::mt19937 rng(1);
    Bytes out;
    while (out.size() < kSize) {
        std::string line = lines[rng() % std::size(lines)];
        out.insert(out.end(), line.begin(), line.end());
        // Script records between the texts: small integers and offsets.
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(i % 3 ? 0 : rng() % 64));
    }
    // The loop stops at or past kSize; the cut makes the size exact, even in the middle of a
    // record.
    out.resize(kSize);
    return out;
}

// The five kinds of field fill all 24 bytes. About 43,700 records reach kSize, so the 16-bit id
// does not wrap.
Bytes binaryData() {
    // Records of small integers, flags and offsets, like battle and map
    // tables: 24-byte records whose fields vary within small ranges.
    std::mt19937 rng(2);
    Bytes out;
    uint32_t offset = 0x1000;
    for (uint16_t id = 0; out.size() < kSize; ++id) {
        uint8_t record[24] = {};
        storeField(record, 0, id, 2);
        storeField(record, 2, rng() % 4 ? 0x0001 : 0x8001, 2);
        // Offsets only rise, by 16 to 215 a record, so neighbouring records share their high
        // bytes.
        offset += 16 + rng() % 200;
        storeField(record, 4, offset, 4);
        for (int i = 8; i < 20; i += 2) storeField(record, i, rng() % 3 ? (rng() % 100) * 10 : rng() % 65536, 2);
        storeField(record, 20, rng() % 8 ? 0 : rng(), 4);
        out.insert(out.end(), record, record + sizeof record);
    }
    out.resize(kSize);
    return out;
}

// Runs of 100 to 2099 equal bytes, about three in four of them zeros.
Bytes longRuns() {
    std::mt19937 rng(3);
    Bytes out;
    while (out.size() < kSize) out.insert(out.end(), 100 + rng() % 2000, static_cast<uint8_t>(rng() % 4 ? 0 : rng()));
    out.resize(kSize);
    return out;
}

// All three inputs are built at the first call and then shared. The benchmarks call this before
// their timed loops, so generation is not measured. kind must be 0 to 2.
const Bytes& dataOf(int kind) {
    static const Bytes kinds[] = {scriptText(), binaryData(), longRuns()};
    return kinds[kind];
}

// The order must match the array in dataOf.
const char* nameOf(int kind) { return kind == 0 ? "text" : kind == 1 ? "binary" : "runs"; }

void tocompEncode(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const Bytes& input = dataOf(static_cast<int>(state.range(1)));
    size_t packedSize = 0;
    for (auto _ : state) {
        Bytes packed = quorvex::tocomp::compress(input, type);
        // Kept from the last iteration for the ratio in the label.
        packedSize = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    // The ratio is packed size over plain size, so smaller is better; it is cut, not rounded, to
    // five characters: 0.437812 shows as 0.437.
    state.SetLabel(std::string(nameOf(static_cast<int>(state.range(1)))) + ", ratio " +
                   std::to_string(static_cast<double>(packedSize) / static_cast<double>(input.size())).substr(0, 5));
}

void tocompDecode(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const Bytes& input = dataOf(static_cast<int>(state.range(1)));
    // Packed once, outside the timed loop; decompress is given no type, only the packed bytes.
    const Bytes packed = quorvex::tocomp::compress(input, type);
    for (auto _ : state) {
        Bytes plain = quorvex::tocomp::decompress(packed);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.SetLabel(nameOf(static_cast<int>(state.range(1))));
}

// Arguments: compression type, kind of data (0 text, 1 binary, 2 runs).
BENCHMARK(tocompEncode)->ArgsProduct({{1, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(tocompDecode)->ArgsProduct({{1, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
