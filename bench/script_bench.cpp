// The map and skit jobs on the full-size sample content: maps and skits per
// second (counter "files/s"), with background workers as many as hardware
// threads (argument 0) and with one (argument 1). The images are stood in for by host
// directories ("in/map", "in/se", "out/se"), so that what is measured is
// the jobs' own work: unpacking, the scripts, packing, the work area.
// The map container's repacking (a copy of the staged files) is left out.
//
//   script_bench [benchmark flags]
//   script_bench --share            on the full-size sample game's image:
//       the duplication of the output image and the script jobs, one
//       after another, each with its seconds and its share of the whole,
//       then the skits and the map scripts again with one worker, and how
//       many times faster the workers made them
//
// The second form serves bench/script_share.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "jobs/field.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "mkgame/sample_game.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocommon/run/workers.h"
#include "util/vfs/directory.h"

namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The full-size content under a fresh working directory, made once.
struct Content {
    fs::path home;
    size_t maps = 0;
    uint64_t mapBytes = 0, skitBytes = 0;

    Content() {
        home = fs::temp_directory_path() / ("quorvex-script-bench-" + std::to_string(::getpid()));
        fs::create_directories(home);
        quorvex::mkgame::SampleGame game;
        game.options.scale = quorvex::mkgame::Scale::Full;
        quorvex::mkgame::addScriptContent(game);
        for (const quorvex::mkgame::ImageFile& file : game.image) {
            const bool map = file.path.rfind("map/", 0) == 0, skit = file.path.rfind("se/", 0) == 0;
            if (!map && !skit) continue;
            writeBytes(home / "in" / file.path, file.data.bytes);
            if (skit) writeBytes(home / "out" / file.path, file.data.bytes);
            (map ? mapBytes : skitBytes) += file.data.bytes.size();
            maps += map;
        }
        for (const auto& [path, bytes] : game.translation) writeBytes(home / "translation" / path, bytes);
        fs::current_path(home);
        quorvex::FS::initialise(std::make_shared<quorvex::Directory>((home / "translation").string()));
        quorvex::FS::input = std::make_shared<quorvex::Directory>((home / "in").string());
        quorvex::FS::output = std::make_shared<quorvex::Directory>((home / "out").string());
    }
    ~Content() {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(home, ignored);
    }
};

Content& content() {
    static Content c;
    return c;
}

// The jobs' console lines go where a run sends them: a log file.
template <typename Job>
void logged(Job job) {
    std::fflush(stdout);
    int saved = ::dup(1);
    int log = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 1);
    ::close(log);
    job();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
}

void BM_TranslateMaps(benchmark::State& state) {
    Content& c = content();
    quorvex::BackgroundWork::setDefaultThreads(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all("temp/map");
        fs::create_directories("temp/map");
        quorvex::forgetSystemTexts();
        state.ResumeTiming();
        logged([] { quorvex::translateMaps(); });
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(c.maps), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.mapBytes));
}
BENCHMARK(BM_TranslateMaps)->ArgName("workers")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranslateSkits(benchmark::State& state) {
    Content& c = content();
    quorvex::BackgroundWork::setDefaultThreads(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all("temp/se");
        fs::create_directories("temp/se");
        state.ResumeTiming();
        logged([] { quorvex::translateSkits(); });
    }
    state.counters["files/s"] = benchmark::Counter(quorvex::kSkitCount, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.skitBytes));
}
BENCHMARK(BM_TranslateSkits)->ArgName("workers")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double secondsOf(const std::function<void()>& step) {
    auto start = std::chrono::steady_clock::now();
    logged(step);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int share() {
    const fs::path home = fs::temp_directory_path() / ("quorvex-script-share-" + std::to_string(::getpid()));
    fs::create_directories(home / "run");
    quorvex::mkgame::Options options;
    options.scale = quorvex::mkgame::Scale::Full;
    quorvex::mkgame::SampleGame game = quorvex::mkgame::makeSampleGame(options);
    size_t maps = 0;
    for (const quorvex::mkgame::ImageFile& file : game.image) maps += file.path.rfind("map/", 0) == 0;
    quorvex::mkgame::writeSampleGame(game, home);
    const std::string image = (home / "english.iso").string();
    std::printf("full-size sample image: %.2f GB; %zu map files, %d skits\n",
                static_cast<double>(fs::file_size(image)) / 1e9, maps, quorvex::kSkitCount);

    fs::current_path(home / "run");
    quorvex::FS::initialise(std::make_shared<quorvex::Directory>((home / "translation").string()));
    quorvex::FS::openInput(image);
    struct Step {
        const char* name;
        double seconds;
        size_t files;
    };
    std::vector<Step> steps;
    steps.push_back({"duplication", secondsOf([&] { quorvex::FS::openOutput(image, "out.iso"); }), 0});
    steps.push_back({"zone animations", secondsOf(quorvex::translateZoneAnimations), 47});
    steps.push_back({"skits", secondsOf(quorvex::translateSkits), static_cast<size_t>(quorvex::kSkitCount)});
    steps.push_back({"map scripts", secondsOf(quorvex::translateMapScripts), maps});
    steps.push_back({"world map", secondsOf(quorvex::updateWorldMap), 0});
    quorvex::FS::closeImage(quorvex::FS::output);

    // The same two jobs from an empty work area with a single worker.
    fs::remove_all("temp/se");
    fs::remove_all("temp/map");
    fs::create_directories("temp/se");
    fs::create_directories("temp/map");
    quorvex::FS::openOutput(image, "out.iso");
    quorvex::BackgroundWork::setDefaultThreads(1);
    const double oneSkits = secondsOf(quorvex::translateSkits);
    const double oneMaps = secondsOf(quorvex::translateMapScripts);
    quorvex::BackgroundWork::setDefaultThreads(0);
    quorvex::FS::closeImage(quorvex::FS::input);
    quorvex::FS::closeImage(quorvex::FS::output);
    double total = 0;
    for (const Step& step : steps) total += step.seconds;
    for (const Step& step : steps) {
        std::printf("%-16s %8.2f s  %5.1f %%", step.name, step.seconds, 100 * step.seconds / total);
        if (step.files) std::printf("  %8.1f files/s", static_cast<double>(step.files) / step.seconds);
        std::printf("\n");
    }
    const size_t workers = quorvex::BackgroundWork::defaultThreads();
    std::printf("with one worker instead of %zu:\n", workers);
    std::printf("%-16s %8.2f s  %5.2f times faster with %zu\n", "skits", oneSkits, oneSkits / steps[2].seconds,
                workers);
    std::printf("%-16s %8.2f s  %5.2f times faster with %zu\n", "map scripts", oneMaps, oneMaps / steps[3].seconds,
                workers);
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(home, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--share") == 0) {
        try {
            return share();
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
