// The duplication of the output image (the copy step of FS::openOutput).
//
//   duplication_bench [benchmark flags]      copies a 256 MiB file per iteration
//   duplication_bench --copy SOURCE DEST     one copy; prints its seconds
//
// The second form serves bench/duplication.sh, which compares it with the
// host's cp on a file of a few GiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/tocommon/run/work_area.h"

namespace {

namespace fs = std::filesystem;

void BM_Duplicate(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "quorvex-duplication-bench";
    fs::create_directories(dir);
    // The copy keeps its record in the work area "temp" below the working
    // directory while it runs.
    fs::current_path(dir);
    const std::string source = (dir / "source.iso").string();
    const std::string destination = (dir / "destination.iso").string();
    const uint64_t size = 256ull * 1024 * 1024;
    {
        // Real data, not a sparse file.
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        for (uint64_t done = 0; done < size; done += block.size()) {
            block[0] = static_cast<char>(done >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    for (auto _ : state) {
        quorvex::FS::duplicate(source, destination);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_Duplicate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) {
        try {
            // The copy's record goes to "temp" below the destination's folder.
            fs::current_path(fs::absolute(argv[3]).parent_path());
            auto start = std::chrono::steady_clock::now();
            quorvex::FS::duplicate(argv[2], argv[3]);
            std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            // The progress lines go to standard output as well; the time
            // comes last, on its own line.
            std::printf("\n%.6f\n", seconds.count());
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
